// Round-trip latency of one send-and-wait method call against a minimal TLS WebSocket responder on
// loopback that answers every frame at once with a reply carrying its `_requestID`.
//
//   BM_RawBeastFloor   a synchronous Boost.Beast client: write the frame, read the reply (the floor)
//   BM_LibraryCall     the library's call_method through the connector, its connection threads and
//                      the incoming-message handler
//   BM_LibraryCallSplit the same steps taken apart: send_p50 is the send (id, frame, registration,
//                      hand-over to the connection's I/O thread until the write is done), wait_p50
//                      the wait that follows until the handler has delivered the reply
//
// Each runs 10,000 calls (after a warm-up) and reports the median and the 99th percentile of the
// per-call latency as counters p50_us and p99_us. The responder's certificate comes from a test CA
// made here and trusted through SSL_CERT_FILE, so both clients verify the peer as the SDK does.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavro/methods/mod.h"
#include "kavro/ws_connector.h"

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10'000;
constexpr int kWarmUp = 500;

// ---- certificates -----------------------------------------------------------------------------

struct Pki {
  EVP_PKEY* ca_key = nullptr;
  X509* ca = nullptr;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string ca_file;
};

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), is_ca ? 1 : 2);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : X509_get_subject_name(x));
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (is_ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    add(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  X509_sign(x, issuer_key, EVP_sha256());
  return x;
}

const Pki& pki() {
  static const Pki made = [] {
    Pki p;
    p.ca_key = EVP_EC_gen("P-256");
    p.ca = make_cert(p.ca_key, "Bench CA", nullptr, p.ca_key, true);
    p.key = EVP_EC_gen("P-256");
    p.cert = make_cert(p.key, "localhost", p.ca, p.ca_key, false);
    p.ca_file = (std::filesystem::temp_directory_path() / ("kavro_bench_ca_" + std::to_string(::getpid()) + ".pem"))
                    .string();
    FILE* f = std::fopen(p.ca_file.c_str(), "w");
    PEM_write_X509(f, p.ca);
    std::fclose(f);
    ::setenv("SSL_CERT_FILE", p.ca_file.c_str(), 1);
    return p;
  }();
  return made;
}

// ---- the responder ----------------------------------------------------------------------------

// Accepts connections on 127.0.0.1 and answers every text frame with a success reply carrying the
// frame's `_requestID`. One thread per connection; ends with the process.
class Responder {
 public:
  Responder() : ssl_(ssl::context::tls_server) {
    SSL_CTX_use_certificate(ssl_.native_handle(), pki().cert);
    SSL_CTX_use_PrivateKey(ssl_.native_handle(), pki().key);
    acceptor_.open(tcp::v4());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    std::thread([this] { accept_loop(); }).detach();
  }
  unsigned short port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::thread([this, s = std::move(socket)]() mutable { serve(std::move(s)); }).detach();
    }
  }

  void serve(tcp::socket socket) {
    socket.set_option(tcp::no_delay(true));
    websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), ssl_);
    beast::error_code ec;
    ws.next_layer().handshake(ssl::stream_base::server, ec);
    if (ec) return;
    ws.accept(ec);
    if (ec) return;
    ws.text(true);
    beast::flat_buffer buffer;
    std::string reply;
    for (;;) {
      ws.read(buffer, ec);
      if (ec) return;
      std::string_view frame(static_cast<const char*>(buffer.data().data()), buffer.size());
      std::string_view id;
      if (auto at = frame.find("\"_requestID\":\""); at != std::string_view::npos) {
        auto start = at + 14;
        id = frame.substr(start, frame.find('"', start) - start);
      }
      reply.assign(R"({"_oprn":"GetXBFTXOrd","_requestID":")");
      reply.append(id);
      reply.append(R"(","Z":0,"_code":0,"_mesg":"","_time":"t"})"
                   R"({"TASystem":{"oprn":"GetXBFTXOrd"},"TAStatus":{"code":0,"count":1,"date":"d","time":"t"}})");
      buffer.consume(buffer.size());
      ws.write(net::buffer(reply), ec);
      if (ec) return;
    }
  }

  net::io_context io_;
  ssl::context ssl_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
};

Responder& responder() {
  static Responder* r = new Responder;  // lives for the process; its threads are detached
  return *r;
}

// ---- measurement ------------------------------------------------------------------------------

double percentile_us(std::vector<double>& samples_us, double p) {
  std::sort(samples_us.begin(), samples_us.end());
  return samples_us[static_cast<std::size_t>(p * static_cast<double>(samples_us.size() - 1))];
}

template <typename Call>
void measure(benchmark::State& state, Call&& call) {
  for (int i = 0; i < kWarmUp; ++i) call();
  std::vector<double> samples_us;
  samples_us.reserve(kCalls);
  for (auto _ : state) {
    const auto start = Clock::now();
    call();
    const auto end = Clock::now();
    samples_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["p50_us"] = percentile_us(samples_us, 0.50);
  state.counters["p99_us"] = percentile_us(samples_us, 0.99);
}

// A query's parameter object, as the catalogue writes one.
const kavro::util::Json& query_params() {
  static const auto params = *kavro::util::parse_json(
      R"({"_json":1,"clerk":"32800","comp":"6460","date":"20250102","domn":"1","sbdm":"0","sett":"1234567"})");
  return params;
}

constexpr kavro::methods::RequestType kQuery{"GetXBFTXOrd", "ICPXBF"};

void BM_RawBeastFloor(benchmark::State& state) {
  pki();
  const auto port = responder().port();
  net::io_context io;
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(ssl::verify_peer);
  websocket::stream<ssl::stream<tcp::socket>> ws(io, ctx);
  SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
  ws.next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
  tcp::resolver resolver(io);
  net::connect(beast::get_lowest_layer(ws), resolver.resolve("localhost", std::to_string(port)));
  beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
  ws.next_layer().handshake(ssl::stream_base::client);
  ws.handshake("localhost", "/");
  ws.text(true);
  const std::string params = kavro::util::dump_json(query_params());
  std::uint32_t id = 0;
  beast::flat_buffer buffer;
  measure(state, [&] {
    std::string frame = R"({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":")" + std::to_string(id++) + "\"}";
    frame += params;
    ws.write(net::buffer(frame));
    ws.read(buffer);
    buffer.consume(buffer.size());
  });
  ws.close(websocket::close_code::normal);
}

void BM_LibraryCall(benchmark::State& state) {
  pki();
  const auto port = responder().port();
  auto [callback_tx, callback_rx] = kavro::make_channel<kavro::CallbackMessage>();
  auto [event_tx, event_rx] = kavro::make_channel<kavro::kavro_sdk::SdkEvent>();
  auto connector = kavro::ws_connector_new("wss://localhost:" + std::to_string(port) + "/", std::nullopt,
                                           kavro::kSdkCallTimeout, callback_tx, event_tx);
  if (auto connected = kavro::ws_connect(*connector); !connected) {
    state.SkipWithError(connected.error().display().c_str());
    return;
  }
  std::mutex connector_mutex;
  measure(state, [&] {
    auto request = kavro::methods::prepare_params(kQuery, query_params(), connector->certificate(), std::nullopt);
    std::lock_guard lock(connector_mutex);
    auto reply = kavro::methods::call_method(*connector, std::move(request));
    if (!reply) std::abort();
  });
  connector.reset();
}

BENCHMARK(BM_RawBeastFloor)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryCall)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);


void BM_LibraryCallSplit(benchmark::State& state) {
  pki();
  const auto port = responder().port();
  auto [callback_tx, callback_rx] = kavro::make_channel<kavro::CallbackMessage>();
  auto [event_tx, event_rx] = kavro::make_channel<kavro::kavro_sdk::SdkEvent>();
  auto connector = kavro::ws_connector_new("wss://localhost:" + std::to_string(port) + "/", std::nullopt,
                                           kavro::kSdkCallTimeout, callback_tx, event_tx);
  if (auto connected = kavro::ws_connect(*connector); !connected) {
    state.SkipWithError(connected.error().display().c_str());
    return;
  }
  std::vector<double> send_us, wait_us;
  send_us.reserve(kCalls);
  wait_us.reserve(kCalls);
  for (auto _ : state) {
    auto request = kavro::methods::prepare_params(kQuery, query_params(), nullptr, std::nullopt);
    auto t0 = Clock::now();
    std::string id = std::to_string(kavro::methods::next_request_id(*connector));
    auto pending = connector->registry().register_call(id);
    auto text = kavro::methods::frame_text(request, id);
    if (!kavro::transport::websocket_send(*connector->connection(), text)) std::abort();
    auto t1 = Clock::now();
    if (!kavro::transport::wait_reply(pending, std::chrono::seconds(5))) std::abort();
    auto t2 = Clock::now();
    send_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    wait_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  state.counters["send_p50"] = percentile_us(send_us, 0.5);
  state.counters["wait_p50"] = percentile_us(wait_us, 0.5);
  connector.reset();
}
BENCHMARK(BM_LibraryCallSplit)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
