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
#include <new>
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
struct SocketList {
  struct Entry {
    const ForkClosedSockets* owner;
    int fd;
    dev_t device;
    ino_t inode;
  };
  util::CoreMutex mutex;
  std::vector<Entry> entries;  // guarded by mutex
};

SocketList& socket_list() {
  static auto* const list = new SocketList;
  return *list;
}

// Enters `fd` under `owner`; the caller holds the list's mutex. False when it cannot (no memory).
bool enter_locked(SocketList& list, const ForkClosedSockets* owner, int fd) {
  struct stat identity {};
  if (::fstat(fd, &identity) != 0) return true;  // not a descriptor: nothing a child could keep
  try {
    list.entries.push_back({owner, fd, identity.st_dev, identity.st_ino});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The child's sessions and connects are the parent's and are never used or freed here; only the
// descriptors go.
void close_sockets_in_child() {
  SocketList& list = socket_list();
  for (const auto& entry : list.entries) {
    struct stat now {};
    if (::fstat(entry.fd, &now) == 0 && now.st_dev == entry.device && now.st_ino == entry.inode)
      (void)::close(entry.fd);
  }
  list.entries.clear();
}
[[maybe_unused]] const bool g_sockets_fork_step =
    (util::hold_across_forks(util::ForkStep::Sockets,
                             util::list_fork_hooks<&socket_list, &close_sockets_in_child>()),
     true);

}  // namespace

ForkClosedSockets::~ForkClosedSockets() {
  SocketList& list = socket_list();
  std::lock_guard lock(list.mutex);
  std::erase_if(list.entries, [this](const SocketList::Entry& entry) { return entry.owner == this; });
}

boost::system::error_code ForkClosedSockets::open(tcp::socket& socket, const tcp& protocol) const {
  boost::system::error_code error;
  socket.close(error);
  SocketList& list = socket_list();
  // Made and entered under the list's mutex: a fork, which holds it, comes before the socket exists
  // or after it is in the list.
  std::unique_lock lock(list.mutex);
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  if (!enter_locked(list, this, fd)) {
    ::close(fd);
    return make_error_code(boost::system::errc::not_enough_memory);
  }
  lock.unlock();
  socket.assign(protocol, fd, error);
  if (error) ::close(fd);
  return error;
}

void ForkClosedSockets::enter(int fd) const {
  if (fd < 0) return;
  SocketList& list = socket_list();
  std::lock_guard lock(list.mutex);
  (void)enter_locked(list, this, fd);
}

Awaitable<boost::system::error_code> connect_to_first(boost::beast::tcp_stream& stream,
                                                      const tcp::resolver::results_type& addresses,
                                                      const ForkClosedSockets& sockets,
                                                      std::function<void(int fd)> opened) {
  // The steps of Asio's connect to a range, each attempt on a socket of our making: the stream's
  // time limit covers them all (its timer closes the socket of the attempt under way), and a
  // socket closed under an attempt ends the connect.
  boost::system::error_code error = net::error::not_found;
  tcp::socket& socket = stream.socket();
  for (const auto& address : addresses) {
    const tcp::endpoint endpoint = address.endpoint();
    error = sockets.open(socket, endpoint.protocol());
    if (error) co_return error;  // no socket could be made: the system's reason (no descriptor left)
    if (opened) opened(socket.native_handle());
    std::tie(error) = co_await stream.async_connect(endpoint, net::as_tuple(kUseAwaitable));
    if (!socket.is_open())
      co_return error == boost::beast::error::timeout ? error
                                                      : make_error_code(net::error::operation_aborted);
    if (!error) co_return error;
  }
  co_return error;
}

}  // namespace kavro::transport
