#include "transport/tls.h"

#include <fmt/format.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <exception>

namespace kavro::transport {

namespace {

constexpr const char* kCipherList = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

std::expected<std::unique_ptr<boost::asio::ssl::context>, std::string> make_tls_client_context() {
  namespace ssl = boost::asio::ssl;
  try {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    context->set_verify_mode(ssl::verify_peer);
    context->set_default_verify_paths();
    if (SSL_CTX_set_cipher_list(context->native_handle(), kCipherList) != 1)
      return std::unexpected(std::string("TLS error: cipher list rejected"));
    return context;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("TLS error: ") + e.what());
  }
}

void set_tls_peer_host(SSL* ssl, const std::string& host) {
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
}

std::string tls_handshake_error_text(SSL* ssl, const std::string& error_message) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK)
    return fmt::format("TLS error: certificate verify failed: {}", X509_verify_cert_error_string(verify));
  return "TLS error: " + error_message;
}

}  // namespace kavro::transport
