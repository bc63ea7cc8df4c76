#pragma once
// The fork's rules, one line each; tools/check_fork_rules.py checks them on every ./run test:
// 1. OpenSSL is called only inside a section (OpensslUse, ForkSection) or on a RunningLoop's thread.
// 2. A descriptor is close-on-exec as it is made; a socket joins the child's close list in that step.
// 3. Local time is converted only through util::local_calendar (util/dates.h).
// 4. A process-wide mutex is held across forks by a fork step (hold_across_forks, below).
// 5. A thread is started only through util::spawn (util/spawn.h).
// A rule's homes (the places that may do what it forbids elsewhere) are the check's allow-lists.
//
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
//    the child. The steps run before the fork in the order of ForkStep and after it in the reverse
//    order. The order is the order in which the locks nest at every moment, the exit's included: a
//    lock held while another is taken comes first. The live connectors' list is held only while the
//    exit copies it (it closes the copies, which logs, after letting the list go); a sink that is
//    replaced ends its writer under the sink's lock; a log writer's batch seals with OpenSSL (a
//    section, below). A section may end a use of OpenSSL and free a session, which leaves the
//    sockets' list; the gate, the sockets' list and the time zone are leaves of this order: under the
//    gate's mutex the exit runs the cancel functions of the long uses, which stop an io_context or
//    abort a session (its own state mutex, then a post to its loop, which takes that io_context's
//    lock: objects' locks, which no fork step holds), and log nothing. The sink before the writers
//    also stops every record from joining a queue while the fork waits for the writers' threads to
//    be idle: threads that log without a pause would otherwise keep a writer busy, and the fork
//    waiting, for good. A lock added later takes its place in this order; a step that holds no lock
//    (a state that only starts afresh in the child) goes last.
//
// 3. The locks of the C library and of OpenSSL. They are not the library's, and glibc and OpenSSL 3
//    let go in the child only a few of them (glibc: malloc, stdio, the dynamic loader, the NSS
//    database, pthread_once; OpenSSL: none). A thread that is inside one of them at the fork leaves
//    it held for good in the child, whose next call that takes it (a time.localtime() of the
//    program, the child's own TLS connect or log record) waits for ever. So no thread of the library
//    is inside them when the fork is made. The census, by what takes them on a thread without the
//    interpreter lock (a thread of the library, or a caller's while a call waits), and what keeps
//    each from being held at the fork:
//    - The time zone (glibc's lock of localtime_r, gmtime_r, mktime, timegm): the log's time stamps
//      and day files, today's date of a query, OpenSSL's certificate time checks. The library
//      converts to local time only through local_calendar (util/dates.h), under a mutex of its own
//      (ForkStep::TimeZone), and to UTC by arithmetic (utc_calendar); OpenSSL's checks run in event
//      loops and sections (below); Asio's TLS stream queues its operations on steady timers, never
//      reading the wall clock (BOOST_ASIO_DISABLE_BOOST_DATE_TIME).
//    - OpenSSL's random generators (the global method lock, the primary generator), its caches of
//      algorithms and names, its providers, its global ex_data and thread-event locks, its error
//      strings: every TLS handshake and record, a signature, a certificate read, sealing a log
//      record, making a key, freeing any of these. The event loops park between two handlers
//      (ForkStep::Loops); every other use of OpenSSL is a brief OpensslUse (util/process_exit.h), a
//      section, which the fork waits for and lets none begin until it is made (ForkStep::Sections);
//      a log writer's seals end before its idle wait (ForkStep::LogWriters).
//    - The name resolver (glibc's locks of resolv.conf, of the interface list, of nscd): the
//      lookups of a connect and of the token request (getaddrinfo). A lookup is a section too, waited
//      for kForkWaitLimit at most: past that it waits on a name server, where the resolver holds no
//      lock of the process, and the fork goes ahead.
//    - Message catalogues (glibc's lock of strerror_r): error texts. A read lock: a child's readers
//      pass it; only textdomain() and bindtextdomain() would wait, and the library calls neither.
//    - The environment (glibc's lock of setenv and putenv): not taken; the library reads the
//      environment (getenv takes no lock) and never changes it.
//    - The global C++ locale (libstdc++): streams and fmt's locale lookups take it only once a
//      program has called std::locale::global; a read of the classic locale takes none.
//    - Locks of objects (an SSL_CTX's, a certificate store's, a key's): not shared with a child,
//      which makes its own objects and leaves the inherited ones to the parent.
//    What the child does with each: nothing; it finds them free, and its own conversions, TLS,
//    signatures, lookups and the program's own calls take them as in any process.
//
// 4. The library's threads, and what a child does with what they serve:
//    - kavro-io, a connection's I/O: the child's copy of the connection's socket is closed as the
//      child begins, from the moment the socket is made (transport/tcp_connect.h); the
//      rest of the connection is left. Nothing reaches the parent's peer from the child.
//    - kavro-handler and kavro-events: left, with their connector and SDK object.
//    - kavro-callback: the child calls no callable of an inherited CoreSDK. When the thread that forked
//      is this one (a callable forked), it delivers nothing more once the callable returns, and ends:
//      as the child's last thread it ends the child, as any last thread ends a process.
//    - kavro-log: the child writes its records itself until it makes a CoreSDK, which starts a
//      writer thread of the child's own (logging/setup.h). A child's child does the same.
//    - kavro-lookup: a name lookup under way is left.
//
// 5. A call under way on the thread that forked. Only a signal handler run by a wait's check
//    (util/interrupt.h) forks in the middle of a call. In the child that wait, and every later wait
//    of the call, ends at once (WaitEnd::Forked, a condition wait's lock then owning nothing), and
//    the call fails as on a closed connection (its error is EndedByFork, vocabulary/error.h; that
//    of a call that changes state at the gateway with its outcome unknown, since the parent's call
//    goes on and may send it: kavro/methods/method_call.h, StateChangingCall), touching
//    nothing that the parent's threads share: what it had begun (a request handed to the
//    connection, a connect, a token request) is the parent's. The call learns of it from the end of
//    a wait (WaitEnd::Forked), or, before a step that would reach out without waiting, from
//    util::waits_ended(); whatever learns of it passes the fork's outcome up as it is.
//
// 6. The host's main thread: in the child it is the thread that forked (the Python module notes it).
//
// A fork of a fork is a fork like any other: what a child learned about what it inherited (a log
// writer thread it does not have, an output whose lock a parent's thread held) carries to its own
// children.
//
// Every descriptor the library opens is close-on-exec from the moment it is made, so that no process
// that a program starts holds the gateway's connection.
//
// Threads: any. The hooks run on the thread that forks, with no other thread of the library running
// in the child.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// The steps of a fork, in the order they run before it (the reverse after it): each holds a
// process-wide lock of the library, or makes sure that no thread of the library is inside a lock of
// the C library or OpenSSL; the steps that hold no lock last.
enum class ForkStep : std::uint8_t {
  Loops,       // here: the event loops of the library's threads park between two handlers
  Connectors,  // kavro/ws_connector.cpp: the live connectors, which the exit closes
  LogSink,     // logging/log.cpp: the installed sink
  LogWriters,  // logging/setup.cpp: the writers' list, then each writer's queue with nothing being written
  Sections,    // here: the brief uses of OpenSSL and the name lookups under way end, and none begins
  Sockets,     // transport/tcp_connect.cpp: the sockets that a child closes
  Gate,        // util/process_exit.cpp: the uses of OpenSSL that the exit cuts short
  TimeZone,    // util/dates.cpp: the library's local time conversions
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

// Sets the hooks of `which`. The owner of a step sets it once, as the library is loaded, before any
// thread of the library can fork; a second owner of a step is a fault of the build, and ends the
// process with a message.
void hold_across_forks(ForkStep which, ForkHooks hooks);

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

// The longest a fork waits for a thread of the library that it cannot hurry: a log writer stuck in
// a write, an event loop that does not reach its next handler, a name lookup.
inline constexpr std::chrono::seconds kForkWaitLimit{1};

// A stretch of work of the library inside the C library or OpenSSL, on a thread that is not an
// event loop's (ForkStep::Sections): the fork waits for the sections under way to end (a name
// lookup kForkWaitLimit at most, a section of work for as long as it takes), and a section that
// begins meanwhile waits until the fork is made. A section of work is brief: work of the CPU, never
// a read of a file or of the network (a disk that stalls would hold the fork as long), which is
// made before the section begins.
// A section takes no lock of a fork step before it inside it (it does not log: the builds with
// assertions on check it; the steps after it are leaves) and waits for nothing a thread holding the
// interpreter lock would hold; nested sections of one thread never wait.
enum class SectionKind : std::uint8_t { Work, NameLookup };
class ForkSection {
 public:
  // Whether the calling thread is inside a section.
  static bool inside();

  explicit ForkSection(SectionKind kind);
  ~ForkSection();
  ForkSection(const ForkSection&) = delete;
  ForkSection& operator=(const ForkSection&) = delete;

 private:
  SectionKind kind_;
  ProcessMark mark_;
};

// A thread that runs an event loop whose handlers use OpenSSL and the C library (a connection's
// I/O thread, a connect, the token request), for as long as it runs it (ForkStep::Loops). A fork
// has `post` queue a handler that parks the thread between two handlers until the fork is made; a
// loop that begins to run meanwhile waits until then. `post` runs on the forking thread and must not
// block (Asio's post). Made and destroyed on the loop's thread; nests.
class RunningLoop {
 public:
  using Post = std::function<void(void (*park)())>;
  struct Entry;
  explicit RunningLoop(Post post);

  // A loop's registration made ahead of its thread, by the thread that starts it (it allocates;
  // std::bad_alloc when there is no memory): the loop's thread then begins its RunningLoop without
  // allocating, so that a thread of the library never fails before it can fail its work.
  class Prepared {
   public:
    explicit Prepared(Post post);
    ~Prepared();
    Prepared(Prepared&& other) noexcept;
    Prepared& operator=(Prepared&&) = delete;

   private:
    friend class RunningLoop;
    std::unique_ptr<Entry> entry_;
  };
  explicit RunningLoop(Prepared prepared) noexcept;
  ~RunningLoop();
  RunningLoop(const RunningLoop&) = delete;
  RunningLoop& operator=(const RunningLoop&) = delete;

  // While it lives the calling thread, inside a handler of a running loop, waits outside OpenSSL
  // and the C library's locks (for a name lookup's thread, or in one): the fork does not wait for
  // it to park. As it ends, a fork under way parks the thread there. Nothing on other threads.
  class Quiet {
   public:
    Quiet();
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    RunningLoop* loop_;
  };

  // The handler a fork posts: on a loop's thread, between two handlers, parks it until the fork is
  // made (nothing once it is).
  void park();

 private:
  std::unique_ptr<Entry> entry_;
  RunningLoop* previous_;
  ProcessMark mark_;
};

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
