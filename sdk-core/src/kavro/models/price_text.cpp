/*
 * Checks a price text in one pass, counting digits and decimal places without converting it.
 */
#include "kavro/models/price_text.h"

namespace kavro::models {

bool is_price_text(std::string_view text, PriceTextRule rule) {
  if (rule.leading_minus && text.starts_with('-')) text.remove_prefix(1);
  std::size_t digits = 0;
  std::size_t places = 0;
  bool point = false;
  for (char c : text) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c >= '0' && c <= '9') {
      ++digits;
      if (point) ++places;
    } else {
      return false;
    }
  }
  // With two places allowed, "1.25" passes and "1.255" fails; "-" alone has no digit.
  return digits > 0 && places <= rule.max_places;
}

}  // namespace kavro::models
