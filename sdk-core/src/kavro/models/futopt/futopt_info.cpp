/*
 * Points the shared list reader at the product records of a reply and has each one read as a
 * FutOptSymbolMeta.
 */
#include "kavro/models/futopt/futopt_info.h"

#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

std::expected<std::vector<FutOptSymbolMeta>, KavroError> future_option_mapping_from_reply(
    const util::Json& reply) {
  return records_at<FutOptSymbolMeta>(reply, "/NFOMACOMS/NFOMACOMS", &util::read_record<FutOptSymbolMeta>);
}

}  // namespace kavro::models::futopt
