#include "transport/tcp_connect.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

// g++ 12 pairs the sized operator delete of Asio's coroutine frames with the wrong allocation
// function once it inlines them (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace kavro::transport {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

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
