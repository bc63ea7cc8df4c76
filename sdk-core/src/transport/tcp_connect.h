#pragma once
// The TCP connect of every outgoing connection: the gateway's WebSocket and the HTTPS POST.
//
// Each attempt's socket is made close-on-exec in the call that makes it: a process that another
// thread of the program starts (fork and exec, posix_spawn, system) at any moment never holds a
// connection of ours, which would stay open at the peer for as long as that process lives. Asio
// opens its sockets without the flag, and a flag set after the socket exists leaves a window open.
//
// Threads: runs as a coroutine on the io_context of the stream, like any of the stream's operations.
// The list of sockets that a fork's child closes is the process's, under its own mutex, which is held
// across fork() (util/process_fork.h).

#include "transport/coroutine_executor.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <functional>

namespace kavro::transport {

// An owner of entries in the process's list of the sockets that the child of a fork() closes as it
// begins: its copy of the descriptor only, so that the parent's connection goes on untouched (no
// close frame, no TLS record, no shutdown) and the child holds no connection of the parent's. A
// socket is in the list from the moment it is made (made and entered in one step, under the list's
// mutex, which a fork holds) until its owner goes, which is after the socket is closed: an owner is
// declared before what holds its sockets. A number that the parent has closed and used again for
// another file by then is left alone in the child.
class ForkClosedSockets {
 public:
  ForkClosedSockets() = default;
  // The owner's entries leave the list.
  ~ForkClosedSockets();
  ForkClosedSockets(const ForkClosedSockets&) = delete;
  ForkClosedSockets& operator=(const ForkClosedSockets&) = delete;

  // Puts a new close-on-exec socket of `protocol` into `socket` (closing what it held) and enters it.
  boost::system::error_code open(boost::asio::ip::tcp::socket& socket,
                                 const boost::asio::ip::tcp& protocol) const;
  // Enters a socket that is open already (a session's, made over a connect's socket).
  void enter(int fd) const;
};

// Connects `stream` to the first of `addresses` that accepts, trying them in their order, under the
// stream's time limit for the whole connect (expires_after before the call; none by default), each
// attempt on a socket that `sockets` makes. The outcome, as Asio's connect to a range gives it:
// success; the last attempt's error when none accepted; beast::error::timeout when the time limit
// ran out; net::error::operation_aborted when the socket was closed under an attempt (the next address
// is not tried); the system's error when a socket could not be made (EMFILE: "Too many open files");
// net::error::not_found for no addresses. `opened`, if given, sees each attempt's descriptor as it is
// made.
Awaitable<boost::system::error_code> connect_to_first(
    boost::beast::tcp_stream& stream, const boost::asio::ip::tcp::resolver::results_type& addresses,
    const ForkClosedSockets& sockets, std::function<void(int fd)> opened = {});

}  // namespace kavro::transport
