// The client context's trust store against OpenSSL's own: make_tls_client_context sets up the
// default verify paths by hand (to read the trust file close-on-exec), so for each place a CA can
// be trusted from (SSL_CERT_FILE, SSL_CERT_DIR, the built-in defaults) a certificate is verified
// against its store and against the store of a context set up by SSL_CTX_set_default_verify_paths,
// and the two outcomes must be the same: an OpenSSL whose own set-up learns another place or
// another rule shows here, not as a gateway that one client trusts and the other does not. The
// directory's layouts (links, ':' lists, collisions, DER, gaps in the numbers, damaged blocks, keys,
// names the lookups do or do not read) are checked against the running OpenSSL's own lookups only:
// its versions differ in what they read.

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
#include <cctype>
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

std::string der_of(X509* cert) {
  unsigned char* data = nullptr;
  const int size = i2d_X509(cert, &data);
  if (size <= 0) trust_fail("DER");
  std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  OPENSSL_free(data);
  return bytes;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  return text;
}

// The name a hashed directory lookup looks for `cert` under: "<subject hash>.<suffix>", as `openssl
// rehash` names its links ("<hash>.0", then ".1" for a second subject of the same hash).
std::string hashed_name(X509* cert, const std::string& suffix = "0") {
  char name[16];
  std::snprintf(name, sizeof name, "%08lx", X509_subject_name_hash(cert));
  return std::string(name) + "." + suffix;
}

void put_hashed(const fs::path& dir, X509* cert) {
  write_text(dir / hashed_name(cert), pem_of(cert));
}

// A PEM block whose base64 is damaged.
const std::string kDamagedBlock =
    "-----BEGIN CERTIFICATE-----\nMIIB!!not base64!!\n-----END CERTIFICATE-----\n";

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

// The CAs of one case: `placed` goes where the case puts it, `other` beside it as a decoy, `twin`
// (the placed CA's subject, another key: the same hash) as one that collides with it, and `unknown`
// nowhere.
struct TrustCas {
  Issued placed = issue("Trust Test Placed CA", nullptr);
  Issued twin = issue("Trust Test Placed CA", nullptr);
  Issued other = issue("Trust Test Other CA", nullptr);
  Issued unknown = issue("Trust Test Unknown CA", nullptr);
};

// SSL_CERT_FILE and SSL_CERT_DIR of a case (nullopt: unset).
struct TrustPlaces {
  std::optional<std::string> file, dir;
};

// SSL_CERT_DIR alone: the folder `dir` of the case's, with SSL_CERT_FILE naming no file.
TrustPlaces dir_only(const fs::path& at, const char* dir) {
  return TrustPlaces{(at / "missing.pem").string(), (at / dir).string()};
}

struct TrustCase {
  const char* name;
  // Writes the case's files into the folder given and names them.
  std::function<TrustPlaces(const fs::path&, const TrustCas&)> place;
  // Whether the certificate that the placed CA issued verifies (nullopt: as OpenSSL's own store of
  // the running OpenSSL says; its versions differ in what their directory lookups read).
  std::optional<bool> trusts_placed;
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
      // SSL_CERT_DIR alone (SSL_CERT_FILE names no file), laid out in each way a directory lookup
      // may meet: whatever OpenSSL's own lookups make of it, the same.
      {"SSL_CERT_DIR: symbolic links to the CAs' files elsewhere, as `openssl rehash` makes them",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directories(at / "files");
         fs::create_directory(at / "links");
         write_text(at / "files" / "placed.pem", pem_of(cas.placed.cert.get()));
         write_text(at / "files" / "other.pem", pem_of(cas.other.cert.get()));
         fs::create_symlink("../files/placed.pem", at / "links" / hashed_name(cas.placed.cert.get()));
         fs::create_symlink(at / "files" / "other.pem", at / "links" / hashed_name(cas.other.cert.get()));
         return dir_only(at, "links");
       },
       true, false},
      {"SSL_CERT_DIR: a ':' list with empty parts, the CA in the last directory",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "a");
         fs::create_directory(at / "b");
         put_hashed(at / "a", cas.other.cert.get());
         put_hashed(at / "b", cas.placed.cert.get());
         return TrustPlaces{(at / "missing.pem").string(),
                            ":" + (at / "a").string() + "::" + (at / "b").string() + ":"};
       },
       true, false},
      {"SSL_CERT_DIR: two CAs of one subject (a collision), the CA second as <hash>.1",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.twin.cert.get(), "0"), pem_of(cas.twin.cert.get()));
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "1"), pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       true, false},
      {"SSL_CERT_DIR: a ':' list, the first directory holding the subject with another key",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "a");
         fs::create_directory(at / "b");
         put_hashed(at / "a", cas.twin.cert.get());
         put_hashed(at / "b", cas.placed.cert.get());
         return TrustPlaces{(at / "missing.pem").string(), (at / "a").string() + ":" + (at / "b").string()};
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: the CA as DER at <hash>.0",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.placed.cert.get()), der_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: the CA at <hash>.1 with no <hash>.0",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "1"), pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: the CA at <hash>.0 followed by a damaged PEM block",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.placed.cert.get()),
                    pem_of(cas.placed.cert.get()) + kDamagedBlock);
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: a damaged PEM block, then the CA, at <hash>.0",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.placed.cert.get()),
                    kDamagedBlock + pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: a private key at <hash>.0, the CA at <hash>.1",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "0"), key_pem(cas.placed.key.get()));
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "1"), pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: an empty <hash>.0, the CA at <hash>.1",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "0"), "");
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "1"), pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: a directory at <hash>.0, the CA at <hash>.1",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directories(at / "d" / hashed_name(cas.placed.cert.get(), "0"));
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "1"), pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: a dangling link at <hash>.0, the CA at <hash>.1",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         fs::create_symlink(at / "nowhere.pem", at / "d" / hashed_name(cas.placed.cert.get(), "0"));
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "1"), pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: the CA under another subject's hash",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.other.cert.get(), "1"), pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: the CA under its hash in capitals",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         std::string name = hashed_name(cas.placed.cert.get());
         for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         write_text(at / "d" / name, pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: the CA under a revocation list's name, <hash>.r0",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "r0"), pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: the CA under a name with more after its number, <hash>.0.pem",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "0.pem"), pem_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: a server certificate (no CA) at <hash>.0 and the CA as DER at <hash>.2",
       [](const fs::path& at, const TrustCas& cas) {
         fs::create_directory(at / "d");
         const Issued leaf = issue("trust.test", &cas.twin);
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "0"), pem_of(leaf.cert.get()));
         write_text(at / "d" / hashed_name(cas.placed.cert.get(), "2"), der_of(cas.placed.cert.get()));
         return dir_only(at, "d");
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: a PEM bundle file, not a directory",
       [](const fs::path& at, const TrustCas& cas) {
         write_text(at / "bundle.pem", pem_of(cas.other.cert.get()) + pem_of(cas.placed.cert.get()));
         return TrustPlaces{(at / "missing.pem").string(), (at / "bundle.pem").string()};
       },
       std::nullopt, false},
      {"SSL_CERT_DIR: a directory that does not exist",
       [](const fs::path& at, const TrustCas&) { return dir_only(at, "missing"); }, false, false},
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
         c.trusts_placed
             ? std::optional<int>(*c.trusts_placed ? X509_V_OK : X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
             : std::nullopt},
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
