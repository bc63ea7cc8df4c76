#include "kavro/kavro_sdk/stock/query_frame.h"

namespace kavro::kavro_sdk::stock {

GeneralError error_into_message_error(const KavroError& error) {
  return FacilityError{FacilityError::Source::Other, error.display()};
}

GeneralError empty_response_error(const util::JsonError&) {
  return FacilityError{FacilityError::Source::Other, "Empty response"};
}

}  // namespace kavro::kavro_sdk::stock
