#pragma once
// A minimal TLS WebSocket responder on loopback for the benchmarks, so that they measure the client
// and not a test server: one thread per connection, a synchronous read of each frame and a write of
// its answer, TCP_NODELAY.
//
// The server certificate is issued by a CA made here (P-256) and written to a PEM file;
// trust_loopback_ca() points SSL_CERT_FILE at it, so that clients verify the peer as the SDK does.
//
// Threads: the accept thread and the connection threads are detached and live until the process
// ends; the answer, follow-up and greeting callables run on the connection threads.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace kavro::bench {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

struct LoopbackPki {
  EVP_PKEY* ca_key = nullptr;
  X509* ca = nullptr;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string ca_file;  // the CA certificate in PEM
};

inline X509* make_loopback_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key,
                                bool is_ca) {
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), is_ca ? 1 : 2);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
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

// Made once per process; the CA file lies in the temporary directory.
inline const LoopbackPki& loopback_pki() {
  static const LoopbackPki made = [] {
    LoopbackPki p;
    p.ca_key = EVP_EC_gen("P-256");
    // A name of its own per process: a client may trust the CAs of several responders at once.
    const std::string ca_name = "Bench CA " + std::to_string(::getpid());
    p.ca = make_loopback_cert(p.ca_key, ca_name.c_str(), nullptr, p.ca_key, true);
    p.key = EVP_EC_gen("P-256");
    p.cert = make_loopback_cert(p.key, "localhost", p.ca, p.ca_key, false);
    p.ca_file =
        (std::filesystem::temp_directory_path() / ("kavro_bench_ca_" + std::to_string(::getpid()) + ".pem"))
            .string();
    FILE* f = std::fopen(p.ca_file.c_str(), "w");
    PEM_write_X509(f, p.ca);
    std::fclose(f);
    return p;
  }();
  return made;
}

// Makes the CA trusted by OpenSSL's default verify paths of this process.
inline void trust_loopback_ca() {
  ::setenv("SSL_CERT_FILE", loopback_pki().ca_file.c_str(), 1);
}

// The text of a string member of the frame's header ("_requestID", "_oprn"), found by a plain
// search for "\"<key>\":\"" (the header comes first and its values are plain texts).
inline std::string_view header_text(std::string_view frame, std::string_view key) {
  std::string pattern = "\"";
  pattern.append(key);
  pattern.append("\":\"");
  const auto at = frame.find(pattern);
  if (at == std::string_view::npos) return {};
  const auto start = at + pattern.size();
  return frame.substr(start, frame.find('"', start) - start);
}

class Responder {
 public:
  // Fills `reply` with the answer to one text frame; an empty reply sends nothing.
  using Answer = std::function<void(std::string_view frame, std::string& reply)>;
  // The first message of a new connection; empty: none.
  using Greeting = std::function<std::string()>;
  // Sends one more text frame after an answer; false once the connection has failed.
  using Send = std::function<bool(std::string_view text)>;
  // Runs after the answer to `frame` has been written (frames the peer sends meanwhile wait).
  using FollowUp = std::function<void(std::string_view frame, const Send& send)>;

  explicit Responder(Answer answer, Greeting greeting = {}, FollowUp follow_up = {})
      : answer_(std::move(answer)),
        greeting_(std::move(greeting)),
        follow_up_(std::move(follow_up)),
        ssl_(ssl::context::tls_server) {
    SSL_CTX_use_certificate(ssl_.native_handle(), loopback_pki().cert);
    SSL_CTX_use_PrivateKey(ssl_.native_handle(), loopback_pki().key);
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
    if (greeting_) {
      const std::string hello = greeting_();
      if (!hello.empty()) ws.write(net::buffer(hello), ec);
      if (ec) return;
    }
    beast::flat_buffer buffer;
    std::string reply;
    const Send send = [&](std::string_view text) {
      ws.write(net::buffer(text), ec);
      return !ec;
    };
    for (;;) {
      ws.read(buffer, ec);
      if (ec) return;
      reply.clear();
      const std::string_view frame(static_cast<const char*>(buffer.data().data()), buffer.size());
      answer_(frame, reply);
      if (!reply.empty() && !send(reply)) return;
      if (follow_up_) follow_up_(frame, send);
      if (ec) return;
      buffer.consume(buffer.size());
    }
  }

  Answer answer_;
  Greeting greeting_;
  FollowUp follow_up_;
  net::io_context io_;
  ssl::context ssl_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
};

}  // namespace kavro::bench
