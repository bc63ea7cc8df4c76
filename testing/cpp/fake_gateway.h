#pragma once
// C++ launcher and control client of the fake gateway process (testing/fake_gateway.py; its module
// doc describes the control protocol and the records that the methods below return).
//
//   // in a test (the first call in the process starts the gateway):
//   auto& gw = kavro::testing::FakeGatewayEnvironment::gateway();
//   gw.reset();
//   gw.trust_test_ca();                        // SSL_CERT_FILE = the test CA
//   gw.reply("GetXBFTXOrd", {{"status", {{"code", 7}}}}, 1);
//   ... connect to gw.wss_url(), send a request ...
//   auto frames = gw.wait_frames(1);           // frames[0].data: the bytes as received
//
// The process is spawned with posix_spawn in its own process group, with a pipe as its standard
// input: it ends when stop() closes that pipe, or by itself when this process ends in any way.
// stop() waits a bounded time and then kills the group. Every wait is bounded.
//
// The helpers report a failed control request as a GoogleTest failure (ADD_FAILURE) and return an
// empty result; call() returns the error instead. Thread-safe: requests are serialised on one
// control connection. Time stamps in the records are CLOCK_MONOTONIC seconds, the clock of
// std::chrono::steady_clock.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kavro::testing {

inline constexpr std::string_view kGatewayPath = "/LUMO/QRVDWS";
inline constexpr std::string_view kTokenPath = "/marketdata/v1.0/kavro/auth/sdk-token";

// One recorded WebSocket message received by the gateway.
struct GatewayFrame {
  int seq = 0;
  int conn = 0;
  double t = 0;  // CLOCK_MONOTONIC seconds
  bool binary = false;
  std::string data;        // the message bytes exactly as received
  nlohmann::json header;   // first JSON value of a text message, or null
  nlohmann::json params;   // second JSON value, or null
  std::string oprn;        // header _oprn ("" when none)
  std::string request_id;  // header _requestID ("" when none)
  std::optional<std::string> verify_error;
};

class FakeGateway {
 public:
  struct Options {
    bool tls = true;       // false: plain ws:// only (no wss, no https, no CA)
    std::string cert_dir;  // empty: the gateway makes its certificates in a temporary directory
    bool verbose = false;  // the gateway's WebSocket library logs to stderr
    std::chrono::milliseconds start_timeout{30'000};
  };
  using Millis = std::chrono::milliseconds;

  // Spawns `python3 <source>/testing/fake_gateway.py` and reads its ports; the error says why not.
  static std::expected<std::unique_ptr<FakeGateway>, std::string> start(const Options& options);
  static std::expected<std::unique_ptr<FakeGateway>, std::string> start() { return start(Options{}); }

  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;
  ~FakeGateway();
  // Ends the process (idempotent): closes its stdin, waits up to grace, then kills its group.
  void stop(Millis grace = Millis{5'000});

  pid_t pid() const { return pid_; }
  std::uint16_t ws_port() const { return ws_port_; }
  std::uint16_t wss_port() const { return wss_port_; }
  std::uint16_t https_port() const { return https_port_; }
  std::uint16_t control_port() const { return control_port_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string ws_url(std::string_view path = kGatewayPath) const;   // ws://127.0.0.1:<port><path>
  std::string wss_url(std::string_view path = kGatewayPath) const;  // wss://localhost:<port><path>
  std::string token_url(std::string_view path = kTokenPath) const;  // https://localhost:<port><path>
  // Points SSL_CERT_FILE at the test CA, so OpenSSL's default verify paths trust the gateway.
  void trust_test_ca() const;

  // One control request ({"cmd": ..., ...}); the answer without "ok", or its "error" text.
  std::expected<nlohmann::json, std::string> call(const nlohmann::json& request,
                                                  Millis io_timeout = Millis{10'000});

  bool reset();
  bool configure(const nlohmann::json& fields);  // {"answer_pings": false}, {"nonce": {...}}
  // Scripts the answer to requests of oprn ("*": any); count absent: the standing answer.
  bool reply(std::string_view oprn, const nlohmann::json& action = nlohmann::json::object(),
             std::optional<int> count = std::nullopt);
  bool push_text(std::string_view text, std::optional<int> conn = std::nullopt);
  // The exact bytes, in a text frame (unchecked UTF-8) or a binary frame.
  bool push_bytes(std::string_view bytes, bool binary, std::optional<int> conn = std::nullopt);
  // A TAPassport message now; returns the nonce sent (nullopt: none, or a failure).
  std::optional<std::string> push_nonce(const nlohmann::json& nonce_fields = nlohmann::json::object(),
                                        std::optional<int> conn = std::nullopt);
  bool ping(std::string_view payload = {}, std::optional<int> conn = std::nullopt);
  // Stops (false) or resumes (true) reading the connection's socket.
  bool reading(bool on, std::optional<int> conn = std::nullopt);
  // mode "clean" (close frame with code, none when code is nullopt), "reset" (RST) or "eof" (FIN).
  bool close(std::string_view mode = "clean", std::optional<int> code = 1000, std::string_view reason = {},
             std::optional<int> conn = std::nullopt);
  // filter: any of {"conn": id, "oprn": text, "since": seq}.
  std::vector<GatewayFrame> frames(const nlohmann::json& filter = nlohmann::json::object());
  std::vector<GatewayFrame> wait_frames(int count, Millis timeout = Millis{5'000},
                                        const nlohmann::json& filter = nlohmann::json::object());
  // A test failure for each frame received since the last reset that carries a signature the
  // gateway could not verify (an empty or wrong `_sign`, a certificate login's `auth`): the
  // fixtures that log in with a certificate call it as their test ends.
  void expect_signatures_verified();
  nlohmann::json connections();
  nlohmann::json wait_connections(int count, Millis timeout = Millis{5'000});
  nlohmann::json wait_closed(std::optional<int> conn = std::nullopt, Millis timeout = Millis{5'000});
  nlohmann::json wait_pings(int count, std::string_view kind = "pings",
                            std::optional<int> conn = std::nullopt, Millis timeout = Millis{5'000});
  nlohmann::json handshakes();
  bool token_reply(const nlohmann::json& action, std::optional<int> count = std::nullopt);
  nlohmann::json token_requests();
  nlohmann::json wait_token_requests(int count, Millis timeout = Millis{5'000});

 private:
  FakeGateway() = default;
  std::optional<nlohmann::json> checked(const nlohmann::json& request, Millis io_timeout = Millis{10'000});
  std::optional<nlohmann::json> checked_wait(nlohmann::json request, Millis timeout);
  void close_control();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::uint16_t ws_port_ = 0, wss_port_ = 0, https_port_ = 0, control_port_ = 0;
  std::string ca_file_;

  // The reaper thread waits for the process to exit without reaping it (so its id stays ours
  // until stop() reaps it) and reports through exited_.
  std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  bool exited_ = false;
  std::jthread reaper_;
  bool stopped_ = false;

  std::mutex control_mu_;  // guards control_fd_ and the request/answer exchange
  int control_fd_ = -1;
  std::string control_buf_;
};

// The gateway that every suite of a test program shares: started by the first call of gateway() in
// the process (a test that never asks for it starts none; ctest runs each test in a process of its
// own) and stopped when the tests end. It registers itself with GoogleTest once per program. A start
// failure fails the test that asked, with the reason, and ends the process.
class FakeGatewayEnvironment : public ::testing::Environment {
 public:
  void TearDown() override;
  static FakeGateway& gateway();
};

}  // namespace kavro::testing
