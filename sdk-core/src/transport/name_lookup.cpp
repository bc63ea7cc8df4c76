#include "transport/name_lookup.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "util/core_lock.h"
#include "util/interrupt.h"
#include "util/process_fork.h"
#include "util/spawn.h"

namespace kavro::transport {

namespace {

using Clock = std::chrono::steady_clock;

// What the lookup's thread and its caller share; the caller may have left before the answer.
struct PendingLookup {
  util::CoreMutex mutex;
  util::CoreCondition answered;
  std::optional<LookupResult> result;  // guarded by mutex
};

// The longest single wait: a condition variable's wait_for must not overflow its clock.
constexpr std::chrono::hours kLongestWait{24};

// The error of a lookup that the caller's check ended (Interrupted or Forked: util::waits_ended()
// tells which).
boost::system::error_code ended_by_check() {
  return make_error_code(boost::asio::error::operation_aborted);
}

}  // namespace

LookupResult system_lookup(const std::string& host, const std::string& port) {
  // Runs on a lookup's own thread, where an exception would end the process: the resolver's
  // io_context, its service and the answer may each find the system out of what they need, which is
  // the lookup's error (ENOMEM for memory).
  try {
    boost::asio::io_context ioc;  // the resolver needs one; a lookup made here does not run it
    boost::asio::ip::tcp::resolver resolver(ioc);
    boost::system::error_code error;
    int lookup_errno = 0;
    // The system's resolver takes locks of the process as it reads its configuration and the
    // interfaces: a fork waits for the lookup, a second at most (util/process_fork.h).
    auto addresses = [&] {
      const util::ForkSection section(util::SectionKind::NameLookup);
      errno = 0;
      auto found = resolver.resolve(host, port, error);
      lookup_errno = errno;
      return found;
    }();
    // The system's resolver reads its files (/etc/hosts, its configuration) and opens a socket: one
    // that finds no descriptor free answers that the name is not found (or no server answered), and
    // errno alone still tells why.
    if (error && (lookup_errno == EMFILE || lookup_errno == ENFILE))
      return std::unexpected(boost::system::error_code(lookup_errno, boost::system::system_category()));
    if (error) return std::unexpected(error);
    return addresses;
  } catch (const boost::system::system_error& e) {
    return std::unexpected(e.code());
  } catch (const std::system_error& e) {
    return std::unexpected(boost::system::error_code(e.code()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(boost::system::error_code(ENOMEM, boost::system::system_category()));
  }
}

LookupResult look_up(const std::string& host, const std::string& port, Clock::time_point deadline,
                     const Lookup& lookup) {
  // A connect looks its name up in a handler of its event loop: meanwhile the loop's thread is
  // outside OpenSSL, and the fork waits for the lookup as a section, not for the thread to park.
  const util::RunningLoop::Quiet quiet;
  // Nobody can walk away from a lookup without a deadline on a thread without a check: it runs here.
  if (deadline == kNoLookupDeadline && util::current_interrupt_check() == nullptr) return lookup(host, port);
  if (util::waits_ended()) return std::unexpected(ended_by_check());
  auto pending = std::make_shared<PendingLookup>();
  auto spawned = util::spawn_detached_thread([pending, host, port, lookup] {
    util::name_this_thread("kavro-lookup");
    LookupResult result = lookup(host, port);
    {
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(result);
    }
    pending->answered.notify_all();
  });
  // Without a thread of its own the lookup runs here: it is made, only not cut short.
  if (!spawned) return lookup(host, port);

  std::unique_lock lock(pending->mutex);
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
      return std::unexpected(make_error_code(boost::asio::error::timed_out));
    const util::WaitEnd end = util::wait_interruptibly(pending->answered, lock,
                                                       std::min<std::chrono::nanoseconds>(left, kLongestWait),
                                                       [&] { return pending->result.has_value(); });
    if (end == util::WaitEnd::Done) return std::move(*pending->result);
    // Interrupted, or in the child of a fork its check made (the lookup is the parent's, and so is
    // its mutex, which the lock has let go): left to finish on its own.
    if (end != util::WaitEnd::TimedOut) return std::unexpected(ended_by_check());
  }
}

}  // namespace kavro::transport
