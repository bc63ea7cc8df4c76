#include "transport/tcp_connect.h"

#include "transport/https_client.h"
#include "transport/websocket_connection.h"
#include "util/url.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A loopback port held for the test: one that refuses connects (bound, not listening), one that
// accepts them, or one that answers none (its queue of connections is full, so the system drops
// the SYNs of any more).
class Port {
 public:
  enum Kind { Refusing, Accepting, Silent };

  explicit Port(Kind kind) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback port";
      return;
    }
    endpoint_ = tcp::endpoint(net::ip::address_v4::loopback(), ntohs(address.sin_port));
    if (kind == Refusing) return;
    if (::listen(fd_, kind == Silent ? 0 : 16) != 0) ADD_FAILURE() << "listen failed";
    if (kind == Accepting) return;
    // One connection fills a queue of length 0 once its handshake has ended.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pollfd queued{fd_, POLLIN, 0};
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::poll(&queued, 1, 5000) != 1)
      ADD_FAILURE() << "could not fill the queue";
  }
  ~Port() {
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  const tcp::endpoint& endpoint() const { return endpoint_; }

 private:
  int fd_;
  int filler_ = -1;
  tcp::endpoint endpoint_;
};

struct Outcome {
  boost::system::error_code error;
  std::vector<bool> close_on_exec;  // one per attempt: its socket had FD_CLOEXEC from the start
  std::optional<tcp::endpoint> peer;
};

// Runs one connect to `endpoints`, under `limit` if given; `close_after` closes the socket under
// the connect from another handler, as the HTTPS POST does when its time is up.
Outcome run_connect(const std::vector<tcp::endpoint>& endpoints,
                    std::optional<std::chrono::milliseconds> limit,
                    std::optional<std::chrono::milliseconds> close_after) {
  net::io_context ioc;
  const kavro::transport::ForkClosedSockets sockets;  // outlives the stream's socket
  boost::beast::tcp_stream stream(ioc);
  const auto addresses =
      tcp::resolver::results_type::create(endpoints.begin(), endpoints.end(), "host", "port");
  if (limit) stream.expires_after(*limit);
  net::steady_timer closer(ioc);
  if (close_after) {
    closer.expires_after(*close_after);
    closer.async_wait([&](boost::system::error_code ec) {
      boost::system::error_code ignored;
      if (!ec) stream.socket().close(ignored);
    });
  }
  Outcome outcome;
  bool done = false;
  const std::function<void(int)> opened = [&](int fd) {
    outcome.close_on_exec.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  };
  net::co_spawn(ioc, kavro::transport::connect_to_first(stream, addresses, sockets, opened),
                [&](std::exception_ptr, boost::system::error_code ec) {
                  outcome.error = ec;
                  done = true;
                  closer.cancel();
                });
  ioc.run_for(20s);
  EXPECT_TRUE(done) << "the connect did not end";
  boost::system::error_code no_peer;
  if (done && !outcome.error) outcome.peer = stream.socket().remote_endpoint(no_peer);
  return outcome;
}

// The addresses are tried in their order until one accepts, each on a socket that is close-on-exec
// from the start; the connect's outcome is the one Asio's connect to a range gives.
TEST(TcpConnect, TriesTheAddressesInTheirOrderEachOnACloseOnExecSocket) {
  const Port refusing(Port::Refusing), refusing2(Port::Refusing), accepting(Port::Accepting),
      accepting2(Port::Accepting), silent(Port::Silent);
  struct Case {
    const char* name;
    std::vector<tcp::endpoint> endpoints;
    std::optional<std::chrono::milliseconds> limit;
    std::optional<std::chrono::milliseconds> close_after;
    boost::system::error_code error;
    std::size_t attempts;
    std::optional<tcp::endpoint> peer;
  };
  const boost::system::error_code ok;
  const std::vector<Case> cases = {
      {"the first that accepts",
       {refusing.endpoint(), accepting.endpoint(), accepting2.endpoint()},
       {},
       {},
       ok,
       2,
       accepting.endpoint()},
      {"none accepts: the last attempt's error",
       {refusing.endpoint(), refusing2.endpoint()},
       {},
       {},
       net::error::connection_refused,
       2,
       {}},
      {"the time limit covers the whole connect",
       {silent.endpoint(), accepting.endpoint()},
       300ms,
       {},
       boost::beast::error::timeout,
       1,
       {}},
      {"the time limit after a refusal",
       {refusing.endpoint(), silent.endpoint()},
       300ms,
       {},
       boost::beast::error::timeout,
       2,
       {}},
      {"a socket closed under an attempt ends the connect",
       {silent.endpoint(), accepting.endpoint()},
       {},
       100ms,
       net::error::operation_aborted,
       1,
       {}},
      {"no addresses", {}, {}, {}, net::error::not_found, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_connect(c.endpoints, c.limit, c.close_after);
    EXPECT_EQ(outcome.error, c.error) << outcome.error.message();
    EXPECT_EQ(outcome.close_on_exec, std::vector<bool>(c.attempts, true));
    EXPECT_EQ(outcome.peer, c.peer);
  }
}

// What the connection and the HTTPS POST say of a connect the peer refused.
TEST(TcpConnect, TheCallersSayWhatTheConnectMet) {
  const Port refusing(Port::Refusing);
  const std::string port = std::to_string(refusing.endpoint().port());

  auto [tx, rx] = kavro::make_channel<kavro::transport::TransportMessage>();
  auto connection =
      kavro::transport::websocket_connect("ws://127.0.0.1:" + port + "/", std::nullopt, std::move(tx), 30, 2);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().display(), "IO error: Connection refused");

  const auto url = kavro::util::parse_url("https://127.0.0.1:" + port + "/token");
  ASSERT_TRUE(url);
  const auto reply = kavro::transport::https_post(*url, "application/json", "{}", 10s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "error connecting to 127.0.0.1:" + port + ": Connection refused");
}

}  // namespace
