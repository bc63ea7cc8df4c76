#pragma once
// The end of the process, and OpenSSL.
//
// libcrypto tears itself down at the process's exit, in an exit handler of its own (registered when
// it is first initialised), and so do the objects of static lifetime; a thread that touches either
// after that crashes the process, or quietly corrupts it. Threads may still be inside the library at
// the exit: the library's own, and the program's (daemon threads of a Python program, which the
// interpreter does not stop while they are in a call). The library's part of the exit is one exit
// handler that runs before OpenSSL's: it ends the library's connections and threads and closes the
// gate below, waiting for the uses of OpenSSL still under way on any thread, all within one budget
// (ExitWait). Its steps, in order, the part of them that a host runs earlier (the Python module,
// before the interpreter finalises), and what a use that outlives the budget may meet, are written at
// close_connectors_for_exit (kavro/ws_connector.h).
//
// The exit handler is registered once, right after OpenSSL's own initialisation has registered
// OpenSSL's clean-up, so that it runs first (exit handlers run in the reverse order of their
// registration) whatever loaded OpenSSL first: by the first use of OpenSSL through the gate, and by
// the first connection and the logger's installation, which need it without OpenSSL.
//
// The gate. Every use of libcrypto or libssl by the library, on whatever thread, is an OpensslUse
// held for the length of that use, freeing what OpenSSL made included. The exit closes the gate in
// two steps: to the program's calls first (a certificate read, a signature, the token request, a
// connect), then to the library's upkeep (a connection's I/O thread, sealing a log record, freeing
// an object). A closing refuses every later use of what it closes, ends the network waits of the
// uses under way (each such use gives the gate a way to cut it short) and waits for them to end. A
// refused use touches nothing of OpenSSL: a call fails with the closed-connection text, a log record
// is not sealed (it is lost), and an object is left as it is (leave_for_exit).
//
// A fork (util/process_fork.h). The child has only the thread that forked: the uses of the others
// are not its own, and the gate starts the child with none under way. A use without a cancel
// function is brief work inside OpenSSL (a signature, a certificate read, sealing, freeing), and a
// fork section (util::ForkSection): the fork waits for it, so that the child finds no lock of
// OpenSSL held. The uses with one last as long as a connect, a token request or a connection, and
// their work runs in event loops, which the fork parks between handlers.
//
// Cost: beginning and ending a use is two atomic operations on one counter, the same for every
// thread, a look at the process's number, and for a brief use the fork section's two; a use with a
// way to cut it short (one per connect, token request and connection) also takes the gate's mutex
// as it begins and as it ends. A brief use that ends takes no lock, also once the gate is closed: a
// closing looks at the counts again every millisecond.
//
// Threads: any. Under the gate's mutex only the exit's cancel functions run: they stop an io_context
// or abort a session, which takes that session's state mutex and then its io_context's lock (as a
// post does), objects' locks under which nothing else is taken; they log nothing. A brief use logs
// nothing while it lasts (it is a fork section).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "util/process_fork.h"

namespace kavro::util {

// Whom a use of OpenSSL serves; the exit closes the gate to calls first and to the upkeep last.
enum class OpensslUser : std::uint8_t {
  Call,    // a call of the program: a certificate read, a signature, the token request, a connect
  Upkeep,  // the library's own: a connection's I/O thread, sealing a log record, freeing an object
};

class OpensslUse {
 public:
  // Begins a use, unless the gate is closed to `user` (then it is false, and touches nothing).
  explicit OpensslUse(OpensslUser user);
  // A use that may wait on the network: if the exit closes the gate to `user` while it lasts, the
  // exit runs `cancel` once and then waits for the use to end. `cancel` runs on the exit's thread
  // under the gate's mutex, a leaf of the fork's order (util/process_fork.h): it must return at once,
  // log nothing and take no lock of that order (stop an io_context, or abort a session: its own
  // state mutex and a post to its loop).
  OpensslUse(OpensslUser user, std::function<void()> cancel);
  // Ends the use.
  ~OpensslUse();
  OpensslUse(const OpensslUse&) = delete;
  OpensslUse& operator=(const OpensslUse&) = delete;

  explicit operator bool() const { return counted_; }
  // True once the exit has run this use's cancel function.
  bool cancelled() const;

  struct Cancellable;  // the gate's record of a use with a cancel function

 private:
  OpensslUser user_;
  bool counted_ = false;
  ProcessMark process_;  // the process it began in: a fork's child does not count it
  std::unique_ptr<Cancellable> cancellable_;
  std::optional<ForkSection> section_;  // a brief use's, once counted
};

// An object that OpenSSL made, left as it is until the process ends (and the leak checker of a
// sanitizer build is told so): a use refused by the closed gate must not free it.
void leave_for_exit(const void* object);

// The library's steps at the exit, in the order they run.
enum class ExitStep : std::uint8_t {
  Connections,  // every connector's connection closes and its threads end (kavro layer)
  Calls,        // the gate closes to the program's calls
  LogWriter,    // the logger writes what it holds, and from then on writes in place (logging)
  Upkeep,       // the gate closes to everything
};

// Sets the work of the Connections or the LogWriter step (the layer that owns it sets it once;
// the exit skips a step that has none). The gate's own steps need nothing.
void set_exit_step(ExitStep step, void (*work)());

// Initialises OpenSSL's libcrypto and registers the exit handler (once per process; later calls do
// nothing). The initialisation takes OpenSSL's own locks and may read its configuration file, and
// it is no brief use that a fork could wait for: a host calls this first where nothing forks
// meanwhile (the Python module as it is imported, under the interpreter lock that os.fork() needs);
// any other host's first use of the library calls it.
void register_exit_handler();

// The steps up to Calls, for a host whose own end comes before the process's exit (the Python
// interpreter's finalisation): the waits are interruptible (util/interrupt.h). Idempotent.
void end_calls_for_exit();

// Every step, in order: what the exit handler runs. Idempotent.
void run_exit_steps();

// True once the exit's first step has begun (end_calls_for_exit or run_exit_steps): from then on
// no connection opens and no token is asked for, whether or not a connector was alive as the step
// ran. The one test of "the exit has begun" for the calls.
bool exit_begun();

// The exit's waits (the connections' closing, and each closing's wait for the uses under way)
// share one budget: kExitWaitBudget for all of them together, however many times a host runs the
// steps. The last closing (to the upkeep) may also use kLastClosingReserve, which the waits before
// it leave over, so that the connections' I/O threads and the log records being sealed are still
// waited for after a call that outlived the budget. A wait measures itself: what it took is taken
// from the budget as it ends. Only the exit's own thread waits so.
inline constexpr std::chrono::seconds kExitWaitBudget{2};
inline constexpr std::chrono::milliseconds kLastClosingReserve{100};
class ExitWait {
 public:
  // A wait that begins now; `last` for the closing to the upkeep.
  explicit ExitWait(bool last = false);
  ~ExitWait();
  ExitWait(const ExitWait&) = delete;
  ExitWait& operator=(const ExitWait&) = delete;
  // How long this wait may still take (zero once its part of the budget is spent).
  std::chrono::nanoseconds left() const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point deadline_;
};

// For tests: whether the gate is closed to `user`, and how many uses of it are under way (the calls
// ask exit_begun()).
bool openssl_closed_to(OpensslUser user);
std::uint32_t openssl_uses_under_way(OpensslUser user);

}  // namespace kavro::util
