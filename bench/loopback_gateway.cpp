// A loopback gateway for the Python order benchmark (bench/order_bench.py): just enough of the
// gateway to log in and to answer stock orders, as fast as the benchmark responder answers, so
// that the benchmark measures the client.
//
//   loopback_gateway --personal-id A123456789 [--reply-delay-us N]
//
// prints one JSON line {"port": <port>, "ca_file": "<the CA's PEM>"} and serves
// wss://localhost:<port>/<any path> until its standard input closes. Every connection first gets a
// login nonce; a login request (AthMFAAUTHN, AthPWDAUTHN, AthAPIAUTHN) gets a success reply with
// one stock account, branch 6460 account 26; SetXBFTXOrd gets an order record whose seq_no is the
// request id; anything else a plain success reply.
//
// With --reply-delay-us every reply after the login is written that long after its request was read
// (a gateway on another machine). An order whose user_def is "P<rate>N<count>" (P300N900) is
// followed, once its reply is out, by a stream of <count> order reports at <rate> a second, paced
// from the stream's start; the connection reads its next frame when the stream has ended.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "loopback.h"

namespace {

using namespace kavro::bench;

constexpr std::string_view kStatus =
    R"("TAStatus":{"code":0,"count":1,"date":"20250102","time":"090000000"})";

bool is_login(std::string_view oprn) {
  return oprn == "AthMFAAUTHN" || oprn == "AthPWDAUTHN" || oprn == "AthAPIAUTHN";
}

// The rate and length of the push stream an order's user_def asks for ("P300N900"); {0, 0}: none.
std::pair<unsigned, unsigned> push_stream_of(std::string_view user_def) {
  unsigned rate = 0, count = 0;
  if (!user_def.starts_with('P')) return {0, 0};
  const char* end = user_def.data() + user_def.size();
  auto [after_rate, ec] = std::from_chars(user_def.data() + 1, end, rate);
  if (ec != std::errc() || after_rate == end || *after_rate != 'N') return {0, 0};
  if (std::from_chars(after_rate + 1, end, count).ec != std::errc()) return {0, 0};
  return {rate, count};
}

// An order report as the gateway pushes it after an order changes.
std::string order_report(unsigned seq) {
  std::string text =
      R"({"_c":"C","_t":"ICP.XBF.XBFTXORD","U":"u"}{"_oxtp":0,"domn":1,"date":"20250102","lino":0,"sess":0,)";
  text += R"("txse":")" + std::to_string(seq) + R"(",)";
  text += R"("comp":6460,"sett":"26","comm":"x0001","asty":1,"mark":"TAI","symb":"2881","losh":1,)"
          R"("txpt":0,"txpr":66,"txsh":2000,"txcn":0,"ttst":1,"txtr":0,"txvs":2000,"txex":0,)"
          R"("clor":"bench1","tttm":"09:00:00.000"})";
  return text;
}

void append_header(std::string& reply, std::string_view oprn, std::string_view request_id) {
  reply.append(R"({"_oprn":")");
  reply.append(oprn);
  reply.append(R"(","_requestID":")");
  reply.append(request_id);
  reply.append(R"(","Z":0,"_code":0,"_mesg":"","_time":"t"})");
}

}  // namespace

int main(int argc, char** argv) {
  std::string personal_id = "A123456789";
  std::chrono::microseconds reply_delay{0};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--personal-id") personal_id = argv[i + 1];
    if (std::string_view(argv[i]) == "--reply-delay-us")
      reply_delay = std::chrono::microseconds(std::stol(argv[i + 1]));
  }
  Responder responder(
      [&personal_id, reply_delay](std::string_view frame, std::string& reply) {
        const std::string_view oprn = header_text(frame, "_oprn");
        const std::string_view id = header_text(frame, "_requestID");
        if (reply_delay.count() > 0 && !is_login(oprn)) std::this_thread::sleep_for(reply_delay);
        append_header(reply, oprn, id);
        if (oprn == "SetXBFTXOrd") {
          reply.append(R"({"XBFTXORD":{"_oxtp":0,"domn":1,"date":"20250102","lino":0,"sess":0,"txse":")");
          reply.append(id);
          reply.append(
              R"(","comp":6460,"sett":"26","comm":"x0001","asty":1,"mark":"TAI","symb":"2881","losh":1,)"
              R"("txpt":0,"txpr":66,"txsh":2000,"txcn":0,"ttst":1,"txtr":0,"txvs":2000,"txex":0,)"
              R"("tttm":"09:00:00.000"},)");
        } else if (is_login(oprn)) {
          reply.append(R"({"XPSAUTHN":{"ptid":")");
          reply.append(personal_id);
          reply.append(
              R"(","lmor":"gw//127.0.0.1"},"XPPPARTYS":{"XPPPARTYS":[{"comp":6460,"ptid":"26","domn":1,)"
              R"("mode":0,"chst_25":0,"name":"Bench","chmm_21":"127.0.0.1"}]},)");
        } else {
          reply.append("{");
        }
        reply.append(kStatus);
        reply.append("}");
      },
      [] {
        return std::string(R"({"_c":"SYS","_t":"SYS.TAPassport","Z":0,"_code":0,"_mesg":"","_time":"t"})"
                           R"({"TAPassport":{"nonce":"0123456789abcdef0123456789abcdef","to":30}})");
      },
      [](std::string_view frame, const Responder::Send& send) {
        if (header_text(frame, "_oprn") != "SetXBFTXOrd") return;
        const auto [rate, count] = push_stream_of(header_text(frame, "clor"));
        if (rate == 0) return;
        const auto start = std::chrono::steady_clock::now();
        for (unsigned i = 0; i < count; ++i) {
          std::this_thread::sleep_until(start + std::chrono::nanoseconds(1'000'000'000ull * i / rate));
          if (!send(order_report(i + 1))) return;
        }
      });
  std::printf("{\"port\": %u, \"ca_file\": \"%s\"}\n", static_cast<unsigned>(responder.port()),
              loopback_pki().ca_file.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::remove(loopback_pki().ca_file.c_str());
  // The accept and connection threads are detached and may still be serving: leave without running
  // static destructors or OpenSSL's exit clean-up under them (and without destroying the responder
  // they use).
  std::fflush(nullptr);
  ::_exit(0);
}
