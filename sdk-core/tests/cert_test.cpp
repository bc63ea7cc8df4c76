/*
 * Exercises the path from a PKCS#12 file to a signed request: a file and password become a
 * LoadedCertificate, which is checked for expiry and subject and then signs request parameters.
 * Input files come either ready made from the test support code or are assembled here bag by bag,
 * while tests that need no file hand a key and certificate straight to LoadedCertificate::create.
 * Signatures are judged with the public key inside the certificate, never by comparing them with
 * stored bytes. Most tests walk a table of cases under a SCOPED_TRACE, and refusals are compared
 * with the exact CertError expected.
 */
#include "cert/cert.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "pkcs12.h"
#include "pki.h"

namespace kavro {
namespace {

namespace t = kavro::testing;
using Bytes = t::Bytes;

// The stream can be closed before returning because the decoded key no longer depends on it; the
// returned pointer then holds the key.
t::PkeyPtr read_pem_key(const std::filesystem::path& p) {
  FILE* f = std::fopen(p.c_str(), "r");
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return t::PkeyPtr(k);
}

// Verifies a base64 signature over `message` with the certificate's public key, the way the
// gateway does, and checks that it is one modulus long in standard base64 on one line.
::testing::AssertionResult verifies(const LoadedCertificate& cert, std::string_view message,
                                    const std::string& b64) {
  EVP_PKEY* pub = X509_get0_pubkey(cert.certificate());
  const auto modulus = static_cast<std::size_t>(EVP_PKEY_get_size(pub));
  // Base64 writes 4 characters for every started group of 3 bytes: a 256-byte modulus makes 86
  // groups, so 344 characters. The alphabet check also rejects line breaks, which would otherwise
  // slip through to a decoder that tolerates white space at the ends.
  if (b64.size() != 4 * ((modulus + 2) / 3) ||
      b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
          std::string::npos) {
    return ::testing::AssertionFailure() << "not one modulus in base64: " << b64;
  }
  Bytes sig(b64.size());
  // EVP_DecodeBlock counts padding as zero bytes, so 344 characters decode to 258 bytes even when
  // only 256 are signature. The buffer therefore starts at the full text length and is cut to the
  // modulus afterwards. A decoding error returns -1, which the size test below also catches.
  const int n = EVP_DecodeBlock(sig.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < static_cast<int>(modulus)) return ::testing::AssertionFailure() << "bad base64";
  sig.resize(modulus);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The && keeps the verify step from running on a context whose setup failed. Both calls can
  // return negative values on error, so only a result of exactly 1 counts as success.
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, pub) == 1 &&
      EVP_DigestVerify(ctx, sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return ::testing::AssertionFailure() << "signature does not verify over \"" << message << "\"";
  return ::testing::AssertionSuccess();
}

// On failure this records a test failure but returns null instead of stopping the test, so callers
// must assert on the pointer before using it.
std::shared_ptr<const LoadedCertificate> loaded(const t::Identity& id) {
  auto c = LoadedCertificate::create(id.key.get(), id.cert.get());
  if (!c) ADD_FAILURE() << c.error().display();
  return c ? *c : nullptr;
}

// Gives a text for any outcome, so it can be streamed into an assertion without first testing
// which kind of error is held.
std::string error_of(const std::expected<std::shared_ptr<const LoadedCertificate>, GeneralError>& r) {
  if (r) return "loaded";
  const auto* ce = r.error().get_if<CertError>();
  return ce ? ce->debug() : "not a CertError: " + r.error().display();
}

// Files share one directory, so each needs its own name; two cases using the same name would end
// up with the same path.
std::filesystem::path write_temp(const std::string& name, const Bytes& data) {
  const auto p = t::temp_dir() / name;
  t::write_file(p, data);
  return p;
}

TEST(LoadCertificate, ReadsFilesMadeByOtherTools) {
  const t::MadeFiles& files = t::made_files();
  // The table below holds raw pointers into these two keys, so both must outlive it.
  const t::PkeyPtr user_key = read_pem_key(files.user_key);
  const t::PkeyPtr other_key = read_pem_key(files.other_key);
  struct Case {
    const char* variant;
    EVP_PKEY* key;
  } cases[] = {
      {"openssl_default", user_key.get()},
      {"openssl_legacy", user_key.get()},
      {"cryptography_default", user_key.get()},
      {"cryptography_legacy", user_key.get()},
      {"ca_first", user_key.get()},
      {"other_password", user_key.get()},
      // Nothing ties the key to the certificate: the file's first key is taken as it is.
      {"mismatched_key", other_key.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const t::P12Variant& v = files.variant(c.variant);
    auto cert = load_certificate(v.path.string(), v.password, files.personal_id);
    ASSERT_TRUE(cert) << error_of(cert);
    EXPECT_EQ((*cert)->subject(), files.user_subject);
    EXPECT_EQ(cert_serial_text(**cert), files.user_serial);
    // EVP_PKEY_eq returns 0 for different keys and negative values when it cannot compare them, so
    // the result is compared with 1 rather than used as a boolean.
    EXPECT_EQ(EVP_PKEY_eq((*cert)->key(), c.key), 1);
    EXPECT_TRUE(check_certificate(**cert, files.personal_id));
    // In the mismatched file the signing key is not the partner of the certificate's public key,
    // so its signature could not verify here; that row only shows that loading and checking
    // succeed.
    if (c.key == user_key.get()) {
      EXPECT_TRUE(verifies(**cert, files.personal_id, sign_base64(**cert, files.personal_id).value()));
    }
  }
}

TEST(LoadCertificate, ReportsTheFirstFailingStep) {
  const t::MadeFiles& files = t::made_files();
  const t::Identity& user = t::user_identity("A123456789");
  // One readable certificate list, shared by the files built below so that they differ only in the
  // key bag or in how the contents are encrypted.
  const Bytes certs = t::safe_contents({t::cert_bag(user.cert_der)});
  auto pfx_file = [&](const std::string& name, const std::vector<Bytes>& contents) {
    return write_temp(name, t::pfx(contents)).string();
  };
  // Only the key bag is encrypted, always under "secret", while the certificates stay readable
  // with any password. A wrong password therefore first shows at the key and gives PasswordError,
  // where the ready-made files opened with a wrong password give KeyError.
  auto key_then_certs = [&](const std::string& name, const t::Encryption& enc, const Bytes& pkcs8) {
    return pfx_file(name, {t::data_content(t::safe_contents({t::shrouded_key_bag(enc, pkcs8, "secret")})),
                           t::data_content(certs)});
  };
  t::PkeyPtr ec(EVP_EC_gen("P-256"));
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(ec.get());
  unsigned char* buf = nullptr;
  // With a null buffer pointer OpenSSL allocates the output itself, which is why the bytes are
  // copied out and the buffer is released with OPENSSL_free, separately from the structure it was
  // encoded from.
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &buf);
  const Bytes ec_pkcs8(buf, buf + len);
  OPENSSL_free(buf);
  PKCS8_PRIV_KEY_INFO_free(p8);
  // Declares one round more than the limit but leaves the key bytes unencrypted, so building the
  // file does not cost that many rounds. The expected CertFileReadError shows that the count
  // itself is refused, rather than the password or the key.
  t::Encryption too_many_rounds = t::pbes2(p12::kMaxIterationCount + 1);
  too_many_rounds.encrypt = [](const Bytes& b, std::string_view) { return b; };
  // A directory exists but has no contents to read, so it must count as a read error and not as a
  // failure to open.
  std::filesystem::create_directories(t::temp_dir() / "a_directory");
  // Files that would hang or exhaust a plain read: a FIFO without a writer, an endless device and
  // a file over the cap.
  const auto fifo = t::temp_dir() / "a_fifo";
  // mkfifo fails if the path already exists, so a FIFO left by an earlier run has to go first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // resize_file works only on an existing file, so an empty one is created first; the temporary
  // stream is closed again at the end of its statement.
  const auto oversized = t::temp_dir() / "oversized.p12";
  { std::ofstream(oversized, std::ios::binary | std::ios::trunc); }
  // 1,048,577 bytes, a single byte more than 1 MiB, so an off-by-one in the size limit would be
  // noticed.
  std::filesystem::resize_file(oversized, (std::size_t{1} << 20) + 1);

  const auto& def = files.variant("openssl_default");
  // Several rows have more than one thing wrong, or could fail at more than one step, and so fix
  // the order of the steps. The garbage key comes with an id that no certificate holds, yet
  // PrivateKeyGenerateError is wanted: the key is judged before the subject. SubjectNotMatchError
  // appears only where the file, password and key are all good.
  struct Case {
    const char* name;
    std::string path;
    std::string password;
    std::string personal_id;
    CertError want;
  } cases[] = {
      {"missing file", (t::temp_dir() / "missing.p12").string(), "x", "A123456789",
       CertError::CertFileOpenFail{"No such file or directory"}},
      {"a directory", (t::temp_dir() / "a_directory").string(), "x", "A123456789",
       CertError::CertFileReadError{}},
      {"a FIFO", fifo.string(), "x", "A123456789", CertError::CertFileReadError{}},
      {"a device", "/dev/zero", "x", "A123456789", CertError::CertFileReadError{}},
      {"over 1 MiB", oversized.string(), "x", "A123456789", CertError::CertFileReadError{}},
      {"not PKCS#12", files.user_cert.string(), "x", "A123456789", CertError::CertFileReadError{}},
      {"openssl default, wrong password", def.path.string(), "wrong", files.personal_id,
       CertError::KeyError{}},
      {"openssl -legacy, wrong password", files.variant("openssl_legacy").path.string(), "wrong",
       files.personal_id, CertError::KeyError{}},
      {"cryptography, wrong password", files.variant("cryptography_default").path.string(), "wrong",
       files.personal_id, CertError::KeyError{}},
      {"no key bag", files.variant("no_key").path.string(), files.variant("no_key").password,
       files.personal_id, CertError::PasswordError{}},
      // Fixed bytes for the key: a freshly made key's last block decrypted with the wrong password
      // passes the padding check one run in 256 and then fails as a key instead.
      {"only the key encrypted, wrong password",
       key_then_certs("keyonly.p12", t::pbe_sha1_3des(), Bytes(48, 0x5a)), "wrong", "A123456789",
       CertError::PasswordError{}},
      {"key in an unsupported scheme", key_then_certs("rc4key.p12", t::unsupported(), user.key_pkcs8),
       "secret", "A123456789", CertError::PasswordError{}},
      {"content in an unsupported scheme",
       pfx_file("rc4content.p12", {t::encrypted_content(t::unsupported(), certs, "secret")}), "secret",
       "A123456789", CertError::KeyError{}},
      {"key that is not PKCS#8, and no matching certificate",
       key_then_certs("garbagekey.p12", t::pbes2(), Bytes{0x30, 0x03, 0x02, 0x01, 0x00}), "secret",
       "B000000000", CertError::PrivateKeyGenerateError{}},
      {"EC key", key_then_certs("eckey.p12", t::pbes2(), ec_pkcs8), "secret", "A123456789",
       CertError::PrivateKeyGenerateError{}},
      {"iteration count above the limit", key_then_certs("rounds.p12", too_many_rounds, user.key_pkcs8),
       "secret", "A123456789", CertError::CertFileReadError{}},
      {"subject without the personal id", def.path.string(), def.password, "B987654321",
       CertError::SubjectNotMatchError{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load_certificate(c.path, c.password, c.personal_id);
    ASSERT_FALSE(r);
    // A GeneralError can hold something other than a CertError, in which case get_if gives null;
    // the assertion stops the test before the dereference.
    const auto* got = r.error().get_if<CertError>();
    ASSERT_NE(got, nullptr) << r.error().display();
    EXPECT_EQ(*got, c.want) << got->debug();
    EXPECT_EQ(r.error().display(), c.want.display());
  }
  // Takes its path from the first row, so the missing-file case must stay at the top of the table.
  EXPECT_EQ(load_certificate(cases[0].path, "x", "A").error().display(),
            "The cert file location my be wrong No such file or directory");
}

TEST(LoadCertificate, TakesTheFirstDecodableCertificateWhoseSubjectHoldsTheId) {
  const t::Identity& user = t::user_identity("A123456789");
  const t::Identity& other = t::user_identity("B111");
  // The CA shares the user's key. That does not disturb the test, because certificates are picked
  // by subject and not by key.
  t::IdentitySpec ca_spec;
  ca_spec.subject = {t::text_entry("CN", "Kavro Test CA")};
  ca_spec.key = user.key.get();
  const t::Identity ca = t::make_identity(ca_spec);
  // The certificate bags are, in order, an empty sequence that is no certificate, the CA, the
  // other user and the user. The first must be skipped without failing the load, and the order of
  // the rest decides which one wins when several subjects match.
  const auto path = write_temp(
      "chain.p12",
      t::pfx({t::data_content(t::safe_contents({t::shrouded_key_bag(t::pbes2(), user.key_pkcs8, "pw")})),
              t::data_content(t::safe_contents({t::cert_bag({0x30, 0x00}), t::cert_bag(ca.cert_der),
                                                t::cert_bag(other.cert_der), t::cert_bag(user.cert_der)}))}));
  // "B111" passes over the CA and finds the third bag. "Kavro Test" occurs in all three decodable
  // subjects, in the CA's CN and the others' O, so the CA wins as the earliest. The empty id is
  // contained in any subject and picks the CA for the same reason.
  struct Case {
    const char* personal_id;
    const char* subject;
  } cases[] = {
      {"A123456789", "CN=A123456789,O=Kavro Test,C=TW"},
      {"B111", "CN=B111,O=Kavro Test,C=TW"},
      {"Kavro Test", "CN=Kavro Test CA"},
      {"", "CN=Kavro Test CA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.personal_id);
    auto cert = load_certificate(path.string(), "pw", c.personal_id);
    ASSERT_TRUE(cert) << error_of(cert);
    EXPECT_EQ((*cert)->subject(), c.subject);
  }
}

TEST(SubjectText, IsRfc4514WithEscapes) {
  const t::Identity& base = t::user_identity("A123456789");
  auto entry = [](const char* field, std::string_view value, int type = V_ASN1_UTF8STRING) {
    return t::text_entry(field, value, type);
  };
  // Joining the previous entry puts OU into the same RDN as CN, which is written with "+" instead
  // of a comma.
  t::NameEntry ou = entry("OU", "y");
  ou.joins_previous = true;
  struct Case {
    const char* name;
    std::vector<t::NameEntry> subject;
    const char* want;
  } cases[] = {
      {"last RDN first",
       {entry("C", "TW", V_ASN1_PRINTABLESTRING), entry("CN", "A123456789")},
       "CN=A123456789,C=TW"},
      {"special characters", {entry("CN", "a,b+c;d<e>f\"g\\h")}, "CN=a\\,b\\+c\\;d\\<e\\>f\\\"g\\\\h"},
      {"leading number sign and edge spaces",
       {entry("CN", "#x"), entry("O", " two  ")},
       "O=\\ two \\ ,CN=\\#x"},
      {"control characters", {entry("CN", std::string("c\x01\x1f\x7f", 4))}, "CN=c\\01\\1f\\7f"},
      {"non-ASCII passes through", {entry("CN", "\xe7\x8e\x8b")}, "CN=\xe7\x8e\x8b"},
      {"multi-valued RDN", {entry("CN", "x"), ou}, "CN=x+OU=y"},
      {"BMPString value", {entry("CN", std::string("\0A\0B", 4), V_ASN1_BMPSTRING)}, "2.5.4.3=#1e0400410042"},
      {"unregistered type", {entry("1.2.3.4", "x")}, "1.2.3.4=#0c0178"},
      {"IA5String e-mail", {entry("emailAddress", "a@b", V_ASN1_IA5STRING)}, "EMAILADDRESS=a@b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t::IdentitySpec spec;
    spec.subject = c.subject;
    spec.key = base.key.get();
    const t::Identity id = t::make_identity(spec);
    EXPECT_EQ(rfc4514_name(X509_get_subject_name(id.cert.get())), c.want);
  }

  auto cert = loaded(base);
  ASSERT_TRUE(cert);
  EXPECT_TRUE(subject_has_cn(*cert, "A123456789"));
  // Part of the CN is enough for a match, but case counts, as the next check shows.
  EXPECT_TRUE(subject_has_cn(*cert, "A12"));
  EXPECT_FALSE(subject_has_cn(*cert, "a123456789"));
  // "TW" is in the subject as the country, so a search over the whole subject text would wrongly
  // find it.
  EXPECT_FALSE(subject_has_cn(*cert, "TW"));
}

// The limit is on the number of octets, not on the value: 00 80 followed by seven zeros is 2^63,
// which would fit in 64 unsigned bits, but it takes nine octets and is refused. A lone ff reads as
// 255, although as a signed DER integer it would be -1.
TEST(SerialText, ReadsUpToEightContentOctetsAsUnsigned) {
  const t::Identity& base = t::user_identity("A123456789");
  struct Case {
    Bytes serial;
    const char* want;  // nullptr: refused
  } cases[] = {
      {{0x01, 0x00}, "256"},
      {{0x00, 0xff}, "255"},
      {{0x00}, "0"},
      {{0xff}, "255"},
      {{0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "9223372036854775807"},
      {{0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    // The refused row has no wanted text, and a null pointer would make no useful trace, so it
    // gets a label of its own.
    SCOPED_TRACE(c.want ? c.want : "nine octets");
    t::IdentitySpec spec;
    spec.subject = {t::text_entry("CN", "A123456789")};
    spec.serial = c.serial;
    spec.key = base.key.get();
    const t::Identity id = t::make_identity(spec);
    // Calls create directly because loaded() would record a test failure for the refusal that one
    // row expects.
    auto cert = LoadedCertificate::create(id.key.get(), id.cert.get());
    if (!c.want) {
      ASSERT_FALSE(cert);
      EXPECT_EQ(*cert.error().get_if<CertError>(), CertError(CertError::CertFileReadError{}));
      continue;
    }
    ASSERT_TRUE(cert) << cert.error().display();
    EXPECT_EQ(cert_serial_text(**cert), c.want);
  }
}

// An RSA key from n, e and d alone (no CRT parts, so d is what signs), of any size.
t::PkeyPtr rsa_key(int prime_bits, bool wrong_d) {
  BN_CTX* bn = BN_CTX_new();
  BIGNUM* p = BN_new();
  BIGNUM* q = BN_new();
  BIGNUM* n = BN_new();
  BIGNUM* e = BN_new();
  BIGNUM* d = BN_new();
  BIGNUM* phi = BN_new();
  BN_generate_prime_ex(p, prime_bits, 0, nullptr, nullptr, nullptr);
  BN_generate_prime_ex(q, prime_bits, 0, nullptr, nullptr, nullptr);
  // n has to be computed before p and q are lowered by one in place; afterwards they only serve to
  // form phi = (p-1)(q-1). Two 256-bit primes give the 512-bit modulus, two 180-bit primes the
  // 360-bit one.
  BN_mul(n, p, q, bn);
  BN_set_word(e, 65537);
  BN_sub_word(p, 1);
  BN_sub_word(q, 1);
  BN_mul(phi, p, q, bn);
  BN_mod_inverse(d, e, phi, bn);
  // d has no common factor with the even phi, so it is odd, and adding 2 keeps it odd. The number
  // still looks like an exponent, but it no longer undoes e, so what it signs does not verify.
  if (wrong_d) BN_add_word(d, 2);
  // The builder only refers to the pushed numbers until OSSL_PARAM_BLD_to_param copies them, so
  // they must stay alive and unchanged up to that call.
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  // Stays null if the key cannot be built, which the caller has to check before using it.
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* b : {p, q, n, e, d, phi}) BN_free(b);
  BN_CTX_free(bn);
  return t::PkeyPtr(key);
}

// A PKCS#1 v1.5 signature over SHA-1 needs 35 bytes of DigestInfo and at least 11 of padding, 46
// in all. A 360-bit modulus has 45 bytes, one too few, while 512 bits give 64. None of these keys
// belongs to the certificate, so the accepted row also shows that create does not compare the two.
TEST(LoadedCertificate, RefusesKeysThatCannotSign) {
  const t::Identity& base = t::user_identity("A123456789");
  struct Case {
    const char* name;
    t::PkeyPtr key;
    bool accepted;
  } cases[] = {
      {"512-bit modulus", rsa_key(256, false), true},
      {"360-bit modulus, too short for a SHA-1 DigestInfo", rsa_key(180, false), false},
      {"private exponent that does not match", rsa_key(256, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.key);
    auto cert = LoadedCertificate::create(c.key.get(), base.cert.get());
    ASSERT_EQ(cert.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(*cert.error().get_if<CertError>(), CertError(CertError::PrivateKeyGenerateError{}));
    }
  }
}

TEST(CheckCertificate, ReportsExpiryBeforeTheSubject) {
  const t::Identity& base = t::user_identity("A123456789");
  t::IdentitySpec spec;
  spec.subject = {t::text_entry("C", "TW"), t::text_entry("CN", "A123456789")};
  spec.not_after = 1740787200;  // 2025-03-01 00:00:00 UTC
  spec.key = base.key.get();
  const t::Identity id = t::make_identity(spec);
  // Loading does not look at the dates, so an expired certificate still loads; only
  // check_certificate refuses it.
  auto cert = loaded(id);
  ASSERT_TRUE(cert);
  const auto not_after = std::chrono::system_clock::from_time_t(spec.not_after);
  // The time is reported at +08:00, so midnight UTC reads as eight in the morning of the same day.
  const CertError expired = CertError::CertExpiredError{"2025-03-01 08:00:00 +08:00"};
  // The two rows around notAfter fix the boundary: one second earlier is still valid, the second
  // itself is already expired. With both a wrong subject and a past date, the expiry is what gets
  // reported.
  struct Case {
    const char* name;
    std::chrono::system_clock::time_point now;
    const char* personal_id;
    std::optional<CertError> want;
  } cases[] = {
      {"one second before notAfter", not_after - std::chrono::seconds(1), "A123456789", std::nullopt},
      {"the notAfter second itself", not_after, "A123456789", expired},
      {"other subject, still valid", not_after - std::chrono::seconds(1), "B1",
       CertError::SubjectNotMatchError{}},
      {"other subject, expired", not_after + std::chrono::hours(24), "B1", expired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing the time in makes the boundary rows independent of when the test runs.
    auto r = check_certificate(*cert, c.personal_id, c.now);
    ASSERT_EQ(r.has_value(), !c.want);
    if (c.want) {
      EXPECT_EQ(*r.error().get_if<CertError>(), *c.want) << r.error().get_if<CertError>()->debug();
    }
  }
  // Against the real clock, a certificate from 2025 has expired.
  EXPECT_FALSE(check_certificate(*cert, "A123456789"));
}

TEST(RequestSignature, SignsTheValuesInKeyOrder) {
  auto cert = loaded(t::user_identity("A123456789"));
  ASSERT_TRUE(cert);
  // Top-level strings enter the signed text raw and without quotes, other values as compact JSON,
  // joined by commas that are not escaped: a=null, b="x,y", c=2 gives "null,x,y,2". Keys sort by
  // byte, so "Zed" (5a) comes before "_asyn" (5f) and "lino10" before "lino2". Signature fields
  // already present are signed like any other value.
  struct Case {
    const char* name;
    const char* params;
    const char* keys;
    const char* signed_text;
  } cases[] = {
      {"null, text with a comma, number", R"({"c":2,"a":null,"b":"x,y"})", "a,b,c", "null,x,y,2"},
      {"byte order of keys", R"({"lino2":"b","lino10":"a","_asyn":0,"Zed":true})", "Zed,_asyn,lino10,lino2",
       "true,0,a,b"},
      {"empty object", "{}", "", ""},
      {"nested values as compact JSON", R"({"o":{"b":[1,"x"],"a":1.5},"s":"q\"u\\o\u00e9"})", "o,s",
       "{\"a\":1.5,\"b\":[1,\"x\"]},q\"u\\o\xc3\xa9"},
      {"numbers", R"({"i":-5,"u":18446744073709551615,"f":0.1})", "f,i,u", "0.1,-5,18446744073709551615"},
      {"signature fields already present", R"({"_sigs":"1","_sigf":"k","_sign":"v","a":"z"})",
       "_sigf,_sign,_sigs,a", "k,v,1,z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto params = nlohmann::json::parse(c.params);
    // value() throws if signing failed, which the test framework reports as a failure of this
    // test.
    const SignatureFields f = request_signature(*cert, params).value();
    EXPECT_EQ(f.sigs, cert->serial());
    EXPECT_EQ(f.sigf, c.keys);
    EXPECT_TRUE(verifies(*cert, c.signed_text, f.sign));
  }
}

TEST(SignRequest, AddsTheFieldsOnlyWithACertificate) {
  auto cert = loaded(t::user_identity("A123456789"));
  ASSERT_TRUE(cert);
  const auto original = nlohmann::json::parse(R"({"b":"x","a":1,"_sign":"old"})");

  nlohmann::json unsigned_params = original;
  // Having no certificate is not an error: the call succeeds and the parameters stay exactly as
  // they were.
  EXPECT_TRUE(sign_request(nullptr, unsigned_params));
  EXPECT_EQ(unsigned_params, original);
  // Parameters that are not an object have no keys to sign or to add to, so they too pass through
  // unchanged with success, even with a certificate.
  nlohmann::json not_an_object = nlohmann::json::array({1});
  EXPECT_TRUE(sign_request(cert, not_an_object));
  EXPECT_EQ(not_an_object, nlohmann::json::array({1}));

  nlohmann::json params = original;
  ASSERT_TRUE(sign_request(cert, params));
  // Three members plus _sigs and _sigf make five, because _sign was already there and is
  // overwritten rather than added.
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params["_sigs"], cert->serial());
  EXPECT_EQ(params["_sigf"], "_sign,a,b");
  // The signature covers the old value of _sign, so the signed text must be collected before the
  // new signature is stored over it.
  EXPECT_TRUE(verifies(*cert, "old,1,x", params["_sign"].get<std::string>()));
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. It also fixes the order in the sent text, with _sigf ahead of _sign.
  EXPECT_EQ(params.dump().rfind(R"({"_sigf":"_sign,a,b","_sign":")", 0), 0u) << params.dump();
}

TEST(SignBase64, ManyThreadsSignWithOneCertificateAtOnce) {
  auto cert = loaded(t::user_identity("A123456789"));
  ASSERT_TRUE(cert);
  constexpr int kThreads = 8;
  constexpr int kEach = 16;
  // All slots exist before the threads start, and each thread writes only to its own row, so the
  // results need no lock.
  std::vector<std::vector<std::string>> sigs(kThreads, std::vector<std::string>(kEach));
  // Holds the threads back until all eight have arrived, so that their signing overlaps instead of
  // running one after another.
  std::latch start(kThreads);
  {
    // The inner block ends the life of the jthreads, which joins them: every signature is written
    // before the loop below reads it, and the latch outlives its users.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value because the loop changes it while earlier threads are still
      // running.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // A failed signing is stored as an empty string, which verifies() later rejects by its
        // length, so no assertion is needed inside the thread.
        for (int k = 0; k < kEach; ++k)
          sigs[i][k] = sign_base64(*cert, "message " + std::to_string(i * kEach + k)).value_or("");
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    for (int k = 0; k < kEach; ++k) {
      // Each message has its own number, for example thread 2 with k = 3 signs "message 35", so a
      // signature mixed up between threads would fail to verify.
      EXPECT_TRUE(verifies(*cert, "message " + std::to_string(i * kEach + k), sigs[i][k]));
    }
  }
}

}  // namespace
}  // namespace kavro
