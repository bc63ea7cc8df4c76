/*
 * Carries out the steps that precede the send of a stock query, and turns typed errors into plain
 * messages; the templates in the header build on these for the send itself.
 */
#include "kavro/kavro_sdk/stock/query_frame.h"

namespace kavro::kavro_sdk::stock {

GeneralError error_into_message_error(const KavroError& error) {
  return FacilityError{FacilityError::Source::Other, error.display()};
}

GeneralError empty_response_error(const util::JsonError&) {
  return FacilityError{FacilityError::Source::Other, "Empty response"};
}

std::expected<void, GeneralError> enter_account_query(KavroSdk& sdk, const models::auth::Account& account,
                                                      const QueryFrame& frame, std::string_view entry_extra) {
  // Written before the checks, so a refused account or permission still leaves its entry line.
  KLOG_INFO(kClientTarget, "{}{}{}", frame.entry_tag, util::single_line(account), entry_extra);
  if (auto ok = sdk.check_account(account, AccountKind::Stock); !ok)
    return std::unexpected(std::move(ok.error()));
  if (frame.permission) {
    if (auto ok = sdk.check_permission(*frame.permission); !ok) return std::unexpected(std::move(ok.error()));
  }
  return {};
}

}  // namespace kavro::kavro_sdk::stock
