#include "kavro/models/futopt/futopt_info.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

std::expected<std::vector<FutOptSymbolMeta>, KavroError> future_option_mapping_from_reply(
    const util::Json& reply) {
  const util::Json* list = json_at(reply, "/NFOMACOMS/NFOMACOMS");
  if (list == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  auto records = util::read_value<std::vector<FutOptSymbolMeta>>(*list);
  if (!records) return std::unexpected(KavroError::other_error(std::move(records.error().message)));
  return std::move(*records);
}

}  // namespace kavro::models::futopt
