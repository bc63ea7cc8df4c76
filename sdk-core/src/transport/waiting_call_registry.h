#pragma once
// The meeting point between a thread that sent a request and the thread that receives its reply.
//
// The sender registers the request id and keeps the returned ReplyWaiter; whoever routes incoming
// replies resolves the id with the reply; when the connection ends, every registered call is told
// `ConnectionClosed`. A call's entry leaves the registry when its wait ends (reply, time-out,
// connection closed) or when its ReplyWaiter is dropped, so nothing is left behind.
//
// Threads: any. Lock order: the registry mutex is a leaf (the reply channels it sends on are
// unbounded and take only their own leaf lock); a waiter never holds it while it waits. A waiter
// may first watch for its reply for one window (util/spin.h), without any lock.

#include "util/channel.h"
#include "util/core_lock.h"
#include "util/json.h"
#include "util/spin.h"
#include "vocabulary/error.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kavro::transport {

// A reply's body as one call receives it: the JSON text that came (already checked as JSON by
// whoever resolved the call), or a document. The document of a text is parsed when a reader first
// asks for it, on that reader's thread; readers that take the text read it without one.
class ReplyBody {
 public:
  ReplyBody() = default;
  explicit ReplyBody(std::string text) : text_(std::move(text)), is_text_(true) {}
  ReplyBody(nlohmann::json document) : document_(std::move(document)) {}  // NOLINT: a document is a body
  ReplyBody(ReplyBody&&) noexcept = default;
  ReplyBody& operator=(ReplyBody&&) noexcept = default;
  ReplyBody(const ReplyBody&) = default;
  ReplyBody& operator=(const ReplyBody&) = default;
  // A document goes without allocating (util::release).
  ~ReplyBody() { util::release(document_); }

  // The text, or nullptr for a body given as a document.
  const std::string* text() const { return is_text_ ? &text_ : nullptr; }
  // The document: parsed from the text (a text that is not JSON gives null), or the one given.
  nlohmann::json take_json() &&;

 private:
  std::string text_;
  nlohmann::json document_;
  bool is_text_ = false;
};

// What one call receives: the reply's body, or an error (ConnectionClosed, or the response-parse
// error of a reply that could not be read).
using CallReply = std::expected<ReplyBody, GeneralError>;

// Short diagnostic form of a reply for log lines: "Ok(" and the top-level keys of the body (never
// its values, which may hold tokens) ")", or "Err(" and the error's text ")".
std::string fmt_call_reply(const CallReply& reply);

class WaitingCallRegistry;

// The receiving end of one call's reply. Move-only; dropping it takes the entry out of the
// registry (a reply that comes later is logged as a duplicate).
class ReplyWaiter {
 public:
  ReplyWaiter(ReplyWaiter&& other) noexcept = default;
  ReplyWaiter& operator=(ReplyWaiter&& other) noexcept;
  ~ReplyWaiter();

  const std::string& call_id() const { return call_id_; }

  // Ends this call's wait with an error, from any thread, while the call is still registered;
  // once its wait has ended it does nothing (a late failure is not a duplicate reply).
  std::function<void(GeneralError)> failure_route() const;

 private:
  friend class WaitingCallRegistry;
  friend CallReply wait_reply(ReplyWaiter& call, std::chrono::nanoseconds timeout);

  ReplyWaiter(std::weak_ptr<WaitingCallRegistry> registry, std::string call_id, std::uint64_t ticket,
              Receiver<CallReply> receiver);
  void leave();

  std::weak_ptr<WaitingCallRegistry> registry_;
  std::string call_id_;
  std::uint64_t ticket_ = 0;  // tells this call's entry from a later registration of the same id
  Receiver<CallReply> receiver_;
};

// Must be owned by a std::shared_ptr (ReplyWaiter finds its way back through it).
class WaitingCallRegistry : public std::enable_shared_from_this<WaitingCallRegistry> {
 public:
  // `watch_clock` times the callers' reply watches.
  explicit WaitingCallRegistry(util::WatchClock watch_clock = &util::steady_now)
      : watch_clock_(watch_clock) {}
  WaitingCallRegistry(const WaitingCallRegistry&) = delete;
  WaitingCallRegistry& operator=(const WaitingCallRegistry&) = delete;

  // Registers `call_id` (the request id as decimal text) before the request is sent. An entry
  // already present under the same id is replaced; that earlier call's wait then ends with
  // ConnectionClosed.
  ReplyWaiter register_call(std::string call_id);

  // Takes the entry of a call whose request could not be sent. Dropping the ReplyWaiter does the
  // same; this is the explicit form.
  void deregister_call(ReplyWaiter& call);

  // Hands `reply` to the call registered under `call_id` and removes its entry. An id that is not
  // registered is logged as a duplicate and dropped (success). An error when the waiter has gone.
  std::expected<void, GeneralError> resolve_call(std::string_view call_id, CallReply reply);

  // Tells every registered call that the connection closed, and empties the registry.
  void cancel_outstanding_calls();

  std::size_t outstanding() const;

  // The record of the reply watches of this registry's callers (util/spin.h): a gateway that answers
  // later than a watch lasts turns them off.
  util::WatchBet& reply_watch() { return reply_watch_; }
  util::WatchClock watch_clock() const { return watch_clock_; }

 private:
  friend class ReplyWaiter;

  struct Entry {
    std::uint64_t ticket;
    Sender<CallReply> sender;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void remove(const std::string& call_id, std::uint64_t ticket);
  void fail_call(const std::string& call_id, std::uint64_t ticket, GeneralError error);

  mutable util::CoreMutex mutex_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> calls_;
  std::uint64_t next_ticket_ = 0;
  util::WatchBet reply_watch_;
  const util::WatchClock watch_clock_;
};

// Waits for the call's reply at most `timeout` (a blocking wait, after a watch of at most one window
// where watching pays: see util/spin.h). Ends with the reply, with the error delivered for it, with
// `Timeout` when the time is up, at once with `ConnectionClosed` when its sending side is gone
// without a reply, or with `Interrupted` when the calling thread's interrupt check says stop
// (util/interrupt.h). The entry leaves the registry in every case, so a reply that comes after is
// logged as a duplicate and dropped; but in the child of a fork that the check made, where the wait
// ends with EndedByFork, the entry and the reply's channel are the parent's and are left as they are.
CallReply wait_reply(ReplyWaiter& call, std::chrono::nanoseconds timeout);

}  // namespace kavro::transport
