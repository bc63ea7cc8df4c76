#include "transport/tls.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/store.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/file.h"
#include "util/process_exit.h"
#include "util/system_failure.h"

namespace kavro::transport {

namespace {

constexpr const char* kCipherList = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";
constexpr std::string_view kExiting = "TLS error: the process is exiting";

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

std::string system_text(int error_number) {
  return "TLS error: " + std::generic_category().message(error_number);
}

// Whether the step of OpenSSL that just failed ran out of memory, with errno cleared before the
// step: errno (the C library's allocator sets it), or OpenSSL's own error queue (its malloc failure,
// or the system's ENOMEM), which this empties. OpenSSL 3.2 and later often raise nothing for an
// allocation that failed, so errno alone may tell. `first` takes the queue's first error.
bool step_ran_out_of_memory(unsigned long* first = nullptr) {
  bool out = errno == ENOMEM;
  if (first != nullptr) *first = ERR_peek_error();
  while (const unsigned long error = ERR_get_error()) {
    if (ERR_SYSTEM_ERROR(error) ? ERR_GET_REASON(error) == ENOMEM
                                : ERR_GET_REASON(error) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE))
      out = true;
  }
  return out;
}

// Whether a failed handshake's error is OpenSSL's malloc failure or the system's ENOMEM, as Asio's
// TLS layer reports it (its category "asio.ssl" carries OpenSSL's first error).
bool is_memory_error(const boost::system::error_code& error) {
  if (std::string_view(error.category().name()) != "asio.ssl") return false;
  const auto code = static_cast<unsigned long>(error.value());
  return ERR_SYSTEM_ERROR(code) ? ERR_GET_REASON(code) == ENOMEM
                                : ERR_GET_REASON(code) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE);
}

// The text of a set-up step that failed: the want of memory when the step ran out of it, else
// `otherwise`.
std::string step_failure_text(std::string_view otherwise) {
  return step_ran_out_of_memory() ? system_text(ENOMEM) : std::string(otherwise);
}

// ---- the context's record of a failure of the system
// A context's trust store holds (as its ex_data 0, which OpenSSL keeps for an application's own
// pointer) the record of the directory lookup below: the directories it reads, and the errno of the
// first failure of the system (no memory, no descriptor) that its reading or the handshake met, so
// that a handshake that fails on account of it names it, not the certificate it could not read.

using Directories = std::vector<std::string>;

struct TrustLookup {
  Directories directories;      // the hashed lookup's: SSL_CERT_DIR split at ':'
  std::string store_uri;        // the store lookup's: SSL_CERT_DIR as one path
  std::atomic<int> failure{0};  // errno of the first failure of the system, or 0

  void note(int error_number) {
    int none = 0;
    if (util::is_resource_errno(error_number)) failure.compare_exchange_strong(none, error_number);
  }
};

TrustLookup* trust_lookup_of(const X509_STORE* store) {
  return store != nullptr ? static_cast<TrustLookup*>(X509_STORE_get_ex_data(store, 0)) : nullptr;
}

TrustLookup* trust_lookup_of(const SSL* ssl) {
  const SSL_CTX* context = SSL_get_SSL_CTX(ssl);
  return context != nullptr ? trust_lookup_of(SSL_CTX_get_cert_store(context)) : nullptr;
}

// The certificates and revocation lists of a PEM file, into `store`; a file that cannot be opened
// or read adds nothing, unless the system had no descriptor or memory left to open or read it: that
// is the errno (a trust store read in part would fail the handshake as a certificate it does not
// know). The whole file adds nothing when one of its PEM blocks is damaged, as OpenSSL's own reading
// of SSL_CERT_FILE has it. The file is opened close-on-exec ("e"): OpenSSL's own file reading opens
// without the flag, and a process that another thread starts meanwhile would keep the descriptor.
int add_pem_file(X509_STORE* store, const char* path) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    const int error = errno;
    return util::is_resource_errno(error) ? error : 0;
  }
  errno = 0;
  BIO* in = BIO_new_fp(file, BIO_CLOSE);
  if (in == nullptr) {
    std::fclose(file);
    return ENOMEM;
  }
  errno = 0;
  STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(in, nullptr, nullptr, const_cast<char*>(""));
  int result = 0;
  if (items == nullptr && step_ran_out_of_memory()) result = ENOMEM;
  ERR_clear_error();
  for (int i = 0; i < sk_X509_INFO_num(items) && result == 0; ++i) {
    // A bundle of many certificates is no reason to hold up the process's exit.
    if (util::exit_begun()) break;
    const X509_INFO* item = sk_X509_INFO_value(items, i);
    errno = 0;
    if ((item->x509 != nullptr && X509_STORE_add_cert(store, item->x509) != 1) ||
        (item->crl != nullptr && X509_STORE_add_crl(store, item->crl) != 1))
      result = ENOMEM;  // what adding can fail for
  }
  sk_X509_INFO_pop_free(items, X509_INFO_free);
  BIO_free(in);
  ERR_clear_error();
  return result;
}

// ---- the lookup of a certificate by its subject in SSL_CERT_DIR
// OpenSSL's default verify paths look a subject up in SSL_CERT_DIR (or the default directory) in two
// ways, one after the other, and so does this lookup, with each file read close-on-exec: OpenSSL's
// lookups open them without the flag, in the middle of a handshake, where a process that another
// thread starts would keep the descriptor.
//  1. The hashed directories (X509_LOOKUP_hash_dir): SSL_CERT_DIR split at ':', each directory in
//     turn; in each "<dir>/<hash>.0", ".1" ... up to the first that is missing or holds no
//     certificate (OpenSSL 3.0.22 and later: up to the first name that is missing), each read as
//     PEM certificates up to its first damaged block (those before it count); the first directory
//     after which the store holds the subject ends the lookup.
//  2. With OpenSSL 3.0 only, the store (X509_LOOKUP_store): SSL_CERT_DIR whole, as one path, read by
//  OpenSSL's "file:"
//     loader. Of a directory, the entries whose names the loader's listing matches to the subject
//     (store_lists), in the directory's order, each file's certificates and revocation lists
//     decoded by the loader itself (PEM or DER) from the bytes read here; the first entry that
//     yields something else or nothing ends the reading, and only an entry that ended well lets the
//     lookup answer. Of a file, what the loader decodes of it.
// Revocation lists are added where OpenSSL adds them, but never looked up: no context of the
// library checks revocation. The process's exit ends a reading between two certificates (the
// lookup then finds nothing, and the handshake fails as the exit's calls do).

// Larger than any certificate file of a trust directory.
constexpr std::size_t kMaxTrustFileBytes = std::size_t{16} << 20;

// A file of the trust directory, read whole (close-on-exec); nothing when it cannot be read, with a
// failure of the system noted.
std::optional<std::string> read_trust_file(const std::string& path, TrustLookup& trust) {
  auto data = util::read_small_file(path, kMaxTrustFileBytes);
  if (!data) {
    trust.note(data.error().error_number);
    return std::nullopt;
  }
  return std::move(*data);
}

// As the hashed lookup reads "<hash>.<n>": the certificates of the PEM file, up to the first block
// that is damaged or none at all; how many it added, 0 when it holds none or a damaged block ends
// it (the certificates before that block stay in the store).
int add_hashed_file(X509_STORE* store, const std::string& data, TrustLookup& trust) {
  errno = 0;
  BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  if (in == nullptr) {
    trust.note(ENOMEM);
    return 0;
  }
  int count = 0;
  for (;;) {
    if (util::exit_begun()) {
      count = 0;
      break;
    }
    errno = 0;
    X509* certificate = PEM_read_bio_X509_AUX(in, nullptr, nullptr, const_cast<char*>(""));
    if (certificate == nullptr) {
      if (ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE && count > 0) break;
      if (step_ran_out_of_memory()) trust.note(ENOMEM);
      count = 0;
      break;
    }
    errno = 0;
    const int added = X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
    if (added != 1) {
      trust.note(ENOMEM);  // what adding can fail for
      count = 0;
      break;
    }
    ++count;
  }
  BIO_free(in);
  ERR_clear_error();
  return count;
}

// As the store lookup reads one entry's bytes with the "file:" loader: adds each certificate and
// revocation list it decodes; whether the last thing it yielded was one of them, added (nothing, or
// a key, or a damaged part before anything, is not).
bool add_store_file(X509_STORE* store, const std::string& data, const OSSL_STORE_SEARCH* criterion,
                    TrustLookup& trust) {
  errno = 0;
  BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  OSSL_STORE_CTX* file = in != nullptr ? OSSL_STORE_attach(in, "file", nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr)
                                       : nullptr;
  if (file == nullptr) {
    if (step_ran_out_of_memory()) trust.note(ENOMEM);
    BIO_free(in);
    return false;
  }
  // Asked of a file as OpenSSL's lookup asks it (the loader searches directories only).
  if (criterion != nullptr) (void)OSSL_STORE_find(file, criterion);
  bool ok = false;
  for (;;) {
    if (util::exit_begun()) {
      ok = false;
      break;
    }
    errno = 0;
    OSSL_STORE_INFO* info = OSSL_STORE_load(file);
    if (info == nullptr) {
      if (!OSSL_STORE_eof(file) && step_ran_out_of_memory()) trust.note(ENOMEM);
      break;
    }
    switch (OSSL_STORE_INFO_get_type(info)) {
      case OSSL_STORE_INFO_CERT:
        ok = X509_STORE_add_cert(store, OSSL_STORE_INFO_get0_CERT(info)) == 1;
        break;
      case OSSL_STORE_INFO_CRL:
        ok = X509_STORE_add_crl(store, OSSL_STORE_INFO_get0_CRL(info)) == 1;
        break;
      default:
        ok = false;
        break;
    }
    OSSL_STORE_INFO_free(info);
    if (!ok) break;
  }
  OSSL_STORE_close(file);
  BIO_free(in);
  return ok;
}

// The path that OpenSSL's "file:" loader opens for `uri`, as it derives it: the text itself, or a
// "file:" URI's absolute path; the first that exists. Empty when none does.
std::string store_path(const std::string& uri) {
  std::vector<std::string> candidates;
  bool whole = true;
  if (uri.size() >= 5 && ::strncasecmp(uri.c_str(), "file:", 5) == 0) {
    std::string rest = uri.substr(5);
    if (rest.starts_with("//")) {
      whole = false;
      if (rest.size() >= 12 && ::strncasecmp(rest.c_str() + 2, "localhost/", 10) == 0)
        rest = rest.substr(11);
      else if (rest.size() >= 3 && rest[2] == '/')
        rest = rest.substr(2);
      else
        rest.clear();
    }
    if (rest.starts_with('/')) candidates.push_back(rest);
  }
  if (whole) candidates.insert(candidates.begin(), uri);
  for (const std::string& path : candidates) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return path;
  }
  return {};
}

// Whether the "file:" loader lists the entry `entry` of a directory for a subject of hash `hash`
// (8 hexadecimal digits): "<hash>.<digits>" or "<hash>.r<digits>" (revocation lists), the hash in
// either case, and no name that begins with a dot.
bool store_lists(std::string_view entry, std::string_view hash) {
  if (entry.size() < hash.size() + 2 || entry.front() == '.' ||
      ::strncasecmp(entry.data(), hash.data(), hash.size()) != 0 || entry[hash.size()] != '.')
    return false;
  std::string_view suffix = entry.substr(hash.size() + 1);
  if (suffix.front() == 'r') suffix.remove_prefix(1);
  return !suffix.empty() && suffix.find_first_not_of("0123456789") == std::string_view::npos;
}

// The store lookup (2. above): whether it ended well, with what it read added to the store.
bool read_store(X509_STORE* store, const X509_NAME* name, TrustLookup& trust) {
  const std::string path = store_path(trust.store_uri);
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  OSSL_STORE_SEARCH* criterion = OSSL_STORE_SEARCH_by_name(const_cast<X509_NAME*>(name));
  bool ok = false;
  if (S_ISREG(info.st_mode)) {
    if (auto data = read_trust_file(path, trust)) ok = add_store_file(store, *data, criterion, trust);
  } else if (S_ISDIR(info.st_mode)) {
    // Listed as OpenSSL's loader lists it (readdir's order; opendir is close-on-exec).
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) trust.note(errno);
    int ok_hash = 0;
    const std::string hash = fmt::format("{:08x}", X509_NAME_hash_ex(name, nullptr, nullptr, &ok_hash));
    for (const dirent* entry = listing != nullptr && ok_hash != 0 ? ::readdir(listing) : nullptr;
         entry != nullptr; entry = ::readdir(listing)) {
      if (!store_lists(entry->d_name, hash)) continue;
      if (util::exit_begun()) {
        ok = false;
        break;
      }
      // An entry that is no regular file (a directory, a dangling link) ends it as nothing read.
      const std::string entry_path = path.ends_with('/') ? path + entry->d_name : path + "/" + entry->d_name;
      const auto data = read_trust_file(entry_path, trust);
      ok = data && add_store_file(store, *data, criterion, trust);
      if (!ok) break;
    }
    if (listing != nullptr) ::closedir(listing);
  }
  OSSL_STORE_SEARCH_free(criterion);
  ERR_clear_error();
  return ok;
}

// Whether the store holds a certificate of subject `name`: then `found` holds it, without a
// reference of its own, as OpenSSL's lookups fill it (the caller takes one, and never frees `found`).
bool found_in_store(X509_STORE* store, const X509_NAME* name, X509_OBJECT* found) {
  X509_STORE_lock(store);
  X509_OBJECT* stored = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* certificate = stored != nullptr ? X509_OBJECT_get0_X509(stored) : nullptr;
  const bool have = certificate != nullptr && X509_OBJECT_set1_X509(found, certificate) == 1;
  if (have) X509_free(certificate);
  X509_STORE_unlock(store);
  return have;
}

// OpenSSL's own lookup has changed: from 3.0.22 on (and in 3.5) the hashed directories go on past an
// entry "<hash>.<n>" that holds no certificate, or cannot be read, to the next one, up to the first
// name that is missing; and after 3.0 the default verify paths no longer look into the store.
struct DirectoryRules {
  bool past_unreadable_entries;
  bool store_lookup;
};
DirectoryRules directory_rules() {
  // 0xMNN00PP0: major, minor, patch.
  const unsigned long version = OpenSSL_version_num();
  const bool three_zero = (version >> 28) == 3 && ((version >> 20) & 0xff) == 0;
  return {.past_unreadable_entries = !three_zero || ((version >> 4) & 0xff) >= 22,
          .store_lookup = three_zero};
}

int by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  static const DirectoryRules kRules = directory_rules();
  auto* trust = static_cast<TrustLookup*>(X509_LOOKUP_get_method_data(lookup));
  if (type != X509_LU_X509 || trust == nullptr || name == nullptr) return 0;
  // The handshake that called this notes the errno of a failed step after it: left as it was.
  const int saved_errno = errno;
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  bool have = false;
  for (std::size_t d = 0; ok != 0 && d < trust->directories.size() && !have; ++d) {
    for (int n = 0;; ++n) {
      if (util::exit_begun()) break;
      const std::string path = fmt::format("{}/{:08x}.{}", trust->directories[d], hash, n);
      struct stat info {};
      if (kRules.past_unreadable_entries) {
        if (::lstat(path.c_str(), &info) != 0) break;
        const auto data = read_trust_file(path, *trust);
        if (data) (void)add_hashed_file(store, *data, *trust);
        continue;
      }
      if (::stat(path.c_str(), &info) != 0) break;
      const auto data = read_trust_file(path, *trust);
      if (!data || add_hashed_file(store, *data, *trust) == 0) break;
    }
    have = found_in_store(store, name, found);
  }
  if (!have && kRules.store_lookup && !util::exit_begun())
    have = read_store(store, name, *trust) && found_in_store(store, name, found);
  if (util::exit_begun()) have = false;  // a reading that the exit ended trusts nothing it read
  ERR_clear_error();
  errno = saved_errno;
  return have ? 1 : 0;
}

void free_trust_lookup(X509_LOOKUP* lookup) {
  delete static_cast<TrustLookup*>(X509_LOOKUP_get_method_data(lookup));
}

// The lookup method, made once for the process and never freed (contexts made later use it).
X509_LOOKUP_METHOD* trust_lookup_method() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("kavro trust directories");
    if (made != nullptr) {
      X509_LOOKUP_meth_set_free(made, &free_trust_lookup);
      X509_LOOKUP_meth_set_get_by_subject(made, &by_subject);
    }
    return made;
  }();
  return method;
}

// SSL_CERT_DIR, or the default directory; split at ':' for the hashed lookup, whole for the store's.
std::unique_ptr<TrustLookup> default_trust_lookup() {
  const char* listed = secure_getenv(X509_get_default_cert_dir_env());
  std::string_view text = listed != nullptr ? listed : X509_get_default_cert_dir();
  auto trust = std::make_unique<TrustLookup>();
  trust->store_uri = text;
  while (!text.empty()) {
    const auto end = text.find(':');
    if (end != 0) trust->directories.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return trust;
}

// OpenSSL's default verify paths, set up as SSL_CTX_set_default_verify_paths does (SSL_CERT_FILE or
// the default file, read now; SSL_CERT_DIR or the default directory, looked into for a certificate
// the file lacks), with every file opened close-on-exec. The error's text on failure.
std::expected<void, std::string> use_default_verify_paths(SSL_CTX* context) {
  static constexpr std::string_view kFailed = "TLS error: the default verify paths could not be set up";
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  const char* file = secure_getenv(X509_get_default_cert_file_env());
  if (const int error = add_pem_file(store, file != nullptr ? file : X509_get_default_cert_file());
      error != 0) {
    if (error == ENOMEM) return std::unexpected(system_text(ENOMEM));
    return std::unexpected(fmt::format("{}: {}", kFailed, std::generic_category().message(error)));
  }
  if (util::exit_begun()) return std::unexpected(std::string(kExiting));
  auto trust = default_trust_lookup();
  errno = 0;
  X509_LOOKUP_METHOD* method = trust_lookup_method();
  X509_LOOKUP* lookup = method != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
  if (lookup == nullptr) return std::unexpected(step_failure_text(kFailed));
  if (X509_STORE_set_ex_data(store, 0, trust.get()) != 1 ||
      X509_LOOKUP_set_method_data(lookup, trust.get()) != 1) {
    X509_STORE_set_ex_data(store, 0, nullptr);
    return std::unexpected(step_failure_text(kFailed));
  }
  (void)trust.release();  // the lookup's now: freed with it, and with it the store
  ERR_clear_error();
  return {};
}

// Notes a handshake step that failed for want of memory (OpenSSL's state machine clears errno as it
// begins each step, and the lookup above leaves it as it found it).
void note_failed_handshake_step(const SSL* ssl, int where, int ret) {
  if ((where & SSL_CB_EXIT) == 0 || ret > 0 || errno != ENOMEM) return;
  const int error = SSL_get_error(ssl, ret);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
  if (TrustLookup* trust = trust_lookup_of(ssl)) trust->note(ENOMEM);
}

// Notes a verification step that failed for want of memory: OpenSSL's verification takes a lookup
// that could not allocate for a certificate it does not have ("unable to get local issuer
// certificate"). The outcome is OpenSSL's own.
// Whether `leaf` names the peer that the connection `ssl` expects (its host names or its address):
// 1 yes, 0 no, -1 unknown (no memory to tell).
int names_expected_peer(SSL* ssl, X509* leaf) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  const unsigned int flags = X509_VERIFY_PARAM_get_hostflags(param);
  int outcome = 0;
  for (int n = 0;; ++n) {
    const char* host = X509_VERIFY_PARAM_get0_host(param, n);
    if (host == nullptr) break;
    const int matched = X509_check_host(leaf, host, 0, flags, nullptr);
    if (matched == 1) return 1;
    if (matched < 0) outcome = -1;
  }
  // No host name: the peer was given as an address (set_tls_peer_host sets one or the other).
  if (X509_VERIFY_PARAM_get0_host(param, 0) == nullptr) {
    char* address = X509_VERIFY_PARAM_get1_ip_asc(param);
    if (address == nullptr) return -1;
    const int matched = X509_check_ip_asc(leaf, address, flags);
    OPENSSL_free(address);
    if (matched == 1) return 1;
    if (matched < 0) outcome = -1;
  }
  return outcome;
}

int note_failed_verify_step(int preverify_ok, X509_STORE_CTX* check) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(check, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TrustLookup* trust = ssl != nullptr ? trust_lookup_of(ssl) : nullptr;
  if (preverify_ok == 0 && errno == ENOMEM && trust != nullptr) trust->note(ENOMEM);
  // OpenSSL copies the connection's expected peer into each verification without checking that the
  // copy succeeded: a copy that found no memory would leave the peer's name unchecked. The leaf is
  // checked here against the connection's own names, whatever the copy did; a check that cannot be
  // made refuses the peer.
  if (preverify_ok != 0 && ssl != nullptr && X509_STORE_CTX_get_error_depth(check) == 0) {
    X509* leaf = X509_STORE_CTX_get_current_cert(check);
    const int named = leaf != nullptr ? names_expected_peer(ssl, leaf) : -1;
    if (named != 1) {
      if (named < 0 && trust != nullptr) trust->note(ENOMEM);
      X509_STORE_CTX_set_error(check, X509_V_ERR_HOSTNAME_MISMATCH);
      return 0;
    }
  }
  return preverify_ok;
}

}  // namespace

std::expected<std::unique_ptr<boost::asio::ssl::context>, std::string> make_tls_client_context() {
  namespace ssl = boost::asio::ssl;
  try {
    // The context of Asio's tls_client, made here: Asio's own constructor goes on with a context that
    // OpenSSL could not make when OpenSSL left no error behind (no memory for one either).
    errno = 0;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> made(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!made) {
      unsigned long error = 0;
      if (!step_ran_out_of_memory(&error) && error != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        return std::unexpected(std::string("TLS error: ") + text);
      }
      return std::unexpected(system_text(ENOMEM));
    }
    SSL_CTX_set_min_proto_version(made.get(), TLS1_VERSION);
    auto context = std::make_unique<ssl::context>(made.get());
    (void)made.release();  // the context's now
    context->set_options(ssl::context::no_compression);
    SSL_CTX_set_verify(context->native_handle(), SSL_VERIFY_PEER, &note_failed_verify_step);
    SSL_CTX_set_info_callback(context->native_handle(), &note_failed_handshake_step);
    if (auto paths = use_default_verify_paths(context->native_handle()); !paths)
      return std::unexpected(std::move(paths.error()));
    errno = 0;
    if (SSL_CTX_set_cipher_list(context->native_handle(), kCipherList) != 1)
      return std::unexpected(step_failure_text("TLS error: cipher list rejected"));
    return context;
  } catch (const std::exception& e) {
    // The system out of memory says so in its own words ("TLS error: Cannot allocate memory").
    if (auto text = util::system_failure_text(std::current_exception()))
      return std::unexpected("TLS error: " + *text);
    return std::unexpected(std::string("TLS error: ") + e.what());
  }
}

std::expected<void, std::string> check_tls_stream(SSL* ssl) {
  if (ssl != nullptr && SSL_get_rbio(ssl) != nullptr) return {};
  return std::unexpected(system_text(ENOMEM));
}

std::optional<std::string> tls_step_memory_failure() {
  if (step_ran_out_of_memory()) return system_text(ENOMEM);
  return std::nullopt;
}

std::expected<void, std::string> set_tls_peer_host(SSL* ssl, const std::string& host) {
  static constexpr std::string_view kFailed = "TLS error: the peer's name could not be set";
  errno = 0;
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
      return std::unexpected(step_failure_text(kFailed));
  } else {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
      return std::unexpected(step_failure_text(kFailed));
  }
  // The handshake notes a step of its own that fails for want of memory by errno (its state machine
  // clears it too).
  errno = 0;
  return {};
}

std::string tls_handshake_error_text(SSL* ssl, const boost::system::error_code& error) {
  if (const TrustLookup* trust = trust_lookup_of(ssl)) {
    // A certificate that could not be read, or a step that ran out of memory, makes the handshake
    // fail as if for a reason of the peer's: the want of the system's comes first.
    if (const int failure = trust->failure.load(); failure != 0) return system_text(failure);
  }
  const long verify = SSL_get_verify_result(ssl);
  if (verify == X509_V_ERR_OUT_OF_MEM || is_memory_error(error)) return system_text(ENOMEM);
  if (verify != X509_V_OK)
    return fmt::format("TLS error: certificate verify failed: {}", X509_verify_cert_error_string(verify));
  return "TLS error: " + error.message();
}

}  // namespace kavro::transport
