#include "transport/tls.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// ---- hashed directories
// The lookup of a certificate by its subject in hashed directories ("<dir>/<hash>.<n>", as
// c_rehash and update-ca-certificates make them), as OpenSSL's own directory lookup does it, with
// each file opened close-on-exec by add_pem_file: OpenSSL's lookup opens them without the flag, in
// the middle of a handshake, where a process that another thread starts would keep the descriptor.
// The directories are the method data of the lookup (a std::vector<std::string>, freed with it).

using Directories = std::vector<std::string>;

Directories* directories_of(X509_LOOKUP* lookup) {
  return static_cast<Directories*>(X509_LOOKUP_get_method_data(lookup));
}

void free_directories(X509_LOOKUP* lookup) {
  delete directories_of(lookup);
}

// Reads every "<dir>/<hash>.<n>" file of `name` into the store; true when one of them holds a
// certificate of that subject, which `found` then holds. Certificates only: nothing here checks
// revocation lists.
int by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  const Directories* directories = directories_of(lookup);
  if (type != X509_LU_X509 || directories == nullptr || name == nullptr) return 0;
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (ok == 0) return 0;
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  for (const std::string& directory : *directories) {
    for (int n = 0;; ++n) {
      const std::string path = fmt::format("{}/{:08x}.{}", directory, hash, n);
      if (::access(path.c_str(), F_OK) != 0) break;
      add_pem_file(store, path.c_str());
    }
  }
  X509_STORE_lock(store);
  X509_OBJECT* stored = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
  X509* certificate = stored != nullptr ? X509_OBJECT_get0_X509(stored) : nullptr;
  // `found` takes the store's certificate without a reference of its own, as OpenSSL's lookups fill
  // it: the caller takes one, and never frees `found`.
  const bool have = certificate != nullptr && X509_OBJECT_set1_X509(found, certificate) == 1;
  if (have) X509_free(certificate);
  X509_STORE_unlock(store);
  return have ? 1 : 0;
}

// The lookup method, made once for the process and never freed (contexts made later use it).
X509_LOOKUP_METHOD* hashed_directories_method() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("kavro hashed directories");
    if (made != nullptr) {
      X509_LOOKUP_meth_set_free(made, &free_directories);
      X509_LOOKUP_meth_set_get_by_subject(made, &by_subject);
    }
    return made;
  }();
  return method;
}

// SSL_CERT_DIR's directories (separated by ':'), or the default one.
Directories default_directories() {
  const char* listed = secure_getenv(X509_get_default_cert_dir_env());
  std::string_view text = listed != nullptr ? listed : X509_get_default_cert_dir();
  Directories directories;
  while (!text.empty()) {
    const auto end = text.find(':');
    if (end != 0) directories.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return directories;
}

// OpenSSL's default verify paths, set up as SSL_CTX_set_default_verify_paths does (SSL_CERT_FILE or
// the default file, read now; SSL_CERT_DIR or the default directory, looked into for a certificate
// the file lacks), with every file opened close-on-exec (add_pem_file). The error's text on failure.
std::expected<void, std::string> use_default_verify_paths(SSL_CTX* context) {
  static constexpr std::string_view kFailed = "TLS error: the default verify paths could not be set up";
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  const char* file = secure_getenv(X509_get_default_cert_file_env());
  if (const int error = add_pem_file(store, file != nullptr ? file : X509_get_default_cert_file());
      error != 0)
    return std::unexpected(fmt::format("{}: {}", kFailed, std::generic_category().message(error)));
  X509_LOOKUP_METHOD* method = hashed_directories_method();
  X509_LOOKUP* directories = method != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
  if (directories == nullptr) return std::unexpected(std::string(kFailed));
  auto listed = std::make_unique<Directories>(default_directories());
  if (X509_LOOKUP_set_method_data(directories, listed.get()) != 1)
    return std::unexpected(std::string(kFailed));
  (void)listed.release();  // the lookup's now: freed with it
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
