// The fake gateway seen from a raw Boost.Beast WebSocket client over OpenSSL that trusts only
// OpenSSL's default verify paths (so the test CA only through SSL_CERT_FILE) and checks the host
// name: the same trust set-up as the SDK's connection.

#include <fake_gateway.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <scoped_env.h>
#include <sys/socket.h>
#include <sys/time.h>

// Under the sanitizers GCC 12 warns inside Boost: -Wmaybe-uninitialized on a boost::optional in
// Beast's HTTP parser (a false positive) and -Wtsan on the fences of Asio's executor.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#pragma GCC diagnostic pop
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using json = nlohmann::json;
using kavro::testing::FakeGateway;
using kavro::testing::FakeGatewayEnvironment;

using kavro::testing::ScopedEnv;

// A blocking TLS WebSocket client; every socket read and write gives up after 5 seconds.
struct TlsClient {
  net::io_context ioc;
  ssl::context ctx{ssl::context::tls_client};
  websocket::stream<ssl::stream<net::ip::tcp::socket>> ws{ioc, ctx};

  // Connects to host:port and runs the TLS and WebSocket handshakes; the first error, or none.
  beast::error_code connect(const std::string& host, std::uint16_t port, const std::string& verify_name,
                            const std::string& path = "/LUMO/QRVDWS") {
    beast::error_code ec;
    ctx.set_default_verify_paths(ec);
    if (ec) return ec;
    // The stream's SSL object exists already, so the verify mode is set on it, not on the context.
    ws.next_layer().set_verify_mode(ssl::verify_peer);
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), verify_name.c_str());
    ws.next_layer().set_verify_callback(ssl::host_name_verification(verify_name));
    net::ip::tcp::resolver resolver(ioc);
    auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return ec;
    net::connect(beast::get_lowest_layer(ws), endpoints, ec);
    if (ec) return ec;
    const timeval limit{5, 0};
    const int fd = beast::get_lowest_layer(ws).native_handle();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ws.next_layer().handshake(ssl::stream_base::client, ec);
    if (ec) return ec;
    ws.handshake(host + ":" + std::to_string(port), path, ec);
    return ec;
  }

  std::string read_text() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(ws.got_text());
    return beast::buffers_to_string(buffer.data());
  }
};

// The header and body of a gateway message: the stream stops right after the header's "}".
std::pair<json, json> split(const std::string& text) {
  std::istringstream in(text);
  json header;
  in >> header;
  return {header, json::parse(text.substr(static_cast<std::size_t>(in.tellg())))};
}

class FakeGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gw.reset());
    gw.trust_test_ca();
  }
  FakeGateway& gw = FakeGatewayEnvironment::gateway();
};

TEST_F(FakeGatewayTest, TlsClientTrustingTestCaGetsNonceReplyAndItsFrameBack) {
  ASSERT_TRUE(gw.reply("GetXBFTXOrd", {{"status", {{"code", 7}, {"cause", "nope"}}}}, 1));
  TlsClient client;
  ASSERT_FALSE(client.connect("localhost", gw.wss_port(), "localhost")) << "handshake";

  auto [nonce_header, nonce_body] = split(client.read_text());
  EXPECT_EQ(nonce_header["_t"], "SYS.TAPassport");
  EXPECT_FALSE(nonce_header.contains("U"));
  const json connections = gw.connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(nonce_body["TAPassport"]["nonce"], connections[0]["nonces"][0]);
  EXPECT_EQ(nonce_body["TAPassport"]["to"], 30);

  const std::string sent =
      R"({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":"5"}{"comp":"6460","x":"\u00e9"})";
  client.ws.text(true);
  client.ws.write(net::buffer(sent));
  auto [header, body] = split(client.read_text());
  EXPECT_EQ(header["_requestID"], "5");
  EXPECT_EQ(body["TAStatus"]["code"], 7);
  EXPECT_EQ(body["TAStatus"]["cause"], "nope");
  EXPECT_EQ(body["TASystem"]["oprn"], "GetXBFTXOrd");

  const auto frames = gw.wait_frames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, sent);
  EXPECT_EQ(frames[0].oprn, "GetXBFTXOrd");
  EXPECT_EQ(frames[0].request_id, "5");
  EXPECT_EQ(frames[0].params, json::parse(R"({"comp":"6460","x":"é"})"));
  EXPECT_FALSE(frames[0].binary);

  client.ws.close(websocket::close_code::normal);
  EXPECT_EQ(gw.wait_closed()["close_rcvd"]["code"], 1000);
}

TEST_F(FakeGatewayTest, ClientIsRefusedWithoutTrustOrWithAnotherHostName) {
  struct Case {
    const char* name;
    bool trust_test_ca;
    const char* verify_name;
  };
  for (const Case& c :
       {Case{"no test CA", false, "localhost"}, Case{"other host name", true, "gateway.example.com"}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("SSL_CERT_FILE", c.trust_test_ca ? gw.ca_file().c_str() : nullptr);
    TlsClient client;
    const beast::error_code ec = client.connect("localhost", gw.wss_port(), c.verify_name);
    ASSERT_TRUE(ec);
    EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(ec.value())), SSL_R_CERTIFICATE_VERIFY_FAILED)
        << ec.message();
  }
  EXPECT_EQ(gw.connections().size(), 0u);
}

TEST_F(FakeGatewayTest, PushesAndClosesFromControlReachTheClient) {
  TlsClient client;
  ASSERT_FALSE(client.connect("localhost", gw.wss_port(), "localhost"));
  client.read_text();  // the nonce

  const std::string raw("\xff\x00{", 3);
  ASSERT_TRUE(gw.push_bytes(raw, /*binary=*/true));
  beast::flat_buffer buffer;
  client.ws.read(buffer);
  EXPECT_TRUE(client.ws.got_binary());
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), raw);

  ASSERT_TRUE(gw.push_nonce({{"nonce", "n2"}, {"to", nullptr}}).has_value());
  EXPECT_EQ(split(client.read_text()).second, json::parse(R"({"TAPassport":{"nonce":"n2"}})"));

  ASSERT_TRUE(gw.close("clean", 4002, "bye"));
  buffer.clear();
  beast::error_code ec;
  client.ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(client.ws.reason().code, 4002);
  EXPECT_EQ(std::string(client.ws.reason().reason.c_str()), "bye");
  EXPECT_FALSE(gw.wait_closed()["open"].get<bool>());
}

}  // namespace
