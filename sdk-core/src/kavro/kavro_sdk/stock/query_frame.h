#pragma once
// The frame of every stock account query that waits for its reply inside the SDK:
//   1. entry line (info, target "client"): the query's tag, the account's one-line form and any
//      further arguments;
//   2. account check (stock), 3. permission check (the query's module, or none): a refusal
//      returns at once and sends nothing;
//   4. start time, 5. connector mutex, 6. the command (body, account part, the SDK's stock common
//      part, "_json"), 7. the waiting sender with its status check, 8. mutex released;
//   9. timing line (info, target "client"): the query's timing tag and the elapsed time, written
//      whether the call succeeded or not, or only once a reply passed its status check (a query
//      may have none);
//  10. the call's error unchanged, or the reply value for the query's own reading. A request that
//      changes state (a reservation, a transfer) says whether it had left as orders do
//      (kavro/methods/method_call.h): its caller interrupted after it left warns, with the timing
//      tag and the name the program calls it by ("[transfer_stock]: Stock.transfer_stock
//      interrupted; ...").
//
// Threads: runs on the caller's thread, which holds the SDK mutex. The checks take and release the
// account-list and permission mutexes before the connector mutex is taken; the connector mutex is
// held from building the command until the sender returns, never while the reply is read.

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/command.h"
#include "kavro/methods/method_call.h"
#include "kavro/models/auth/account.h"
#include "logging/log.h"
#include "logging/targets.h"
#include "util/duration.h"
#include "util/json.h"
#include "util/text_form.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk::stock {

// When a query writes its timing line.
enum class TimingLine : std::uint8_t {
  Always,      // after every call, failed ones included
  AfterReply,  // only when a reply came back and passed its status check
};

struct QueryFrame {
  std::string_view entry_tag;   // e.g. "[get inventories] account="
  std::string_view timing_tag;  // e.g. "[inventory_result]: "; empty: no timing line
  std::optional<PermissionModule> permission = PermissionModule::StockAccounting;  // none: no check
  TimingLine timing = TimingLine::Always;
};

// A KavroError reduced to its display text: a general error carrying only that message, so a
// caller that asks for a typed KavroError finds none.
GeneralError error_into_message_error(const KavroError& error);

// A reply that cannot be read as its wrapper record: the plain message "Empty response".
GeneralError empty_response_error(const util::JsonError& error);

// Steps 4 to 10 above for any parts around the body: the request carries the account part and the
// common part given (either may be left out) besides the body and "_json", and goes out as the
// body's request type (methods::call). A body whose request changes state goes out only for the
// program's call that sends it, `changing` (a methods::StateChangingCall, which its warning names); a
// query passes none.
template <typename Body, typename... Changing>
  requires(sizeof...(Changing) <= 1)
std::expected<util::Json, GeneralError> timed_call(KavroSdk& sdk,
                                                   std::optional<models::auth::Account> account,
                                                   std::optional<models::StockCommon> common,
                                                   std::string_view timing_tag, Body body,
                                                   TimingLine timing = TimingLine::Always,
                                                   const Changing&... changing) {
  const auto start = std::chrono::steady_clock::now();
  std::expected<util::Json, GeneralError> reply = [&] {
    std::lock_guard lock(sdk.connector_mutex());
    const methods::Command<Body> command{std::move(account), std::move(common), std::move(body), 1};
    return methods::call(sdk.connector(), command, changing...);
  }();
  if (!timing_tag.empty() && (reply || timing == TimingLine::Always)) {
    KLOG_INFO(kClientTarget, "{}{}", timing_tag,
              util::duration_text(std::chrono::steady_clock::now() - start));
  }
  if (!reply) (methods::warn_if_interrupted_after_send(timing_tag, changing.name(), reply.error()), ...);
  return reply;
}

// Steps 4 to 10 above: the timed call under the connector mutex, without entry line or checks.
template <typename Body, typename... Changing>
std::expected<util::Json, GeneralError> timed_account_call(KavroSdk& sdk,
                                                           const models::auth::Account& account,
                                                           std::string_view timing_tag, Body body,
                                                           TimingLine timing = TimingLine::Always,
                                                           const Changing&... changing) {
  return timed_call(sdk, account, sdk.stock_common(), timing_tag, std::move(body), timing, changing...);
}

// Steps 1 to 3 above. `entry_extra` follows the account's text in the entry line.
std::expected<void, GeneralError> enter_account_query(KavroSdk& sdk, const models::auth::Account& account,
                                                      const QueryFrame& frame,
                                                      std::string_view entry_extra = {});

// Steps 1 to 10 above.
template <typename Body>
std::expected<util::Json, GeneralError> run_account_query(KavroSdk& sdk, const models::auth::Account& account,
                                                          const QueryFrame& frame, Body body,
                                                          std::string_view entry_extra = {}) {
  if (auto ok = enter_account_query(sdk, account, frame, entry_extra); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return timed_account_call(sdk, account, frame.timing_tag, std::move(body), frame.timing);
}

}  // namespace kavro::kavro_sdk::stock
