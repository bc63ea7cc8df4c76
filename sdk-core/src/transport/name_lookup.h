#pragma once
// Name lookups that their caller can walk away from.
//
// The system's lookup (getaddrinfo) cannot be cancelled, and Asio's resolver runs it on a thread
// that its io_context joins when it goes: a caller that gave up (a Ctrl-C, the time limit of the
// token request) would still wait for the system's resolver, as long as its retries take when no
// server answers. look_up runs each lookup on a thread of its own and waits for its answer as an
// interruptible wait (util/interrupt.h): interrupted or out of time, the caller goes on at once, and
// the thread finishes the lookup alone and drops its answer.
//
// Threads: look_up blocks its caller's thread. The connection and the HTTPS POST call it inside a
// coroutine of their private io_context, which only the caller's thread runs and on which nothing
// else is under way while a name is looked up: the io_context simply waits with it.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace kavro::transport {

using LookupResult = std::expected<boost::asio::ip::tcp::resolver::results_type, boost::system::error_code>;
// A lookup of host and port, as Asio's resolver makes it.
using Lookup = std::function<LookupResult(const std::string& host, const std::string& port)>;

// The system's lookup (getaddrinfo through Asio's resolver), on the calling thread.
LookupResult system_lookup(const std::string& host, const std::string& port);

// No time limit: the lookup's own (the system resolver's retries) alone.
inline constexpr auto kNoLookupDeadline = std::chrono::steady_clock::time_point::max();

// Looks `host` and `port` up (TCP) with `lookup` on a thread of its own and waits for the answer
// until `deadline`: the addresses or the lookup's error; boost::asio::error::timed_out once the
// deadline has passed, boost::asio::error::operation_aborted when the caller's check ended its waits
// (util::waits_ended() says how: Interrupted, or Forked in the child of a fork it made, where the
// lookup and its thread are the parent's). Nothing begins when the caller's waits have ended already.
// Without a deadline on a thread without a check (nobody can walk away), and when the system
// refuses the thread, the lookup runs on the calling thread.
LookupResult look_up(const std::string& host, const std::string& port,
                     std::chrono::steady_clock::time_point deadline, const Lookup& lookup = system_lookup);

}  // namespace kavro::transport
