#include "transport/tcp_connect.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <tuple>
#include <vector>

#include "util/core_lock.h"
#include "util/process_fork.h"

// g++ 12 pairs the sized operator delete of Asio's coroutine frames with the wrong allocation
// function once it inlines them (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace kavro::transport {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The list, never destroyed. Each socket is known by its descriptor and by what it is (device and
// inode), so that a number that the parent has closed since and used again is left alone.
struct ForkSockets {
  struct Entry {
    const void* owner;
    int fd;
    dev_t device;
    ino_t inode;
  };
  util::CoreMutex mutex;
  std::vector<Entry> entries;  // guarded by mutex
};

ForkSockets& fork_sockets() {
  static auto* const sockets = new ForkSockets;
  return *sockets;
}

// The child's sessions and connects are the parent's and are never used or freed here; only the
// descriptors go.
void close_sockets_in_child() {
  ForkSockets& sockets = fork_sockets();
  for (const auto& entry : sockets.entries) {
    struct stat now {};
    if (::fstat(entry.fd, &now) == 0 && now.st_dev == entry.device && now.st_ino == entry.inode)
      (void)::close(entry.fd);
  }
  sockets.entries.clear();
}
[[maybe_unused]] const bool g_sockets_fork_step =
    (util::hold_across_forks(util::ForkHold::Sockets,
                             util::list_fork_hooks<&fork_sockets, &close_sockets_in_child>()),
     true);

// Puts a new close-on-exec socket of `protocol` into `socket`, in place of the previous attempt's.
boost::system::error_code open_close_on_exec(tcp::socket& socket, const tcp& protocol) {
  boost::system::error_code error;
  socket.close(error);
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  socket.assign(protocol, fd, error);
  if (error) ::close(fd);
  return error;
}

}  // namespace

void close_in_fork_children(const void* owner, int fd) {
  struct stat identity {};
  if (fd < 0 || ::fstat(fd, &identity) != 0) return;
  ForkSockets& sockets = fork_sockets();
  std::lock_guard lock(sockets.mutex);
  sockets.entries.push_back({owner, fd, identity.st_dev, identity.st_ino});
}

void stop_closing_in_fork_children(const void* owner) {
  ForkSockets& sockets = fork_sockets();
  std::lock_guard lock(sockets.mutex);
  std::erase_if(sockets.entries, [owner](const ForkSockets::Entry& entry) { return entry.owner == owner; });
}

SocketOpened closed_in_fork_children(const void* owner) {
  return [owner](int fd) { close_in_fork_children(owner, fd); };
}

net::awaitable<boost::system::error_code> connect_to_first(boost::beast::tcp_stream& stream,
                                                           const tcp::resolver::results_type& addresses,
                                                           const SocketOpened& opened) {
  // The steps of Asio's connect to a range, each attempt on a socket of our making: the stream's
  // time limit covers them all (its timer closes the socket of the attempt under way), and a
  // socket closed under an attempt ends the connect.
  boost::system::error_code error = net::error::not_found;
  tcp::socket& socket = stream.socket();
  for (const auto& address : addresses) {
    const tcp::endpoint endpoint = address.endpoint();
    error = open_close_on_exec(socket, endpoint.protocol());
    if (error) co_return error;  // no socket could be made: the system's reason (no descriptor left)
    if (!error) {
      if (opened) opened(socket.native_handle());
      std::tie(error) = co_await stream.async_connect(endpoint, net::as_tuple(net::use_awaitable));
    }
    if (!socket.is_open())
      co_return error == boost::beast::error::timeout ? error
                                                      : make_error_code(net::error::operation_aborted);
    if (!error) co_return error;
  }
  co_return error;
}

}  // namespace kavro::transport
