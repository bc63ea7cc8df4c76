// Round-trip latency of one send-and-wait method call against a minimal TLS WebSocket responder on
// loopback that answers every frame at once with a reply carrying its `_requestID`.
//
//   BM_RawBeastFloor   a synchronous Boost.Beast client: write the frame, read the reply (the floor)
//   BM_LibraryCall     the library's call_method through the connector, its connection threads and
//                      the incoming-message handler
//   BM_LibraryCallSplit the same steps taken apart: send_p50 is the send (id, frame, registration,
//                      hand-over to the connection's I/O thread until the write is done), wait_p50
//                      the wait that follows until the handler has delivered the reply
//   ...AfterIdle        the floor and the library call again, each call after the caller has spun
//                      for 300 us (not timed): what an idle spell as long as a signature costs the
//                      next call without a thread hand-off (the floor) and with the library's
//                      hand-overs to and from the connection's I/O thread
//
// Each runs 10,000 calls (after a warm-up) and reports the median and the 99th percentile of the
// per-call latency as counters p50_us and p99_us. The responder's certificate comes from a test CA
// made here and trusted through SSL_CERT_FILE, so both clients verify the peer as the SDK does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kavro/methods/method_call.h"
#include "kavro/ws_connector.h"
#include "loopback.h"

namespace {

using namespace kavro::bench;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10'000;
constexpr int kWarmUp = 500;

// Answers every text frame with a success reply carrying the frame's `_requestID`.
Responder& responder() {
  static Responder* r = new Responder([](std::string_view frame, std::string& reply) {
    reply.assign(R"({"_oprn":"GetXBFTXOrd","_requestID":")");
    reply.append(header_text(frame, "_requestID"));
    reply.append(
        R"(","Z":0,"_code":0,"_mesg":"","_time":"t"})"
        R"({"TASystem":{"oprn":"GetXBFTXOrd"},"TAStatus":{"code":0,"count":1,"date":"d","time":"t"}})");
  });  // lives for the process; its threads are detached
  return *r;
}

// The responder's CA, trusted through SSL_CERT_FILE.
void pki() {
  trust_loopback_ca();
}

// ---- measurement ------------------------------------------------------------------------------

double percentile_us(std::vector<double>& samples_us, double p) {
  std::sort(samples_us.begin(), samples_us.end());
  return samples_us[static_cast<std::size_t>(p * static_cast<double>(samples_us.size() - 1))];
}

// Spins the caller's thread for `idle` (a busy wait, as a signature keeps its thread busy).
void spin(std::chrono::microseconds idle) {
  const auto end = Clock::now() + idle;
  while (Clock::now() < end) {
  }
}

template <typename Call>
void measure(benchmark::State& state, Call&& call, std::chrono::microseconds idle = {}) {
  for (int i = 0; i < kWarmUp; ++i) call();
  std::vector<double> samples_us;
  samples_us.reserve(kCalls);
  for (auto _ : state) {
    if (idle.count() > 0) spin(idle);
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

constexpr std::chrono::microseconds kSignatureIdle{300};

void raw_beast_floor(benchmark::State& state, std::chrono::microseconds idle) {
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
  measure(
      state,
      [&] {
        std::string frame =
            R"({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":")" + std::to_string(id++) + "\"}";
        frame += params;
        ws.write(net::buffer(frame));
        ws.read(buffer);
        buffer.consume(buffer.size());
      },
      idle);
  ws.close(websocket::close_code::normal);
}

void BM_RawBeastFloor(benchmark::State& state) {
  raw_beast_floor(state, {});
}
void BM_RawBeastFloorAfterIdle(benchmark::State& state) {
  raw_beast_floor(state, kSignatureIdle);
}

void library_call(benchmark::State& state, std::chrono::microseconds idle) {
  pki();
  const auto port = responder().port();
  auto [callback_tx, callback_rx] = kavro::make_channel<kavro::CallbackMessage>();
  auto [event_tx, event_rx] = kavro::make_channel<kavro::SdkEvent>();
  auto connector = kavro::ws_connector_new("wss://localhost:" + std::to_string(port) + "/", std::nullopt,
                                           kavro::kSdkCallTimeout, callback_tx, event_tx);
  if (auto connected = kavro::ws_connect(*connector); !connected) {
    state.SkipWithError(connected.error().display().c_str());
    return;
  }
  std::mutex connector_mutex;
  measure(
      state,
      [&] {
        auto request =
            kavro::methods::prepare_params(kQuery, query_params(), connector->certificate(), std::nullopt);
        std::lock_guard lock(connector_mutex);
        auto reply = kavro::methods::call_method(*connector, std::move(request));
        if (!reply) std::abort();
      },
      idle);
  connector.reset();
}

void BM_LibraryCall(benchmark::State& state) {
  library_call(state, {});
}
void BM_LibraryCallAfterIdle(benchmark::State& state) {
  library_call(state, kSignatureIdle);
}

BENCHMARK(BM_RawBeastFloor)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryCall)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawBeastFloorAfterIdle)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryCallAfterIdle)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LibraryCallSplit(benchmark::State& state) {
  pki();
  const auto port = responder().port();
  auto [callback_tx, callback_rx] = kavro::make_channel<kavro::CallbackMessage>();
  auto [event_tx, event_rx] = kavro::make_channel<kavro::SdkEvent>();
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
