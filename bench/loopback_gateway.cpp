// A loopback gateway for the Python order benchmark (bench/order_bench.py): just enough of the
// gateway to log in and to answer stock orders, as fast as the benchmark responder answers, so
// that the benchmark measures the client.
//
//   loopback_gateway --personal-id A123456789
//
// prints one JSON line {"port": <port>, "ca_file": "<the CA's PEM>"} and serves
// wss://localhost:<port>/<any path> until its standard input closes. Every connection first gets a
// login nonce; a login request (AthMFAAUTHN, AthPWDAUTHN, AthAPIAUTHN) gets a success reply with
// one stock account, branch 6460 account 26; SetXBFTXOrd gets an order record whose seq_no is the
// request id; anything else a plain success reply.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "loopback.h"

namespace {

using namespace kavro::bench;

constexpr std::string_view kStatus =
    R"("TAStatus":{"code":0,"count":1,"date":"20250102","time":"090000000"})";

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
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--personal-id") personal_id = argv[i + 1];
  }
  Responder responder(
      [&personal_id](std::string_view frame, std::string& reply) {
        const std::string_view oprn = header_text(frame, "_oprn");
        const std::string_view id = header_text(frame, "_requestID");
        append_header(reply, oprn, id);
        if (oprn == "SetXBFTXOrd") {
          reply.append(R"({"XBFTXORD":{"_oxtp":0,"domn":1,"date":"20250102","lino":0,"sess":0,"txse":")");
          reply.append(id);
          reply.append(
              R"(","comp":6460,"sett":"26","comm":"x0001","asty":1,"mark":"TAI","symb":"2881","losh":1,)"
              R"("txpt":0,"txpr":66,"txsh":2000,"txcn":0,"ttst":1,"txtr":0,"txvs":2000,"txex":0,)"
              R"("tttm":"09:00:00.000"},)");
        } else if (oprn == "AthMFAAUTHN" || oprn == "AthPWDAUTHN" || oprn == "AthAPIAUTHN") {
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
