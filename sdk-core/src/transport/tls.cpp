#include "transport/tls.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>

#include "util/system_failure.h"

namespace kavro::transport {

namespace {

constexpr const char* kCipherList = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

// The certificates and revocation lists of a PEM file, into `store`; a file that cannot be opened
// or read adds nothing, unless the system had no descriptor or memory left to open it: that is the
// errno (a trust store read in part would fail the handshake as a certificate it does not know).
// The file is opened close-on-exec ("e"): OpenSSL's own file reading opens without the flag, and a
// process that another thread starts meanwhile would keep the descriptor.
int add_pem_file(X509_STORE* store, const char* path) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    const int error = errno;
    return util::is_resource_errno(error) ? error : 0;
  }
  BIO* in = BIO_new_fp(file, BIO_CLOSE);
  if (in == nullptr) {
    std::fclose(file);
    return 0;
  }
  STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(in, nullptr, nullptr, const_cast<char*>(""));
  for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
    const X509_INFO* item = sk_X509_INFO_value(items, i);
    if (item->x509 != nullptr) X509_STORE_add_cert(store, item->x509);
    if (item->crl != nullptr) X509_STORE_add_crl(store, item->crl);
  }
  sk_X509_INFO_pop_free(items, X509_INFO_free);
  BIO_free(in);
  return 0;
}

// OpenSSL's default verify paths, set up as SSL_CTX_set_default_verify_paths does (SSL_CERT_FILE or
// the default file, read now; SSL_CERT_DIR or the default directories and the default store URI,
// looked into for a certificate the file lacks), with the file read by add_pem_file. The error's text
// on failure.
std::expected<void, std::string> use_default_verify_paths(SSL_CTX* context) {
  static constexpr std::string_view kFailed = "TLS error: the default verify paths could not be set up";
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  const char* file = secure_getenv(X509_get_default_cert_file_env());
  if (const int error = add_pem_file(store, file != nullptr ? file : X509_get_default_cert_file());
      error != 0)
    return std::unexpected(fmt::format("{}: {}", kFailed, std::generic_category().message(error)));
  X509_LOOKUP* directories = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (directories == nullptr) return std::unexpected(std::string(kFailed));
  X509_LOOKUP_add_dir(directories, nullptr, X509_FILETYPE_DEFAULT);
  X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
  if (uri == nullptr) return std::unexpected(std::string(kFailed));
  X509_LOOKUP_add_store(uri, nullptr);
  // A missing file or directory is no error here, as in OpenSSL's set-up.
  ERR_clear_error();
  return {};
}

}  // namespace

std::expected<std::unique_ptr<boost::asio::ssl::context>, std::string> make_tls_client_context() {
  namespace ssl = boost::asio::ssl;
  try {
    // The context of Asio's tls_client, made here: Asio's own constructor goes on with a context that
    // OpenSSL could not make when OpenSSL left no error behind (no memory for one either).
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> made(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!made) {
      const unsigned long error = ERR_get_error();
      if (error != 0 && ERR_GET_REASON(error) != ERR_GET_REASON(ERR_R_MALLOC_FAILURE)) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        return std::unexpected(std::string("TLS error: ") + text);
      }
      return std::unexpected("TLS error: " + std::generic_category().message(ENOMEM));
    }
    SSL_CTX_set_min_proto_version(made.get(), TLS1_VERSION);
    auto context = std::make_unique<ssl::context>(made.get());
    (void)made.release();  // the context's now
    context->set_options(ssl::context::no_compression);
    context->set_verify_mode(ssl::verify_peer);
    if (auto paths = use_default_verify_paths(context->native_handle()); !paths)
      return std::unexpected(std::move(paths.error()));
    if (SSL_CTX_set_cipher_list(context->native_handle(), kCipherList) != 1)
      return std::unexpected(std::string("TLS error: cipher list rejected"));
    return context;
  } catch (const std::exception& e) {
    // The system out of memory says so in its own words ("TLS error: Cannot allocate memory").
    if (auto text = util::system_failure_text(std::current_exception()))
      return std::unexpected("TLS error: " + *text);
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
