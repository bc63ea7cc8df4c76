/*
 * Builds today's stock order query from the local clock, so a call just after midnight asks for
 * the new day.
 */
#include "kavro/methods/order_query.h"

#include <utility>

#include "util/dates.h"

namespace kavro::methods {

OrderResultRequest build_stock_query_body(std::optional<std::string> verb) {
  OrderResultRequest request;
  request.date = util::format_date(util::local_today(), util::DateForm::Compact);
  request.verb = std::move(verb);
  return request;
}

}  // namespace kavro::methods
