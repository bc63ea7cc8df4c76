// The client context's trust store against OpenSSL's own: make_tls_client_context sets up the
// default verify paths by hand (to read the trust file close-on-exec), so for each place a CA can
// be trusted from (SSL_CERT_FILE, SSL_CERT_DIR, the built-in defaults) a certificate is verified
// against its store and against the store of a context set up by SSL_CTX_set_default_verify_paths,
// and the two outcomes must be the same: an OpenSSL whose own set-up learns another place or
// another rule shows here, not as a gateway that one client trusts and the other does not.

#include "transport/tls.h"

#include "pki.h"
#include "scoped_env.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavro::transport {
namespace {

namespace fs = std::filesystem;

struct TrustSslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using TrustKey = kavro::testing::PkeyPtr;
using TrustCert = kavro::testing::X509Ptr;

[[noreturn]] void trust_fail(const std::string& what) {
  throw std::runtime_error("trust test: " + what + ": " + ERR_error_string(ERR_get_error(), nullptr));
}

// A certificate and its key: a CA (self-signed) or a server certificate that a CA issued.
struct Issued {
  TrustKey key;
  TrustCert cert;
};

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) trust_fail("extension");
  X509_EXTENSION_free(extension);
}

// `issuer` null: a self-signed CA named `name`; otherwise a server certificate for trust.test.
Issued issue(const std::string& name, const Issued* issuer) {
  static std::atomic<long> serial{1};
  Issued made{TrustKey(EVP_EC_gen("P-256")), TrustCert(X509_new())};
  if (!made.key || !made.cert) trust_fail("key");
  X509* x = made.cert.get();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509* signer_cert = issuer != nullptr ? issuer->cert.get() : x;
  EVP_PKEY* signer_key = issuer != nullptr ? issuer->key.get() : made.key.get();
  X509_set_issuer_name(x, X509_get_subject_name(signer_cert));
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
  X509_set_pubkey(x, made.key.get());
  add_extension(x, signer_cert, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(x, signer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, signer_cert, NID_authority_key_identifier, "keyid:always");
    add_extension(x, signer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, signer_cert, NID_key_usage, "critical,digitalSignature");
    add_extension(x, signer_cert, NID_ext_key_usage, "serverAuth");
    add_extension(x, signer_cert, NID_subject_alt_name, "DNS:trust.test");
  }
  if (X509_sign(x, signer_key, EVP_sha256()) <= 0) trust_fail("signature");
  return made;
}

std::string pem_of(X509* cert) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  return text;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `cert` into `dir` under the name a hashed directory lookup looks for: "<subject hash>.0", as
// `openssl rehash` names its links.
void put_hashed(const fs::path& dir, X509* cert) {
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  write_text(dir / name, pem_of(cert));
}

bool valid_now(X509* cert) {
  return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 &&
         X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

std::vector<TrustCert> pem_certificates(const fs::path& path) {
  std::vector<TrustCert> found;
  BIO* in = BIO_new_file(path.c_str(), "r");
  if (in == nullptr) {
    ERR_clear_error();
    return found;
  }
  while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) found.emplace_back(cert);
  BIO_free(in);
  ERR_clear_error();  // the end of the file
  return found;
}

// A certificate, valid now, of the built-in default file and one of the built-in default directory
// (each as the machine has it; none where it has none).
std::vector<TrustCert> system_roots() {
  std::vector<TrustCert> roots;
  for (TrustCert& cert : pem_certificates(X509_get_default_cert_file())) {
    if (valid_now(cert.get())) {
      roots.push_back(std::move(cert));
      break;
    }
  }
  std::error_code ec;
  std::vector<fs::path> hashed;
  const std::regex hash_name("[0-9a-f]{8}\\.[0-9]+");
  for (const auto& entry : fs::directory_iterator(X509_get_default_cert_dir(), ec))
    if (std::regex_match(entry.path().filename().string(), hash_name)) hashed.push_back(entry.path());
  std::sort(hashed.rbegin(), hashed.rend());  // from the end: most likely another root than the file's first
  for (const fs::path& path : hashed) {
    auto certs = pem_certificates(path);
    if (!certs.empty() && valid_now(certs.front().get())) {
      roots.push_back(std::move(certs.front()));
      break;
    }
  }
  return roots;
}

// X509_V_OK, or why `cert` does not verify (with no intermediates) against the store of `context`:
// as a handshake checks a TLS server's certificate, or (`as_server` false: a CA of the store, which
// is no server's) with no purpose.
int verify_against(SSL_CTX* context, X509* cert, bool as_server) {
  X509_STORE_CTX* check = X509_STORE_CTX_new();
  if (check == nullptr || X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context), cert, nullptr) != 1 ||
      X509_STORE_CTX_set_default(check, as_server ? "ssl_server" : "default") != 1)
    trust_fail("verify context");
  const int verified = X509_verify_cert(check);
  const int error = verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(check);
  X509_STORE_CTX_free(check);
  ERR_clear_error();
  return error;
}

std::string verify_text(int result) {
  return std::to_string(result) + " (" + X509_verify_cert_error_string(result) + ")";
}

// The CAs of one case: `placed` goes where the case puts it, `other` beside it as a decoy, and
// `unknown` nowhere.
struct TrustCas {
  Issued placed = issue("Trust Test Placed CA", nullptr);
  Issued other = issue("Trust Test Other CA", nullptr);
  Issued unknown = issue("Trust Test Unknown CA", nullptr);
};

// SSL_CERT_FILE and SSL_CERT_DIR of a case (nullopt: unset).
struct TrustPlaces {
  std::optional<std::string> file, dir;
};

struct TrustCase {
  const char* name;
  // Writes the case's files into the folder given and names them.
  std::function<TrustPlaces(const fs::path&, const TrustCas&)> place;
  bool trusts_placed;  // the certificate that the placed CA issued verifies
  bool trusts_system;  // the built-in default places' certificates verify
};

// The test's files, removed at the end of the test however it ends.
struct TrustFolder {
  fs::path path = fs::path(::testing::TempDir()) / ("tls_trust_" + std::to_string(::getpid()));
  TrustFolder() { fs::remove_all(path); }
  TrustFolder(const TrustFolder&) = delete;
  TrustFolder& operator=(const TrustFolder&) = delete;
  ~TrustFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(TlsTrustStore, TrustsWhatOpenSslsOwnDefaultPathsTrust) {
  const TrustFolder folder;
  const std::vector<TrustCert> system = system_roots();
  const TrustCase cases[] = {
      {"SSL_CERT_FILE: the CA alone",
       [](const fs::path& at, const TrustCas& cas) {
         write_text(at / "ca.pem", pem_of(cas.placed.cert.get()));
         return TrustPlaces{(at / "ca.pem").string(), std::nullopt};
       },
       true, false},
      {"SSL_CERT_FILE: a bundle with text around its certificates, the CA second",
       [](const fs::path& at, const TrustCas& cas) {
         write_text(at / "bundle.pem", "# Trust Test Other CA\n" + pem_of(cas.other.cert.get()) +
                                           "\n# Trust Test Placed CA\nIssuer: placed\n" +
                                           pem_of(cas.placed.cert.get()) + "\n# end\n");
         return TrustPlaces{(at / "bundle.pem").string(), std::nullopt};
       },
       true, false},
      {"SSL_CERT_FILE: a file that does not exist (the CA nowhere)",
       [](const fs::path& at, const TrustCas&) {
         return TrustPlaces{(at / "missing.pem").string(), std::nullopt};
       },
       false, false},
      {"SSL_CERT_DIR: a hashed directory",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "hashed");
         put_hashed(at / "hashed", cas.other.cert.get());
         put_hashed(at / "hashed", cas.placed.cert.get());
         return TrustPlaces{std::nullopt, (at / "hashed").string()};
       },
       true, false},
      {"SSL_CERT_DIR: the second of two directories",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "first");
         fs::create_directory(at / "second");
         put_hashed(at / "first", cas.other.cert.get());
         put_hashed(at / "second", cas.placed.cert.get());
         return TrustPlaces{std::nullopt, (at / "first").string() + ":" + (at / "second").string()};
       },
       true, false},
      {"SSL_CERT_FILE and SSL_CERT_DIR: the CA in the directory, another in the file",
       [](const fs::path& at, const TrustCas& cas) {
         write_text(at / "other.pem", pem_of(cas.other.cert.get()));
         fs::create_directory(at / "hashed");
         put_hashed(at / "hashed", cas.placed.cert.get());
         return TrustPlaces{(at / "other.pem").string(), (at / "hashed").string()};
       },
       true, false},
      {"neither: the built-in default file and directory",
       [](const fs::path&, const TrustCas&) { return TrustPlaces{}; }, false, true},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = folder.path / std::to_string(&c - cases);
    fs::create_directories(at);
    const TrustCas cas;
    const Issued placed_server = issue("trust.test", &cas.placed);
    const Issued unknown_server = issue("trust.test", &cas.unknown);
    const TrustPlaces places = c.place(at, cas);
    const kavro::testing::ScopedEnv file_env(X509_get_default_cert_file_env(), places.file);
    const kavro::testing::ScopedEnv dir_env(X509_get_default_cert_dir_env(), places.dir);

    auto ours = make_tls_client_context();
    ASSERT_TRUE(ours) << ours.error();
    std::unique_ptr<SSL_CTX, TrustSslCtxFree> openssls(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(openssls);
    ASSERT_EQ(SSL_CTX_set_default_verify_paths(openssls.get()), 1);

    struct Check {
      const char* what;
      X509* cert;
      bool as_server;
      std::optional<int> expected;  // nullopt: whatever OpenSSL's own store says
    };
    std::vector<Check> checks = {
        {"a server certificate of the placed CA", placed_server.cert.get(), true,
         c.trusts_placed ? X509_V_OK : X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"a server certificate of an unknown CA", unknown_server.cert.get(), true,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    };
    for (const TrustCert& root : system)
      checks.push_back({"a certificate of the built-in default places", root.get(), false,
                        c.trusts_system ? std::optional<int>(X509_V_OK) : std::nullopt});
    for (const Check& check : checks) {
      SCOPED_TRACE(check.what);
      const int by_ours = verify_against((*ours)->native_handle(), check.cert, check.as_server);
      const int by_openssls = verify_against(openssls.get(), check.cert, check.as_server);
      EXPECT_EQ(verify_text(by_ours), verify_text(by_openssls));
      if (check.expected) {
        EXPECT_EQ(verify_text(by_openssls), verify_text(*check.expected));
      }
    }
  }
  // Checked above as far as the machine allows; said here so that a run without them shows it.
  if (system.empty()) GTEST_SKIP() << "the built-in default places hold no certificate valid now";
}

}  // namespace
}  // namespace kavro::transport
