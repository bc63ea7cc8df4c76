/*
 * Matches replies to the callers that wait for them, by call id. Registering a call stores a
 * channel's sender in a mutex-guarded map and hands the receiver to a waiter; a reply, a failure
 * or the connection's end takes the entry out under the lock and sends outside it, so one
 * registration gets at most one message from the map. The waiter holds the registry weakly and
 * removes its own entry when it ends. A ticket tells two registrations of one id apart.
 */
#include "transport/waiting_call_registry.h"
#include "logging/targets.h"

#include "logging/log.h"
#include "util/interrupt.h"
#include "util/json.h"
#include "util/process_fork.h"
#include "util/spin.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace kavro::transport {
namespace {

constexpr std::string_view kTarget = kCallRegistryTarget;

// Far beyond any wait the SDK asks for, and far inside the range of the clock arithmetic.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 100);

// The first part of a reply wait: a watch for one window (util/spin.h), while the watches of the
// connection's callers win, and when no other caller of the process watches.
void watch_for_reply(Receiver<CallReply>& receiver, const std::weak_ptr<WaitingCallRegistry>& registry,
                     std::chrono::nanoseconds timeout) {
  const auto window = std::min(util::kWatchWindow, timeout);
  if (window.count() <= 0 || receiver.ready() || !util::spin_allowed()) return;
  // Holding the registry for the whole watch keeps the reference to its bet valid.
  const auto live = registry.lock();
  if (!live) return;
  util::WatchBet& bet = live->reply_watch();
  if (!bet.should_watch()) return;
  const util::WatchTurn turn;
  // Without the turn nothing is recorded, so a watch that did not happen does not sway the bet.
  if (turn) bet.record(receiver.watch_for(window, live->watch_clock()));
}

}  // namespace

// Text that does not parse becomes a null value, not an error. A stored document is moved out, so
// take it once.
nlohmann::json ReplyBody::take_json() && {
  if (!is_text_) return std::move(document_);
  auto parsed = util::parse_json(text_);
  return parsed ? std::move(*parsed) : nlohmann::json();
}

// Names just the top-level keys, so values stay out of the log: {"id":1,"result":{}} gives Ok({id,
// result}), and an array gives Ok(array).
std::string fmt_call_reply(const CallReply& reply) {
  if (!reply) return fmt::format("Err({})", reply.error().display());
  const nlohmann::json body = ReplyBody(*reply).take_json();
  if (!body.is_object()) return fmt::format("Ok({})", body.type_name());
  std::string keys;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (!keys.empty()) keys += ", ";
    keys += it.key();
  }
  return fmt::format("Ok({{{}}})", keys);
}

ReplyWaiter::ReplyWaiter(std::weak_ptr<WaitingCallRegistry> registry, std::string call_id,
                         std::uint64_t ticket, Receiver<CallReply> receiver)
    : registry_(std::move(registry)),
      call_id_(std::move(call_id)),
      ticket_(ticket),
      receiver_(std::move(receiver)) {}

ReplyWaiter& ReplyWaiter::operator=(ReplyWaiter&& other) noexcept {
  if (this != &other) {
    // The call held until now must leave the map before its id and ticket are overwritten. Moving
    // registry_ empties the other's pointer, so its destructor removes nothing.
    leave();
    registry_ = std::move(other.registry_);
    call_id_ = std::move(other.call_id_);
    ticket_ = other.ticket_;
    receiver_ = std::move(other.receiver_);
  }
  return *this;
}

ReplyWaiter::~ReplyWaiter() {
  leave();
}

// Can be repeated: after the reset, a second call finds no registry.
void ReplyWaiter::leave() {
  if (auto registry = registry_.lock()) registry->remove(call_id_, ticket_);
  registry_.reset();
}

std::function<void(GeneralError)> ReplyWaiter::failure_route() const {
  // Captures a weak pointer and copies, so the function may outlive both waiter and registry; it
  // does nothing once the call has ended or been replaced.
  return [registry = registry_, call_id = call_id_, ticket = ticket_](GeneralError error) {
    if (auto live = registry.lock()) live->fail_call(call_id, ticket, std::move(error));
  };
}

// Register before the request goes out: a reply that finds no entry is dropped. The registry must
// be owned by a shared_ptr, or the waiter's weak pointer is empty and it can't remove its entry.
ReplyWaiter WaitingCallRegistry::register_call(std::string call_id) {
  auto [sender, receiver] = make_channel<CallReply>();
  Sender<CallReply> replaced;  // released outside the lock
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    // Passes a copy of the sender, because the branch for an id already present still needs the
    // original.
    auto [it, inserted] = calls_.try_emplace(call_id, Entry{ticket, sender});
    if (!inserted) {
      replaced = std::move(it->second.sender);
      it->second = Entry{ticket, std::move(sender)};
    }
    KLOG_TRACE(kTarget, "registered {:?}", call_id);
  }
  return ReplyWaiter(weak_from_this(), std::move(call_id), ticket, std::move(receiver));
}

void WaitingCallRegistry::deregister_call(ReplyWaiter& call) {
  KLOG_TRACE(kTarget, "Deregistering call");
  call.leave();
}

void WaitingCallRegistry::remove(const std::string& call_id, std::uint64_t ticket) {
  // Declared before the lock, so it is destroyed after the unlock.
  Sender<CallReply> released;
  std::lock_guard lock(mutex_);
  // The ticket check keeps an old waiter from removing a newer call with the same id: if ticket 7
  // replaced ticket 4, removing with 4 changes nothing.
  if (auto it = calls_.find(call_id); it != calls_.end() && it->second.ticket == ticket) {
    released = std::move(it->second.sender);
    calls_.erase(it);
  }
}

void WaitingCallRegistry::fail_call(const std::string& call_id, std::uint64_t ticket, GeneralError error) {
  Sender<CallReply> sender;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call_id);
    if (it == calls_.end() || it->second.ticket != ticket) return;
    sender = std::move(it->second.sender);
    calls_.erase(it);
  }
  (void)sender.send(CallReply(std::unexpected(std::move(error))));
}

std::expected<void, GeneralError> WaitingCallRegistry::resolve_call(std::string_view call_id,
                                                                    CallReply reply) {
  KLOG_TRACE(kTarget, "Resolving call: {}", fmt_call_reply(reply));
  Sender<CallReply> sender;
  {
    std::lock_guard lock(mutex_);
    KLOG_TRACE(kTarget, "response callid: {:?}", call_id);
    auto it = calls_.find(call_id);
    // Also reached by a reply that comes after its caller gave up; it counts as success for
    // whoever delivers it.
    if (it == calls_.end()) {
      KLOG_WARN(kTarget, "duplicate requestID, {} {}", call_id, fmt_call_reply(reply));
      return {};
    }
    sender = std::move(it->second.sender);
    calls_.erase(it);
  }
  // The reply channel is unbounded: this never blocks. Sent outside our lock so the body is
  // never destroyed under it.
  if (!sender.send(std::move(reply)))
    return std::unexpected(GeneralError::websocket("sending on a closed channel"));
  return {};
}

void WaitingCallRegistry::cancel_outstanding_calls() {
  KLOG_TRACE(kTarget, "Cancelling outstanding method calls");
  // Taken out whole, allocating nothing: a call whose message cannot be sent (no memory) still ends,
  // with ConnectionClosed, as its sender goes.
  decltype(calls_) calls;
  {
    std::lock_guard lock(mutex_);
    calls.swap(calls_);
  }
  for (auto& [call_id, entry] : calls) {
    KLOG_TRACE(kTarget, "Telling waiting method call {:?} that the connection closed", call_id);
    // A throw is caught per call, so the remaining calls still get their message.
    try {
      if (!entry.sender.send(CallReply(std::unexpected(GeneralError(ConnectionClosed{}))))) {
        KLOG_TRACE(kTarget, "Couldn't send ConnectionClosed to waiting method call: {:?} because {}", call_id,
                   "SendError { .. }");
      }
    } catch (const std::exception&) {
    }
  }
}

std::size_t WaitingCallRegistry::outstanding() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

CallReply wait_reply(ReplyWaiter& call, std::chrono::nanoseconds timeout) {
  // A negative timeout becomes zero, and 200 years becomes the longest wait.
  timeout = std::clamp(timeout, std::chrono::nanoseconds::zero(), kLongestWait);
  watch_for_reply(call.receiver_, call.registry_, timeout);
  std::expected<CallReply, RecvError> received = std::unexpected(RecvError::Timeout);
  const util::WaitEnd end = util::wait_interruptibly(timeout, [&](std::chrono::nanoseconds slice) {
    received = call.receiver_.recv_for(slice);
    // Ends the wait on a reply or a closed channel; a slice that merely ran out lets it go on.
    return received || received.error() != RecvError::Timeout;
  });
  if (end == util::WaitEnd::Forked) {
    // In a fork's child: the call's entry and its channel are the parent's, whose threads may hold
    // their locks.
    util::leave_to_parent(std::move(call.receiver_));
    // With the pointer empty, the waiter's destructor won't try the registry's mutex.
    call.registry_.reset();
    return std::unexpected(GeneralError::ended_by_fork());
  }
  // From here on a reply that comes is a duplicate: it is logged and dropped.
  call.leave();
  if (end == util::WaitEnd::Interrupted) return std::unexpected(GeneralError(Interrupted{}));
  // The outer result is the channel's; the CallReply inside may itself be an error, passed on
  // unchanged.
  if (received) return std::move(*received);
  if (received.error() == RecvError::Timeout) return std::unexpected(GeneralError(Timeout{}));
  return std::unexpected(GeneralError(ConnectionClosed{}));
}

}  // namespace kavro::transport
