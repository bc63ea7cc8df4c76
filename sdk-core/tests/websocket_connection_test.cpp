#include "transport/websocket_connection.h"

#include "fake_gateway.h"
#include "kavro/classify.h"
#include "logging/log.h"
#include "transport/waiting_call_registry.h"
#include "util/spin.h"
#include "util/url.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kavro::testing::FakeGateway;
using kavro::testing::FakeGatewayEnvironment;
using kavro::transport::PongMissed;
using kavro::transport::Shutdown;
using kavro::transport::Text;
using kavro::transport::TransportMessage;
using kavro::transport::WebSocketConnection;
using Json = nlohmann::json;

namespace {

FakeGateway& gateway() {
  return FakeGatewayEnvironment::gateway();
}

std::string describe(const TransportMessage& m) {
  if (auto* text = std::get_if<Text>(&m)) return "Text(" + text->text + ")";
  return std::holds_alternative<PongMissed>(m) ? "PongMissed" : "Shutdown";
}

// A connection with a channel sink, and the receiving end of that channel.
struct Connected {
  Connected(std::shared_ptr<WebSocketConnection> c, kavro::Receiver<TransportMessage> m)
      : connection(std::move(c)), messages(std::move(m)) {}
  Connected(Connected&&) = default;

  std::shared_ptr<WebSocketConnection> connection;
  kavro::Receiver<TransportMessage> messages;

  // Every message until the channel is disconnected (both the reader and the ping schedule ended).
  std::vector<std::string> drain(std::chrono::milliseconds bound = 10s) {
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      auto m = messages.recv_for(deadline - std::chrono::steady_clock::now());
      if (!m) {
        if (m.error() == kavro::RecvError::Timeout) ADD_FAILURE() << "transport channel still open";
        return out;
      }
      out.push_back(describe(*m));
    }
  }

  std::string next(std::chrono::milliseconds bound = 5s) {
    auto m = messages.recv_for(bound);
    return m ? describe(*m) : std::string("nothing");
  }

  ~Connected() {
    if (!connection) return;
    kavro::transport::websocket_shutdown(*connection);
    EXPECT_TRUE(connection->wait_finished(10s)) << "I/O thread still running";
  }
};

std::expected<Connected, kavro::GeneralError> connect(const std::string& url,
                                                      std::uint64_t pong_interval_s = 30,
                                                      std::int64_t missed_count = 2) {
  auto [tx, rx] = kavro::make_channel<TransportMessage>();
  auto connection =
      kavro::transport::websocket_connect(url, std::nullopt, std::move(tx), pong_interval_s, missed_count);
  if (!connection) return std::unexpected(connection.error());
  return Connected{std::move(*connection), std::move(rx)};
}

class WebSocketConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gateway().reset());
    gateway().trust_test_ca();
    ASSERT_TRUE(gateway().configure({{"nonce", {{"mode", "omit"}}}}));
  }
};

constexpr std::string_view kRequest = R"({"_oprn":"GetXBFTXOrd","_requestID":"5"}{"sett":"123"})";

TEST_F(WebSocketConnectionTest, ConnectsOverWsAndWssAndMovesTexts) {
  for (const auto& url : {gateway().ws_url(), gateway().wss_url()}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(gateway().reset());
    ASSERT_TRUE(gateway().configure({{"nonce", {{"mode", "omit"}}}}));
    kavro::log::ScopedCapture capture;
    auto c = connect(url);
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_TRUE(capture.sink().contains("Successfully connected to WebSocket: " + url,
                                        "sdk_core::transport::websocket_connection"));
    EXPECT_EQ(capture.sink().contains("Connecting without TLS"), url.starts_with("ws:"));

    ASSERT_TRUE(kavro::transport::websocket_send(*c->connection, kRequest));
    auto frames = gateway().wait_frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, kRequest);
    EXPECT_FALSE(frames[0].binary);
    const std::string reply = c->next();
    EXPECT_TRUE(reply.starts_with("Text({") && reply.find(R"("_requestID":"5")") != std::string::npos)
        << reply;

    kavro::transport::websocket_shutdown(*c->connection);
    EXPECT_EQ(c->drain(), std::vector<std::string>{"Shutdown"});
    auto closed = gateway().wait_closed();
    EXPECT_TRUE(closed["close_rcvd"].is_object()) << closed.dump();
  }
}

TEST_F(WebSocketConnectionTest, RefusesUnusableUrls) {
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1/", "URL error: URL scheme not supported"},
      {"127.0.0.1:80", "URL error: relative URL without a base"},
      {"ws://:80/x", "URL error: empty host"},
      {"wss://localhost:99999/", "URL error: invalid port number"},
      {"wss://exa mple.com/", "URL error: invalid domain character"},
      {"mailto:a@b", "URL error: URL scheme not supported"},
      {gateway().ws_url("/no-such-path"), "HTTP error: 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto connected = connect(c.url);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().display(), c.error);
  }
}

// The SDK object checks its URL with the same parser that opens it: what passes there opens here,
// also written without "//" or with an upper-case scheme.
TEST_F(WebSocketConnectionTest, OpensTheUrlFormsTheSdkAccepts) {
  const std::string url = gateway().wss_url();
  ASSERT_TRUE(url.starts_with("wss://"));
  for (const std::string& form : {"wss:" + url.substr(6), "WSS:/" + url.substr(5)}) {
    SCOPED_TRACE(form);
    ASSERT_TRUE(kavro::util::parse_url(form));
    auto connected = connect(form);
    ASSERT_TRUE(connected) << connected.error().display();
  }
}

TEST_F(WebSocketConnectionTest, FollowsRedirectsUpToTheLimit) {
  struct Case {
    std::string path;
    std::string error;  // empty: connects
    std::size_t handshakes;
  };
  const std::string to_ws = "/redirect-to?location=" + gateway().ws_url();  // ws URL: no escaping needed here
  const std::vector<Case> cases = {
      {"/redirect/254", "", 255},
      {"/redirect/255", "HTTP error: 302 Found", 255},
      {"/redirect-no-location", "HTTP error: 302 Found", 1},
      {to_ws, "URL error: redirect from wss to ws refused", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(gateway().reset());
    auto connected = connect(gateway().wss_url(c.path));
    if (c.error.empty()) {
      EXPECT_TRUE(connected) << connected.error().display();
    } else {
      ASSERT_FALSE(connected);
      EXPECT_EQ(connected.error().display(), c.error);
    }
    EXPECT_EQ(gateway().handshakes().size(), c.handshakes);
  }
  // ws to wss is an upgrade and is followed.
  ASSERT_TRUE(gateway().reset());
  auto upgraded = connect(gateway().ws_url("/redirect-to?location=" + gateway().wss_url()));
  EXPECT_TRUE(upgraded) << upgraded.error().display();
}

// A gateway whose certificate names another host, made from a CA of its own.
std::string make_other_host_pki() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kavro-other-host-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string script = R"(
import datetime as dt, sys
sys.path.insert(0, sys.argv[1] + "/testing")
import certs
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.x509.oid import NameOID
out = sys.argv[2]
ca, ca_key = certs.make_ca()
key = certs.new_rsa_key()
now = certs._now()
cert = (certs._issued(ca, ca_key, x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "other.example")]),
                      key.public_key(), x509.random_serial_number(), now - dt.timedelta(days=1),
                      now + dt.timedelta(days=2))
        .add_extension(x509.SubjectAlternativeName([x509.DNSName("other.example")]), critical=False)
        .sign(ca_key, hashes.SHA256()))
from pathlib import Path
certs._write_cert(Path(out) / "ca.crt", ca)
certs._write_key(Path(out) / "ca.key", ca_key)
certs._write_cert(Path(out) / "server.crt", cert)
certs._write_key(Path(out) / "server.key", key)
)";
  const auto script_path = dir / "make.py";
  std::ofstream(script_path) << script;
  const std::string command =
      "python3 " + script_path.string() + " " + std::string(KAVRO_SOURCE_DIR) + " " + dir.string();
  if (std::system(command.c_str()) != 0) return {};
  return dir.string();
}

TEST_F(WebSocketConnectionTest, RefusesAWrongHostNameAndAnUntrustedCaAndSaysWhich) {
  const std::string dir = make_other_host_pki();
  ASSERT_FALSE(dir.empty()) << "could not make the other certificates";

  // The usual gateway, checked against a CA that did not issue its certificate.
  ::setenv("SSL_CERT_FILE", (dir + "/ca.crt").c_str(), 1);
  auto untrusted = connect(gateway().wss_url());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().display(),
            "TLS error: certificate verify failed: unable to get local issuer certificate");

  // A gateway whose certificate is trusted but names another host.
  FakeGateway::Options options;
  options.cert_dir = dir;
  auto other = FakeGateway::start(options);
  ASSERT_TRUE(other) << other.error();
  auto mismatch = connect((*other)->wss_url());
  (*other)->stop();
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), "TLS error: certificate verify failed: hostname mismatch");

  gateway().trust_test_ca();
  std::filesystem::remove_all(dir);
}

// The trust file (SSL_CERT_FILE) is read through a descriptor that is close-on-exec from its open:
// a process that another thread starts meanwhile does not keep it. A FIFO in its place holds the
// read open until the test has looked at the descriptor and written the test CA into it.
TEST_F(WebSocketConnectionTest, ReadsTheTrustFileThroughACloseOnExecDescriptor) {
  const auto fifo =
      std::filesystem::path(::testing::TempDir()) / ("trust_fifo_" + std::to_string(::getpid()));
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("SSL_CERT_FILE", fifo.c_str(), 1);
  std::optional<std::expected<Connected, kavro::GeneralError>> connected;
  std::thread connecting([&] { connected.emplace(connect(gateway().wss_url())); });

  // A FIFO opens for writing once a reader waits in its open.
  int writer = -1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_GE(writer, 0) << "the trust file was not opened";
  if (writer < 0) writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never waits; ends a late read
  int reader = -1;
  while (reader < 0 && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      std::error_code ec;
      if (fd != writer && std::filesystem::read_symlink(entry.path(), ec) == fifo &&
          (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
        reader = fd;
    }
    if (reader < 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(reader, 0) << "no descriptor reads the trust file";
  if (reader >= 0) {
    EXPECT_NE(::fcntl(reader, F_GETFD) & FD_CLOEXEC, 0);
  }

  std::ifstream ca(gateway().ca_file(), std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>());
  EXPECT_EQ(::write(writer, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
  ::close(writer);
  connecting.join();
  gateway().trust_test_ca();
  std::filesystem::remove(fifo);
  // The CA read from it is trusted, as from a regular file.
  ASSERT_TRUE(*connected) << connected->error().display();
}

TEST_F(WebSocketConnectionTest, BinaryMessagesArriveAsTextWithReplacementCharacters) {
  auto c = connect(gateway().wss_url());
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE(gateway().push_bytes("ok \xff\xfe|\xe2\x82|\xed\xa0\x80|\xf0\x9f\x98\x80", true));
  EXPECT_EQ(c->next(),
            "Text(ok "
            "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xF0\x9F\x98\x80)");
  ASSERT_TRUE(gateway().push_text("plain text"));
  EXPECT_EQ(c->next(), "Text(plain text)");
}

TEST_F(WebSocketConnectionTest, EveryWayTheReaderEndsHandsOnOneShutdown) {
  struct Case {
    std::string name;
    std::function<bool()> end;
  };
  const std::vector<Case> cases = {
      {"close frame", [] { return gateway().close("clean", 1000, "bye"); }},
      {"close frame without status", [] { return gateway().close("clean", std::nullopt); }},
      {"reset", [] { return gateway().close("reset"); }},
      {"end of stream", [] { return gateway().close("eof"); }},
      {"text frame with invalid UTF-8", [] { return gateway().push_bytes("bad \xff", false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gateway().reset());
    ASSERT_TRUE(gateway().configure({{"nonce", {{"mode", "omit"}}}}));
    auto connected = connect(gateway().wss_url());
    ASSERT_TRUE(connected) << connected.error().display();
    ASSERT_TRUE(c.end());
    EXPECT_EQ(connected->next(), "Shutdown");
    kavro::transport::websocket_shutdown(*connected->connection);
    // The ping schedule ends at its first turn; nothing else comes, and the channel closes.
    EXPECT_EQ(connected->drain(), std::vector<std::string>{});
    // A send on the ended connection fails at once.
    auto late = kavro::transport::websocket_send(*connected->connection, "late");
    EXPECT_FALSE(late);
  }
}

TEST_F(WebSocketConnectionTest, SilentPeerGivesTwoPongMissedThenShutdown) {
  ASSERT_TRUE(gateway().configure({{"answer_pings", false}}));
  const auto start = std::chrono::steady_clock::now();
  auto c = connect(gateway().wss_url(), 1, 2);
  ASSERT_TRUE(c) << c.error().display();
  // The schedule began before the connect returned: its bound counts from there, not from the
  // handshake, whose time is the machine's.
  const auto connected = std::chrono::steady_clock::now();
  EXPECT_EQ(c->next(6s), "PongMissed");
  EXPECT_EQ(c->next(3s), "PongMissed");
  EXPECT_EQ(c->next(3s), "Shutdown");
  const auto end = std::chrono::steady_clock::now();
  // First ping 2 s after connect, then two silent intervals of 1 s.
  EXPECT_GE(end - start, 3500ms);
  EXPECT_LE(end - connected, 6s);
  EXPECT_GE(gateway().wait_pings(2)["pings"].size(), 2u);
}

TEST_F(WebSocketConnectionTest, PongIntervalExtremes) {
  ASSERT_TRUE(gateway().configure({{"answer_pings", false}}));
  // 0 counts as 1 s: the first silent interval ends about 3 s after connect.
  auto zero = connect(gateway().wss_url(), 0, 0);
  ASSERT_TRUE(zero) << zero.error().display();
  EXPECT_EQ(zero->next(5s), "PongMissed");
  // The largest interval neither overflows nor keeps the schedule from stopping at its first turn.
  auto huge = connect(gateway().wss_url(), std::numeric_limits<std::uint64_t>::max(), 2);
  ASSERT_TRUE(huge) << huge.error().display();
  kavro::transport::websocket_shutdown(*huge->connection);
  EXPECT_EQ(huge->drain(), std::vector<std::string>{"Shutdown"});
}

TEST_F(WebSocketConnectionTest, AnsweredPingsKeepTheConnectionQuiet) {
  auto c = connect(gateway().wss_url(), 1, 2);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_FALSE(gateway().wait_pings(3, "pings", std::nullopt, 8s).is_null());
  EXPECT_EQ(c->next(500ms), "nothing");
}

// A sink that routes on the I/O thread, the way the incoming-message handler can: replies to the
// registry, and on Shutdown every waiting call is told the connection closed.
class RoutingSink final : public kavro::transport::TransportSink {
 public:
  explicit RoutingSink(std::shared_ptr<kavro::transport::WaitingCallRegistry> registry)
      : registry_(std::move(registry)) {}
  bool deliver(TransportMessage message) override {
    if (auto* text = std::get_if<Text>(&message)) {
      auto classified = kavro::classify_incoming_message(text->text);
      if (classified && classified->kind == kavro::IncomingMessage::Kind::Response)
        (void)registry_->resolve_call(classified->request_id,
                                      kavro::transport::ReplyBody(std::move(classified->body_text)));
    } else if (std::holds_alternative<Shutdown>(message)) {
      registry_->cancel_outstanding_calls();
    }
    return true;
  }

 private:
  std::shared_ptr<kavro::transport::WaitingCallRegistry> registry_;
};

TEST_F(WebSocketConnectionTest, AnAbruptResetEndsAWaitingCallWithConnectionClosed) {
  auto registry = std::make_shared<kavro::transport::WaitingCallRegistry>();
  auto connection = kavro::transport::websocket_connect(gateway().wss_url(), std::nullopt,
                                                        std::make_shared<RoutingSink>(registry), 30, 2);
  ASSERT_TRUE(connection) << connection.error().display();

  // A call that is answered.
  auto answered = registry->register_call("1");
  ASSERT_TRUE(
      kavro::transport::websocket_send(**connection, R"({"_oprn":"GetXBFTXOrd","_requestID":"1"}{})"));
  auto reply = kavro::transport::wait_reply(answered, 5s);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(std::move(*reply).take_json()["TASystem"]["oprn"], "GetXBFTXOrd");

  // A call whose reply never comes: the gateway resets the TCP connection instead.
  ASSERT_TRUE(gateway().reply("GetXBFTXOrd", {{"withhold", true}, {"then", "reset"}}, 1));
  auto pending = registry->register_call("2");
  ASSERT_TRUE(
      kavro::transport::websocket_send(**connection, R"({"_oprn":"GetXBFTXOrd","_requestID":"2"}{})"));
  const auto sent = std::chrono::steady_clock::now();
  auto lost = kavro::transport::wait_reply(pending, 5s);
  const auto waited = std::chrono::steady_clock::now() - sent;
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().display(), "Unable to make method calls because underlying connection is closed");
  EXPECT_LT(waited, 1s);
  EXPECT_EQ(registry->outstanding(), 0u);

  kavro::transport::websocket_shutdown(**connection);
  EXPECT_TRUE((*connection)->wait_finished(10s));
}

// CPU time used so far by the process's threads of one name (utime + stime of /proc).
std::chrono::milliseconds thread_cpu(std::string_view name) {
  std::chrono::milliseconds total{0};
  const long ticks_per_s = ::sysconf(_SC_CLK_TCK);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string thread;
    std::getline(comm, thread);
    if (thread != name) continue;
    std::ifstream stat_file(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    total += std::chrono::milliseconds((utime + stime) * 1000 / ticks_per_s);
  }
  return total;
}

// After its work the I/O thread polls only for a moment, then sleeps: a connection that has
// nothing to do costs no CPU.
TEST_F(WebSocketConnectionTest, TheIoThreadOfAnIdleConnectionSleeps) {
  // Watching allowed whatever the machine, so that the thread polls after its work.
  kavro::util::set_spin_allowed_for_testing(true);
  auto c = connect(gateway().wss_url());
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE(kavro::transport::websocket_send(*c->connection, kRequest));
  ASSERT_NE(c->next(), "nothing");
  const auto before = thread_cpu("kavro-io");
  std::this_thread::sleep_for(600ms);
  EXPECT_LT(thread_cpu("kavro-io") - before, 200ms);
  kavro::util::set_spin_allowed_for_testing(std::nullopt);
}

// Senders on many threads, the peer resetting and a local shutdown, all at once: every send
// returns, nothing hangs, and the I/O thread ends.
TEST_F(WebSocketConnectionTest, SendsRaceWithShutdownAndReset) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(gateway().reset());
    ASSERT_TRUE(gateway().configure({{"nonce", {{"mode", "omit"}}}}));
    auto c = connect(gateway().wss_url(), 1, 2);
    ASSERT_TRUE(c) << c.error().display();
    constexpr int kSenders = 6;
    std::barrier sync(kSenders + 1);
    std::atomic<int> returned{0};
    {
      std::vector<std::jthread> senders;
      for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
          sync.arrive_and_wait();
          for (int i = 0; i < 50; ++i) {
            const std::string text = R"({"_oprn":"Q","_requestID":")" + std::to_string(s * 100 + i) +
                                     R"("}{"pad":"xxxxxxxxxxxxxxxx"})";
            (void)kavro::transport::websocket_send(*c->connection, text);
          }
          ++returned;
        });
      }
      sync.arrive_and_wait();
      if (round == 1) (void)gateway().close("reset");
      kavro::transport::websocket_shutdown(*c->connection);
      kavro::transport::websocket_shutdown(*c->connection);  // idempotent
    }
    EXPECT_EQ(returned, kSenders);
    auto rest = c->drain();
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "Shutdown"), 1);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string name;
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"valid", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray continuation bytes", "\x80\x80", r + r},
      {"truncated sequence then ASCII",
       "\xE2\x82"
       "a",
       r + "a"},
      {"truncated at the end", "a\xF0\x9F\x98", "a" + r},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead bytes", "\xFE\xFF", r + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kavro::util::utf8_lossy(c.in), c.out);
  }
}

// A peer that completes the WebSocket handshake and then never reads: a large send fills the
// socket buffers and stalls. A waited send and a posted frame (whose caller waits only for an
// answer) both fail within the send limit, by themselves. Either way the connection fails, so the
// reader hands on Shutdown (the bytes of the frame can never go out later).
TEST(WebSocketSend, APeerThatStopsReadingFailsTheSendAndTheConnectionWithinTheLimit) {
  namespace net = boost::asio;
  namespace websocket = boost::beast::websocket;
  using tcp = net::ip::tcp;
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    // Sends the frame as the case does; false when the send was reported failed.
    std::function<bool(kavro::transport::WebSocketConnection&, const std::string&)> send;
  };
  const Case cases[] = {
      {"send waits for its write",
       [](auto& connection, const std::string& text) {
         return kavro::transport::websocket_send(connection, text).has_value();
       }},
      {"posted frame, its caller waiting for an answer",
       [](auto& connection, const std::string& text) {
         auto failure = std::make_shared<std::promise<kavro::GeneralError>>();
         auto failed = failure->get_future();
         auto posted = kavro::transport::websocket_queue(
             connection, text,
             [failure](kavro::GeneralError error) { failure->set_value(std::move(error)); });
         if (!posted) return false;
         if (failed.wait_for(5s) != std::future_status::ready) return true;
         EXPECT_EQ(failed.get().display(), "WebSocket send failed: send timed out");
         EXPECT_FALSE(posted->written());
         return false;
       }},
  };
  kavro::transport::set_send_timeout_for_testing(700ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context ioc;
    tcp::acceptor acceptor(ioc);
    acceptor.open(tcp::v4());
    acceptor.set_option(net::socket_base::receive_buffer_size(4096));
    acceptor.bind({net::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    const auto port = acceptor.local_endpoint().port();
    std::promise<void> release;
    std::jthread peer([&, released = release.get_future()]() mutable {
      std::optional<tcp::socket> socket;
      acceptor.async_accept([&](boost::system::error_code ec, tcp::socket s) {
        if (!ec) socket.emplace(std::move(s));
      });
      ioc.run_for(10s);
      if (!socket) return;
      websocket::stream<tcp::socket> ws(std::move(*socket));
      boost::system::error_code ec;
      ws.accept(ec);
      released.wait_for(20s);  // reads nothing until the test is done
    });

    [&] {
      auto connected = connect("ws://127.0.0.1:" + std::to_string(port) + "/LUMO/QRVDWS");
      ASSERT_TRUE(connected) << connected.error().display();
      const std::string big(32 << 20, 'x');
      const auto start = Clock::now();
      EXPECT_FALSE(c.send(*connected->connection, big));
      const auto waited = Clock::now() - start;
      EXPECT_GE(waited, 650ms);
      EXPECT_LT(waited, 5s);
      EXPECT_EQ(connected->next(5s), "Shutdown");
      EXPECT_FALSE(kavro::transport::websocket_send(*connected->connection, "later"));
    }();
    release.set_value();
  }
  kavro::transport::set_send_timeout_for_testing(0ms);
}

}  // namespace
