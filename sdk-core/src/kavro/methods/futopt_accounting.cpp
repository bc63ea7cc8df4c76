/*
 * Builds the close-record query from its two dates, leaving the other fields at the record's
 * defaults.
 */
#include "kavro/methods/futopt_accounting.h"

#include <utility>

namespace kavro::methods::futopt {

InventoryRequest new_inventory_request(std::string start_date, std::optional<std::string> end_date) {
  InventoryRequest out;
  out.date = std::move(start_date);
  out.date1 = std::move(end_date);
  return out;
}

}  // namespace kavro::methods::futopt
