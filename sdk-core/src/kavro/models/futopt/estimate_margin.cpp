/*
 * Finds the margin record in a reply, reads it and reports a missing or unreadable record as a
 * KavroError.
 */
#include "kavro/models/futopt/estimate_margin.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

void finish(EstimateMargin& margin) {
  EstimateMarginSources& s = margin.sources;
  margin.estimate_margin = s.joco500.value_or(0.0) - s.jodo500.value_or(0.0);
  // Operator== covers the sources too, so clearing them lets 900 - 120 and 780 - 0 compare equal
  // when date and currency agree.
  s = EstimateMarginSources{};
}

std::expected<EstimateMargin, KavroError> parse_estimate_margin(const util::Json& reply) {
  const util::Json* record = json_at(reply, "/XBFTXACC");
  if (record == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  auto margin = read_finished<EstimateMargin>(*record);
  if (!margin) return std::unexpected(KavroError::other_error(std::move(margin.error().message)));
  return std::move(*margin);
}

}  // namespace kavro::models::futopt
