/*
 * Spawns a Python gateway process, learns its ports from one JSON line on its stdout, and then
 * drives it with one JSON line per request over a loopback TCP connection. The helpers build a
 * request object and hand it to checked() or checked_wait(), which pass it to call() and turn an
 * error into a test failure. call() opens the connection when there is none and drops it when an
 * exchange breaks, so the next request starts on a new one. stop() ends the process by closing its
 * stdin and reaps it after the reaper thread has seen it exit. The test environment at the end
 * keeps one shared gateway, started on first use.
 */
#include "fake_gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Handed to posix_spawnp as it stands, so the child inherits the variables set at the time of the
// start.
extern char** environ;

// Threads: the caller's (all public methods) and the reaper, which only waits for the process to
// exit and sets exited_ under exit_mu_. control_mu_ guards the control connection; the two mutexes
// are never held together.

namespace kavro::testing {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters of 6 bits each, and a rest of one or two bytes is padded with
// '='. For "M" (77), v is 77 << 16: the top 6 bits are 19 ('T'), the next 6 are 16 ('Q'), and the
// result is "TQ==".
std::string base64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Where char is signed, a byte above 0x7f would extend its sign into the bits above 24 and
    // push the first index past the table; the casts prevent that.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
  }
  return out;
}

// Collects 6 bits per character and emits a byte as soon as 8 are there. For "TQ==", 19 and 16
// give 19 * 64 + 16 = 1232 with 12 bits held; 1232 >> 4 is 77 ('M'), and the 4 bits left over are
// dropped.
std::string bytes_of_base64(std::string_view in) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    // strchr would match a NUL with the table's terminator and yield index 64, so NUL is skipped
    // before the lookup.
    const char* p = c ? std::strchr(kB64, c) : nullptr;
    if (p == nullptr) continue;  // padding; the gateway writes nothing else
    // acc is never cleared: old bits shift out at the top of the unsigned value, and the 0xff mask
    // below keeps the remaining ones out of the byte.
    acc = (acc << 6) | static_cast<unsigned>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// Never negative, because a negative timeout would make poll wait for ever. The cap of 60,000 ms
// keeps the value within an int; less than one millisecond left counts as 0.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Reads up to and including the next '\n' from fd (buffer keeps what follows it); the line
// without its '\n', or an error text.
std::expected<std::string, std::string> read_line(int fd, std::string& buffer, Clock::time_point deadline) {
  // The deadline is a fixed point in time, so neither an interrupted call nor a line that arrives
  // in pieces prolongs the wait as a whole.
  for (;;) {
    // The buffer is searched before poll: a line that came in with an earlier read no longer makes
    // fd readable.
    if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(errno_text("poll"));
    if (ready == 0) return std::unexpected("timed out");
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("read"));
    // Bytes of an unfinished line do not count as a line when the stream ends.
    if (n == 0) return std::unexpected("end of stream");
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// value() replaces only an absent key and throws when the type is wrong, null included. The text
// fields below are therefore tested with is_string(), so that a null leaves them at their
// defaults.
GatewayFrame frame_of(const json& j) {
  GatewayFrame f;
  f.seq = j.value("seq", 0);
  f.conn = j.value("conn", 0);
  f.t = j.value("t", 0.0);
  f.binary = j.value("opcode", "") == "binary";
  f.data = bytes_of_base64(j.value("data_b64", ""));
  f.header = j.contains("header") ? j["header"] : json();
  f.params = j.contains("params") ? j["params"] : json();
  if (j.contains("oprn") && j["oprn"].is_string()) f.oprn = j["oprn"].get<std::string>();
  if (j.contains("request_id") && j["request_id"].is_string())
    f.request_id = j["request_id"].get<std::string>();
  if (j.contains("verify_error") && j["verify_error"].is_string())
    f.verify_error = j["verify_error"].get<std::string>();
  return f;
}

// A failed request and an answer without frames both give an empty vector; only the failure that
// checked() has recorded tells them apart.
std::vector<GatewayFrame> frames_of(const std::optional<json>& answer) {
  std::vector<GatewayFrame> out;
  if (!answer || !answer->contains("frames")) return out;
  for (const json& j : (*answer)["frames"]) out.push_back(frame_of(j));
  return out;
}

json field_or_null(const std::optional<json>& answer, const char* key) {
  return answer && answer->contains(key) ? (*answer)[key] : json();
}

std::unique_ptr<FakeGateway> g_environment_gateway;

}  // namespace

std::expected<std::unique_ptr<FakeGateway>, std::string> FakeGateway::start(const Options& options) {
  // The constructor is private, so std::make_unique cannot be used. Until pid_ is set, an early
  // return destroys an object whose stop() does nothing; after that, each error return also ends
  // the child.
  std::unique_ptr<FakeGateway> gw(new FakeGateway);
  int in[2];
  int out[2];
  // Without close-on-exec, the child would inherit the write end of its own stdin pipe and never
  // see the end of file by which stop() ends it.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe2"));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const auto err = errno_text("pipe2");
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(err);
  }

  std::vector<std::string> args{"python3", std::string(KAVRO_SOURCE_DIR) + "/testing/fake_gateway.py",
                                "--exit-on-stdin-eof"};
  if (!options.tls) args.emplace_back("--no-tls");
  if (options.tls && !options.cert_dir.empty()) {
    args.emplace_back("--cert-dir");
    args.push_back(options.cert_dir);
  }
  if (options.verbose) args.emplace_back("--verbose");
  // The pointers lead into the strings of args, so args must not change or go away before
  // posix_spawnp has returned.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child gets the pipes as stdin and stdout (dup2 clears their close-on-exec flag), its own
  // process group, an empty signal mask and default handlers for the signals that end it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child the leader of a new group whose id is its pid, which is what lets
  // stop() signal the group as -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  pid_t pid = -1;
  // Returns the error number itself, so the text below is made from rc and not from errno.
  const int rc = ::posix_spawnp(&pid, "python3", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected(std::string("posix_spawnp python3: ") + std::strerror(rc));
  }
  gw->pid_ = pid;
  gw->stdin_fd_ = in[1];
  gw->stdout_fd_ = out[0];
  // The thread holds a plain pointer: the object stays at its heap address when the unique_ptr is
  // moved, and stop() joins the thread before the object goes. pid_ is set before the thread
  // starts, so it is read without a lock.
  gw->reaper_ = std::jthread([g = gw.get()] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(g->pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
      // Set under the mutex, so that the notification cannot fall between stop()'s test of exited_
      // and its going to sleep.
      std::lock_guard lock(g->exit_mu_);
      g->exited_ = true;
    }
    g->exit_cv_.notify_all();
  });

  // The parent has closed its copy of the pipe's write end, so a child that dies before announcing
  // its ports gives "end of stream" at once instead of using up start_timeout.
  std::string buffer;
  auto line = read_line(gw->stdout_fd_, buffer, Clock::now() + options.start_timeout);
  if (!line) return std::unexpected("fake gateway did not announce its ports: " + line.error());
  // Text that is not JSON, a missing key and a wrong type all throw json::exception and become one
  // error that quotes the line.
  try {
    const json info = json::parse(*line);
    gw->ws_port_ = info.at("ws_port").get<std::uint16_t>();
    gw->control_port_ = info.at("control_port").get<std::uint16_t>();
    // Without TLS the two ports stay 0 and ca_file_ stays empty.
    if (options.tls) {
      gw->wss_port_ = info.at("wss_port").get<std::uint16_t>();
      gw->https_port_ = info.at("https_port").get<std::uint16_t>();
      gw->ca_file_ = info.at("ca_file").get<std::string>();
    }
  } catch (const json::exception& e) {
    return std::unexpected("fake gateway announced " + *line + ": " + e.what());
  }
  return gw;
}

FakeGateway::~FakeGateway() {
  stop();
}

// The order matters: closing stdin asks the child to exit, exited_ tells that it did, and only
// then is it reaped. A second call, or one on an object whose spawn failed, returns at once.
void FakeGateway::stop(Millis grace) {
  if (stopped_ || pid_ <= 0) return;
  stopped_ = true;
  close_control();
  ::close(stdin_fd_);
  stdin_fd_ = -1;
  {
    std::unique_lock lock(exit_mu_);
    if (!exit_cv_.wait_for(lock, grace, [&] { return exited_; })) {
      // Not yet reaped, so the group id is still ours.
      ::kill(-pid_, SIGKILL);
      // SIGKILL can be neither caught nor ignored, so this wait has no time limit.
      exit_cv_.wait(lock, [&] { return exited_; });
    }
  }
  // The reaper must be done with the object and the pid before waitpid below releases the pid for
  // reuse.
  reaper_.join();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(stdout_fd_);
  stdout_fd_ = -1;
}

std::string FakeGateway::ws_url(std::string_view path) const {
  return "ws://127.0.0.1:" + std::to_string(ws_port_) + std::string(path);
}

std::string FakeGateway::wss_url(std::string_view path) const {
  return "wss://localhost:" + std::to_string(wss_port_) + std::string(path);
}

std::string FakeGateway::token_url(std::string_view path) const {
  return "https://localhost:" + std::to_string(https_port_) + std::string(path);
}

void FakeGateway::trust_test_ca() const {
  ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
}

// Takes control_mu_, so it waits for a running call() to finish. call() cannot use it while
// holding that mutex and closes the connection through its own lambda.
void FakeGateway::close_control() {
  std::lock_guard lock(control_mu_);
  if (control_fd_ >= 0) ::close(control_fd_);
  control_fd_ = -1;
  control_buf_.clear();
}

std::expected<json, std::string> FakeGateway::call(const json& request, Millis io_timeout) {
  std::string line;
  // dump() throws on text that is not valid UTF-8. It escapes line breaks inside strings, so the
  // added '\n' is the only one and ends the request.
  try {
    line = request.dump() + "\n";
  } catch (const json::exception& e) {
    return std::unexpected(std::string("request not writable as JSON: ") + e.what());
  }
  // Taken before the lock, so time spent waiting for another thread's request counts against this
  // one's timeout.
  const auto deadline = Clock::now() + io_timeout;
  // Held from the connect to the end of the answer, so that two threads cannot read each other's
  // answers.
  std::unique_lock lock(control_mu_);
  // The connection is dropped on failure because a late answer to this request would otherwise be
  // read as the answer to the next one.
  auto fail = [&](std::string why) -> std::expected<json, std::string> {
    if (control_fd_ >= 0) ::close(control_fd_);
    control_fd_ = -1;
    control_buf_.clear();
    return std::unexpected("control channel: " + why);
  };
  if (control_fd_ < 0) {
    control_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (control_fd_ < 0) return fail(errno_text("socket"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(control_port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The error text is built before fail() runs, so its close() cannot overwrite errno first.
    if (::connect(control_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return fail(errno_text("connect"));
    }
  }
  // send may take only part of the line, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // turns a broken connection into an error instead of a SIGPIPE that would end the test program.
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(control_fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text("send"));
    sent += static_cast<std::size_t>(n);
  }
  auto answer_line = read_line(control_fd_, control_buf_, deadline);
  if (!answer_line) return fail(answer_line.error());
  // The exchange is complete and the rest is local. An answer that is not JSON or reports an error
  // therefore leaves the connection open.
  lock.unlock();
  json answer;
  try {
    answer = json::parse(*answer_line);
  } catch (const json::exception& e) {
    return std::unexpected(std::string("control answer not JSON: ") + e.what());
  }
  // An answer without "ok" counts as failed.
  if (!answer.value("ok", false)) return std::unexpected(answer.value("error", std::string("failed")));
  answer.erase("ok");
  return answer;
}

std::optional<json> FakeGateway::checked(const json& request, Millis io_timeout) {
  auto answer = call(request, io_timeout);
  if (!answer) {
    ADD_FAILURE() << "fake gateway " << request.value("cmd", std::string("?")) << ": " << answer.error();
    return std::nullopt;
  }
  return std::move(*answer);
}

// The gateway gets the timeout and the socket 10 seconds more, so that the gateway's own answer
// comes before call() gives up and drops the connection: 5,000 ms there means 15,000 ms here.
std::optional<json> FakeGateway::checked_wait(json request, Millis timeout) {
  request["timeout_ms"] = timeout.count();
  return checked(request, timeout + Millis{10'000});
}

bool FakeGateway::reset() {
  return checked({{"cmd", "reset"}}).has_value();
}

// "cmd" is set after the copy, so a "cmd" among the fields cannot change the command.
bool FakeGateway::configure(const json& fields) {
  json request = fields;
  request["cmd"] = "configure";
  return checked(request).has_value();
}

// An action that is not an object is replaced by an empty one, since setting a named field on an
// array or a string would throw.
bool FakeGateway::reply(std::string_view oprn, const json& action, std::optional<int> count) {
  json request = action.is_object() ? action : json::object();
  request["cmd"] = "reply";
  request["oprn"] = oprn;
  if (count) request["count"] = *count;
  return checked(request).has_value();
}

bool FakeGateway::push_text(std::string_view text, std::optional<int> conn) {
  json request{{"cmd", "push"}, {"text", text}};
  if (conn) request["conn"] = *conn;
  return checked(request).has_value();
}

// Sent as base64 because a JSON string cannot carry arbitrary bytes; push_text() with invalid
// UTF-8 fails in call() instead.
bool FakeGateway::push_bytes(std::string_view bytes, bool binary, std::optional<int> conn) {
  json request{{"cmd", "push"}, {"data_b64", base64_encode(bytes)}, {"binary", binary}};
  if (conn) request["conn"] = *conn;
  return checked(request).has_value();
}

// An answer whose nonce is null or absent gives nullopt without a test failure; a failed request
// gives nullopt with one.
std::optional<std::string> FakeGateway::push_nonce(const json& nonce_fields, std::optional<int> conn) {
  json request = nonce_fields.is_object() ? nonce_fields : json::object();
  request["cmd"] = "push_nonce";
  if (conn) request["conn"] = *conn;
  const json nonce = field_or_null(checked(request), "nonce");
  if (!nonce.is_string()) return std::nullopt;
  return nonce.get<std::string>();
}

bool FakeGateway::ping(std::string_view payload, std::optional<int> conn) {
  json request{{"cmd", "ping"}, {"data_b64", base64_encode(payload)}};
  if (conn) request["conn"] = *conn;
  return checked(request).has_value();
}

bool FakeGateway::reading(bool on, std::optional<int> conn) {
  json request{{"cmd", "reading"}, {"on", on}};
  if (conn) request["conn"] = *conn;
  return checked(request).has_value();
}

bool FakeGateway::close(std::string_view mode, std::optional<int> code, std::string_view reason,
                        std::optional<int> conn) {
  json request{{"cmd", "close"}, {"mode", mode}, {"reason", reason}};
  // A missing code is sent as an explicit null, whereas a missing conn is left out of the request.
  request["code"] = code ? json(*code) : json();
  if (conn) request["conn"] = *conn;
  return checked(request).has_value();
}

std::vector<GatewayFrame> FakeGateway::frames(const json& filter) {
  json request = filter.is_object() ? filter : json::object();
  request["cmd"] = "frames";
  return frames_of(checked(request));
}

std::vector<GatewayFrame> FakeGateway::wait_frames(int count, Millis timeout, const json& filter) {
  json request = filter.is_object() ? filter : json::object();
  request["cmd"] = "wait_frames";
  request["count"] = count;
  return frames_of(checked_wait(request, timeout));
}

// ADD_FAILURE does not end the loop, so one run reports every frame concerned.
void FakeGateway::expect_signatures_verified() {
  for (const GatewayFrame& f : frames()) {
    if (f.verify_error)
      ADD_FAILURE() << "the gateway could not verify a signature (" << *f.verify_error << "): " << f.data;
  }
}

json FakeGateway::connections() {
  return field_or_null(checked({{"cmd", "connections"}}), "connections");
}

json FakeGateway::wait_connections(int count, Millis timeout) {
  return field_or_null(checked_wait({{"cmd", "wait_connections"}, {"count", count}}, timeout), "connections");
}

json FakeGateway::wait_closed(std::optional<int> conn, Millis timeout) {
  json request{{"cmd", "wait_closed"}};
  if (conn) request["conn"] = *conn;
  return field_or_null(checked_wait(request, timeout), "connection");
}

json FakeGateway::wait_pings(int count, std::string_view kind, std::optional<int> conn, Millis timeout) {
  json request{{"cmd", "wait_pings"}, {"count", count}, {"kind", kind}};
  if (conn) request["conn"] = *conn;
  return field_or_null(checked_wait(request, timeout), "connection");
}

json FakeGateway::handshakes() {
  return field_or_null(checked({{"cmd", "handshakes"}}), "handshakes");
}

bool FakeGateway::token_reply(const json& action, std::optional<int> count) {
  json request = action.is_object() ? action : json::object();
  request["cmd"] = "token_reply";
  if (count) request["count"] = *count;
  return checked(request).has_value();
}

json FakeGateway::token_requests() {
  return field_or_null(checked({{"cmd", "token_requests"}}), "requests");
}

json FakeGateway::wait_token_requests(int count, Millis timeout) {
  return field_or_null(checked_wait({{"cmd", "wait_token_requests"}, {"count", count}}, timeout), "requests");
}

// Registered here, beside the only user of the gateway it stops: every test program that asks for the
// gateway links this file.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FakeGatewayEnvironment);

// Destroying the gateway runs stop(), so the process is gone before the program's static objects
// are destroyed.
void FakeGatewayEnvironment::TearDown() {
  g_environment_gateway.reset();
}

FakeGateway& FakeGatewayEnvironment::gateway() {
  if (!g_environment_gateway) {
    auto gw = FakeGateway::start();
    if (!gw) {
      ADD_FAILURE() << "the fake gateway did not start: " << gw.error();
      // The function returns a reference and has no gateway to refer to, so it cannot go on; the
      // failure above gives the reason first.
      std::abort();
    }
    g_environment_gateway = std::move(*gw);
  }
  return *g_environment_gateway;
}

}  // namespace kavro::testing
