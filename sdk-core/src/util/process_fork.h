#pragma once
// What fork() does to the library, in one place.
//
// The child of fork() has one thread: the one that forked. Every other thread of the parent is gone
// there, with whatever it held at that moment (a lock, a place in a condition's queue, a socket in
// the middle of a TLS record). So:
//
// 1. Which process this is. process_generation() changes in the child of every fork. An object that
//    owns threads, or shares its state with them, notes the process it was made in (ProcessMark). In
//    a later child it is inherited: the child neither waits for its threads, nor takes its locks, nor
//    acts on what they were doing, and what they share is left to the parent as it is, never freed
//    (leave_to_parent).
//
// 2. The process-wide locks. Every lock of the library that is not an object's own, and that a
//    child may take (by logging, by opening a connection, by its exit), is held across the fork by
//    the one mechanism below, so that the child gets it free; the state behind it starts afresh in
//    the child. They are taken before the fork in the order of ForkHold and let go after it in the
//    reverse order. The order follows how they nest elsewhere: a lock held while another is taken
//    comes first (the gate's cancel functions may log, so the gate comes before the log's locks; a
//    sink that is replaced ends its writer under the sink's lock, so the sink comes before the
//    writers). The sink before the writers also stops every record from joining a queue while the
//    fork waits for the writers' threads to be idle: threads that log without a pause would
//    otherwise keep a writer busy, and the fork waiting, for good. A lock added later takes its
//    place in this order; a step with no lock (a state that only starts afresh in the child) goes
//    last.
//
// 3. The library's threads, and what a child does with what they serve:
//    - kavro-io, a connection's I/O: the child's copy of the connection's socket is closed as the
//      child begins, from the moment the socket is made (transport/tcp_connect.h); the
//      rest of the connection is left. Nothing reaches the parent's peer from the child.
//    - kavro-handler and kavro-events: left, with their connector and SDK object.
//    - kavro-callback: the child calls no callable of an inherited CoreSDK. When the thread that forked
//      is this one (a callable forked), it delivers nothing more once the callable returns, and ends:
//      as the child's last thread it ends the child, as any last thread ends a process.
//    - kavro-log: the child writes its records itself until it makes a CoreSDK, which starts a
//      writer thread of the child's own (logging/setup.h).
//    - kavro-lookup: a name lookup under way is left.
//
// 4. A call under way on the thread that forked. Only a signal handler run by a wait's check
//    (util/interrupt.h) forks in the middle of a call. In the child that wait, and every later wait
//    of the call, ends at once (WaitEnd::Forked), and the call fails as on a closed connection,
//    touching nothing that the parent's threads share: what it had begun (a request handed to the
//    connection, a connect, a token request) is the parent's.
//
// 5. The host's main thread: in the child it is the thread that forked (the Python module notes it).
//
// Every descriptor the library opens is close-on-exec from the moment it is made, so that no process
// that a program starts holds the gateway's connection.
//
// Threads: any. The hooks run on the thread that forks, with no other thread of the library running
// in the child.

#include <atomic>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kavro::util {

// Which process this is: the number changes in the child of every fork().
std::uint32_t process_generation();

// The process an object was made in, for an object that owns threads or shares its state with
// them: in the child of a later fork() it is inherited, and its threads, which the child does not
// have, are neither waited for nor joined, nor are the locks they may have held taken.
class ProcessMark {
 public:
  bool inherited() const { return made_in_ != process_generation(); }

 private:
  std::uint32_t made_in_ = process_generation();
};

// The process-wide locks held across fork(), in the order they are taken before it; the steps that
// hold no lock last.
enum class ForkHold : std::uint8_t {
  Connectors,  // kavro/ws_connector.cpp: the live connectors, which the exit closes
  Gate,        // util/process_exit.cpp: the gate of OpenSSL's uses
  Sockets,     // transport/tcp_connect.cpp: the sockets that a child closes
  LogSink,     // logging/log.cpp: the installed sink
  LogWriters,  // logging/setup.cpp: the writers' list, then each writer's queue with nothing being written
  Spin,        // util/spin.cpp (no lock): the child's watches start with nothing measured
  MainThread,  // the host's (no lock): the thread that forked is the child's main thread
  Count,
};

// What one step does around a fork. `prepare` runs before it in the parent (takes the lock),
// `parent` after it in the parent (lets it go), `child` after it in the child, first thing (starts
// the state afresh and lets the lock go). Any may be empty.
struct ForkHooks {
  void (*prepare)() = nullptr;
  void (*parent)() = nullptr;
  void (*child)() = nullptr;
};

// Sets the hooks of `which` (once per step; later calls do nothing). The owner of a step sets it as
// the library is loaded, before any thread of the library can fork.
void hold_across_forks(ForkHold which, ForkHooks hooks);

// The hooks of a process-wide list behind its member `mutex` (`List()` returns it): the mutex is
// held across the fork, and in the child `InChild()` runs with it held, to start the list afresh.
template <auto List, void (*InChild)()>
constexpr ForkHooks list_fork_hooks() {
  return {[] { List().mutex.lock(); }, [] { List().mutex.unlock(); },
          [] {
            InChild();
            List().mutex.unlock();
          }};
}

namespace detail {
// Keeps `object` until the process ends, and tells the leak checker of a sanitizer build so.
void keep_until_the_end(const void* object);
}  // namespace detail

// Leaves `objects` to the parent: an inherited object that a thread of the parent may hold, lock or
// wait on is never touched again in the child, so it is moved out of the way and never destroyed.
template <typename... T>
void leave_to_parent(T&&... objects) {
  static_assert((!std::is_lvalue_reference_v<T> && ...), "leave_to_parent takes what is moved to it");
  detail::keep_until_the_end(new std::tuple<std::decay_t<T>...>(std::move(objects)...));
}

}  // namespace kavro::util
