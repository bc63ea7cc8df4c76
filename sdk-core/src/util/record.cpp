/*
 * Builds the expected-shape text for read_record's error when an array ends early.
 */
#include "util/record.h"

namespace kavro::util::detail {

std::string positional_expectation(std::string_view name, std::size_t fields) {
  std::string out = "struct ";
  out += name;
  out += " with ";
  out += std::to_string(fields);
  // Only 1 is singular; 0 gives "0 elements".
  out += fields == 1 ? " element" : " elements";
  return out;
}

}  // namespace kavro::util::detail
