#pragma once
// The one order path: every order-changing request (stock and futures/options single orders and
// batches, the smart-order submissions and their cancellation) reaches the gateway through
// run_order, and each step hands the next one a thing of its own:
//   1. make, under the SDK mutex: the DispatchGuard of the SDK object (connector, certificate,
//      connection generation, login epoch) and the operation's `make`: log line, account and
//      permission checks, order rules, and the OrderCommand;
//   2. sign, without any lock: the command's `sign` writes and signs its parameter body, a
//      methods::PreparedRequest;
//   3. start the call, under the connector mutex only (sign_and_start_call, methods::start_call):
//      the generation and login-epoch guards, the request id, a transport::ReplyWaiter registered
//      for the reply, and the frame queued on the connection (transport::websocket_queue), a
//      transport::QueuedFrame; together a methods::CallInFlight. Nobody waits for the write (the
//      connection's strand writes it, a transport::detail::FrameWrite): a failed write fails the
//      connection and ends the call's wait with its error;
//   4. wait, without any lock (methods::wait_call): the reply, which settles the frame, its status
//      check, the "client" timing line (OrderTiming: after a good reply, or whatever the outcome),
//      and the command's reply reader. Whether a request that got no answer had left is decided
//      there, as for every request (kavro/methods/method_call.h): the end of the connection after it
//      left is ConnectionClosed with `request_sent`; a wait its caller interrupts (Ctrl-C,
//      util/interrupt.h) ends the call with Interrupted: a frame not yet begun never goes out; one
//      that had begun is left to finish and warned of (its outcome is unknown), and the gateway's
//      late answer is dropped.
// So orders from several threads sign at the same time and wait for their replies at the same
// time; only the checks and the sends take turns.
//
// Threads: run_order runs on the caller's thread; it takes the SDK mutex for step 1 and the
// connector mutex for step 3, never both at once, and holds neither while it signs or waits. Its
// wait for the connector mutex (another thread's query or login holds it for its whole call) is as
// interruptible as its wait for the reply; interrupted there, it sends nothing. The checks take the
// account-list and permission-set mutexes (one at a time). The reply is delivered by the
// connection's handler, which never takes either mutex.
//
// Known hazard (why the generation and the login epoch): between steps 1 and 3 another thread may
// log out, log out and in again, or log in again on the same connection (a DMA login after a
// certificate login, another user). A command whose checks ran on an earlier connection, or under
// an earlier login attempt, than the one current at the send is refused with ConnectionClosed
// rather than sent with another login's signature, clerk or accounts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <cxxabi.h>

#include "cert/cert.h"
#include "kavro/kavro_sdk/event.h"
#include "kavro/methods/command.h"
#include "kavro/methods/frame.h"
#include "kavro/methods/method_call.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/common.h"
#include "kavro/reply_status.h"
#include "kavro/ws_connector.h"
#include "logging/targets.h"
#include "transport/waiting_call_registry.h"
#include "util/json.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {

class KavroSdk;
enum class AccountKind : std::uint8_t;

// The reply wait's own deadline; in practice a caller waits until its reply or the end of the
// connection.
inline constexpr std::chrono::seconds kOrderReplyTimeout{100'000'000};

// What a send needs of the SDK object, taken under the SDK mutex; valid while the object lives.
struct DispatchGuard {
  WsConnector* connector = nullptr;
  std::timed_mutex* connector_mutex = nullptr;  // held around the send
  // The connector's certificate when the guard was taken: it signs the commands (none: unsigned).
  CertificateSlot certificate;
  // The connection generation when the guard was taken; a send on a later connection is refused
  // with ConnectionClosed. None: not looked at.
  std::optional<std::uint64_t> generation;
  // The SDK's login epoch and its value when the guard was taken; a send after another login
  // attempt or a logout is refused with ConnectionClosed. No counter: not looked at.
  std::shared_ptr<const std::atomic<std::uint64_t>> login_epoch_counter;
  std::uint64_t login_epoch = 0;
  // KavroSdk::before_dispatch_hook when the guard was taken (tests only).
  std::function<void()> before_dispatch;
};

// The guard of the SDK object. Call with the SDK mutex held.
DispatchGuard dispatch_guard(KavroSdk& sdk);

// What the operations use of the SDK object to make their commands, and the guard of their send.
struct OrderContext : DispatchGuard {
  // check_account (of the product's kind) then check_permission: the first refusal, or nothing.
  std::function<std::expected<void, GeneralError>(const models::auth::Account&)> check_account;
  // A copy of the SDK object's common part of the product (stock "domn" 1, futures/options 2).
  models::StockCommon default_stock_common;
  SdkEventSender events;
};

// Whether a context takes the SDK object's dispatch guard: a call that sends on its own (the order
// queries) does; the commands of run_order do not, since run_order takes the guard of their send.
enum class ContextGuard : std::uint8_t { Taken, NotTaken };

// The context of the SDK object, taken under the SDK mutex: the account check of `kind`, then the
// permission check of `module`; a copy of `common`; the SDK event sender; its dispatch guard unless
// left out. The check refers to `sdk` and may run only while the caller holds the SDK mutex; the
// rest stays valid as long as `sdk` lives.
OrderContext order_context(KavroSdk& sdk, AccountKind kind, PermissionModule module,
                           const models::StockCommon& common, ContextGuard guard = ContextGuard::Taken);

// When a command writes its "client" timing line ("<tag><elapsed>"), and from when it counts.
enum class OrderTiming : std::uint8_t {
  // From the start of run_order (the wait for the SDK mutex included) to a reply that passed its
  // status check; no line when the checks, the send or the wait fail (single orders, batches).
  OnReply,
  // From the end of the checks (signature, hand-over and wait) to the end of the wait, whatever
  // its outcome; none when the checks refuse (the smart-order commands).
  EveryOutcome,
};

// A signed command: one order-changing request as the order path takes it. `sign` writes the
// parameter body of its request type (operation and interface) and signs it with the certificate
// given (none: unsigned); it runs under no lock. `read` takes the result out of the reply body
// once the body has passed its status check. `read_record_member`, when given, does the same for a
// single-order reply from the text of its record member "XBFTXORD" alone (nothing: none there),
// which spares the reply its document (check_order_reply_text); it must give what `read` gives.
template <typename Result>
struct OrderCommand {
  using ResultType = Result;
  std::function<methods::PreparedRequest(const CertificateSlot&)> sign;
  std::function<std::expected<Result, GeneralError>(util::Json)> read;
  OrderTiming timing = OrderTiming::OnReply;
  std::expected<Result, GeneralError> (*read_record_member)(std::optional<std::string_view>) = nullptr;
};

// A catalogue command with its request type and reply reader.
template <typename Result, typename Data>
OrderCommand<Result> signed_command(
    const methods::RequestType& type, methods::Command<Data> command,
    std::expected<Result, GeneralError> (*read)(util::Json),
    std::expected<Result, GeneralError> (*read_record_member)(std::optional<std::string_view>) = nullptr) {
  return OrderCommand<Result>{[&type, command = std::move(command)](const CertificateSlot& certificate) {
                                return methods::prepare_request(type, command, certificate);
                              },
                              read, OrderTiming::OnReply, read_record_member};
}

// The user_def rules of a placement: the character rule, then the length rule, each reported by
// an SDK event (invalid characters: a warn line "[<operation>] user_def contains invalid
// characters: '<chars>'" first). An event that cannot be sent is logged ("send event error") and
// dropped. A batch placement applies the two rules apart, with the order's checks between them.
void apply_user_def_rules(std::optional<std::string>& user_def, std::string_view operation,
                          const SdkEventSender& events);
void apply_user_def_character_rule(std::optional<std::string>& user_def, std::string_view operation,
                                   const SdkEventSender& events);
void apply_user_def_length_rule(std::optional<std::string>& user_def, const SdkEventSender& events);

// The common part of a single-order command: the default, `_asyn` 2 when is_async, `_oxtp` when
// the operation names one.
models::StockCommon single_order_common(models::StockCommon common, std::optional<Oxtp> oxtp, bool is_async);

// "true" or "false", as the log lines write the async flag.
std::string_view flag_text(bool value);

// The command of one operation: the account part, the common part and the body.
template <typename Data>
methods::Command<Data> order_command_of(const models::auth::Account& account, models::StockCommon common,
                                        Data data) {
  return methods::Command<Data>{account, std::move(common), std::move(data), 1};
}

// Step 2 and 3: signs with the guard's certificate (no lock), runs the guard's test hook, then
// under the connector mutex checks the generation and the login epoch, takes a request id and hands
// the frame to the connection (the mutex is not held for the write). ConnectionClosed when there is
// no connector, it is not connected, or either guard moved; the send's own error otherwise.
std::expected<methods::CallInFlight, GeneralError> sign_and_start_call(
    const DispatchGuard& guard, const std::function<methods::PreparedRequest(const CertificateSlot&)>& sign);

// Step 4's reading of a reply's body: the reply check, then the command's result. A body whose text
// settles the check (check_order_reply_text) is read by the command's text reader, any other by the
// document. `checked(passed)` is called once the check is done, before the result is read.
template <typename Result, typename Checked>
std::expected<Result, GeneralError> read_order_reply(const OrderCommand<Result>& command,
                                                     transport::ReplyBody body, Checked&& checked) {
  if (command.read_record_member != nullptr && body.text() != nullptr) {
    OrderReplyText check = check_order_reply_text(*body.text());
    if (auto* failed = std::get_if<OrderReplyText::Failed>(&check.outcome)) {
      checked(false);
      return std::unexpected(std::move(failed->error));
    }
    if (const auto* passed = std::get_if<OrderReplyText::Passed>(&check.outcome)) {
      checked(true);
      return command.read_record_member(passed->record);
    }
  }
  auto reply = parse_response(std::move(body).take_json());
  checked(reply.has_value());
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  return command.read(std::move(*reply));
}

// Makes a command under `sdk_mutex` with `make(sdk)`.
template <typename Result>
using MakeOrder = std::function<std::expected<OrderCommand<Result>, GeneralError>(KavroSdk&)>;

namespace detail {
// Steps 2 to 4 up to the status check: the reply's body as it came, or the error (ConnectionClosed
// and Interrupted with `request_sent` when the request had left, Timeout, the send's or the
// handler's). `handed_over` gets the request's frame once it is handed to the connection.
std::expected<transport::ReplyBody, GeneralError> call_signed(
    const DispatchGuard& guard, const std::function<methods::PreparedRequest(const CertificateSlot&)>& sign,
    std::optional<transport::QueuedFrame>& handed_over);
// A failure of the system thrown once the request was handed over (`frame`): a frame not begun is
// dropped and the failure goes on (nothing was sent); one that may have left makes the outcome
// unknown, which the call reports (ConnectionClosed with `request_sent`) with its connection failed,
// so that the caller looks at the order results before sending it again. Any other failure goes on.
// Call only from a catch block.
GeneralError order_outcome_after_failure(const transport::QueuedFrame& frame);
// The "client" timing line "<tag><elapsed since start>".
void write_timing_line(std::string_view tag, std::chrono::steady_clock::time_point start);
}  // namespace detail

// The order path (steps 1 to 4 above). `tag` starts the timing line ("[place_order]: "); `call` is
// the program's call (methods::StateChangingCall), whose name ("Stock.place_order") the warning of a
// call interrupted after its request left names after the tag
// (methods::warn_if_interrupted_after_send). `sdk_mutex` is a std::mutex or a mutex that runs a
// section itself (`run(section)`, as the Python layer's poisoning SDK mutex does).
template <typename Result, typename SdkMutex>
std::expected<Result, GeneralError> run_order(SdkMutex& sdk_mutex, KavroSdk& sdk, std::string_view tag,
                                              const methods::StateChangingCall& call,
                                              const MakeOrder<Result>& make) {
  const auto start = std::chrono::steady_clock::now();
  DispatchGuard guard;
  std::expected<OrderCommand<Result>, GeneralError> command;
  auto checks = [&] {
    guard = dispatch_guard(sdk);
    command = make(sdk);
  };
  if constexpr (requires { sdk_mutex.run(checks); }) {
    sdk_mutex.run(checks);
  } else {
    std::lock_guard lock(sdk_mutex);
    checks();
  }
  if (!command) return std::unexpected(std::move(command.error()));
  const bool every_outcome = command->timing == OrderTiming::EveryOutcome;
  const auto timed_from = every_outcome ? std::chrono::steady_clock::now() : start;
  std::optional<transport::QueuedFrame> handed_over;
  try {
    auto body = detail::call_signed(guard, command->sign, handed_over);
    if (!body) {
      methods::warn_if_interrupted_after_send(tag, call.name(), body.error());
      if (every_outcome) detail::write_timing_line(tag, timed_from);
      return std::unexpected(std::move(body.error()));
    }
    return read_order_reply(*command, std::move(*body), [&](bool passed) {
      if (passed || every_outcome) detail::write_timing_line(tag, timed_from);
    });
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Before the hand-over nothing was sent: the failure is the call's (MemoryError).
    if (!handed_over) throw;
    return std::unexpected(detail::order_outcome_after_failure(*handed_over));
  }
}

}  // namespace kavro::kavro_sdk
