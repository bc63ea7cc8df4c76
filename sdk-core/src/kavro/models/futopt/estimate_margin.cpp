#include "kavro/models/futopt/estimate_margin.h"

#include <utility>

#include "kavro/models/reply_path.h"

namespace kavro::models::futopt {

std::expected<EstimateMargin, KavroError> parse_estimate_margin(const util::Json& reply) {
  const util::Json* record = json_at(reply, "/XBFTXACC");
  if (record == nullptr) return std::unexpected(KavroError(KavroError::EmptyTargetResponseError{}));
  auto inner = util::read_record<EstimateMarginInner>(*record);
  if (!inner) return std::unexpected(KavroError::other_error(std::move(inner.error().message)));
  return EstimateMargin{std::move(inner->date), std::move(inner->curr),
                        inner->joco500.value_or(0.0) - inner->jodo500.value_or(0.0)};
}

}  // namespace kavro::models::futopt
