#include "cert/cert.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ber.h"
#include "pkcs12.h"
#include "util/dates.h"
#include "util/file.h"
#include "util/process_exit.h"
#include "util/record_writer.h"
#include "util/system_failure.h"

namespace kavro {
namespace {

using p12::Bytes;
using p12::ByteView;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

GeneralError cert_error(CertError e) {
  return GeneralError(std::move(e));
}

// Decrypted key material is wiped before its memory is given back.
struct SecretBytes {
  std::vector<Bytes> items;
  ~SecretBytes() {
    for (Bytes& b : items) OPENSSL_cleanse(b.data(), b.size());
  }
};

// ---- file ---------------------------------------------------------------------------------------

// Open failures carry the system's text, and so does a read that the system refused a resource
// (memory); a directory, a FIFO or device, a file over the cap and any other failed read are read
// errors.
std::expected<Bytes, GeneralError> read_whole_file(const std::string& path) {
  auto text = util::read_small_file(path);
  if (!text) {
    if (text.error().kind == util::FileReadFailure::Kind::Open ||
        util::is_resource_errno(text.error().error_number)) {
      return std::unexpected(
          cert_error(CertError::CertFileOpenFail{std::system_category().message(text.error().error_number)}));
    }
    return std::unexpected(cert_error(CertError::CertFileReadError{}));
  }
  return Bytes(text->begin(), text->end());
}

// ---- key ----------------------------------------------------------------------------------------

// Fails when the key cannot serve RSASSA-PKCS1-v1_5 with SHA-1: not RSA, more than two primes,
// private parts that disagree with the public ones, or a modulus too short for the SHA-1 DigestInfo.
bool usable_rsa_signing_key(EVP_PKEY* key, const EVP_MD* sha1) {
  if (!key || !EVP_PKEY_is_a(key, "RSA")) return false;
  BIGNUM* third_prime = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR3, &third_prime) == 1) {
    BN_free(third_prime);
    return false;
  }
  // A trial signature, checked against the key's own public part, proves that the modulus holds
  // the padded digest and that the private parts agree with it (cheaper than a primality check).
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, sha1, nullptr, key) != 1) return false;
  const unsigned char probe[] = {'p', 'r', 'o', 'b', 'e'};
  if (EVP_DigestSign(ctx.get(), nullptr, &len, probe, sizeof probe) != 1) return false;
  std::vector<unsigned char> sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, probe, sizeof probe) != 1) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> verify(EVP_MD_CTX_new());
  return verify && EVP_DigestVerifyInit(verify.get(), nullptr, sha1, nullptr, key) == 1 &&
         EVP_DigestVerify(verify.get(), sig.data(), len, probe, sizeof probe) == 1;
}

// A PKCS#8 PrivateKeyInfo (DER, nothing after it) with rsaEncryption and NULL parameters.
PkeyPtr decode_rsa_pkcs8(const Bytes& der, const EVP_MD* sha1) {
  const unsigned char* p = der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!p8 || p != der.data() + der.size()) return nullptr;
  const ASN1_OBJECT* algorithm = nullptr;
  const X509_ALGOR* algor = nullptr;
  if (PKCS8_pkey_get0(&algorithm, nullptr, nullptr, &algor, p8.get()) != 1) return nullptr;
  int param_type = 0;
  X509_ALGOR_get0(nullptr, &param_type, nullptr, algor);
  if (OBJ_obj2nid(algorithm) != NID_rsaEncryption || param_type != V_ASN1_NULL) return nullptr;
  PkeyPtr key(EVP_PKCS82PKEY(p8.get()));
  if (!usable_rsa_signing_key(key.get(), sha1)) return nullptr;
  return key;
}

// ---- certificate --------------------------------------------------------------------------------

X509Ptr decode_certificate(const Bytes& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || p != der.data() + der.size()) return nullptr;
  return cert;
}

// The serialNumber contents octets as encoded, read as an unsigned big-endian number.
std::optional<std::string> serial_decimal(const X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &der);
  if (len <= 0) return std::nullopt;
  p12::ber::Reader r(ByteView(der, static_cast<std::size_t>(len)));
  auto el = r.read();
  std::optional<std::string> out;
  if (el && el->content.size() <= 8) {
    std::uint64_t v = 0;
    for (std::uint8_t b : el->content) v = (v << 8) | b;
    out = std::to_string(v);
  }
  OPENSSL_free(der);
  return out;
}

std::optional<std::chrono::system_clock::time_point> not_after_of(const X509* cert) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(util::utc_seconds(tm));
}

// Attribute types with a registered name: the shortest name, upper-cased.
struct AttributeName {
  std::string_view oid;
  std::string_view name;
};
constexpr AttributeName kAttributeNames[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "TITLE"},
    {"2.5.4.13", "DESCRIPTION"},
    {"2.5.4.14", "SEARCHGUIDE"},
    {"2.5.4.15", "BUSINESSCATEGORY"},
    {"2.5.4.16", "POSTALADDRESS"},
    {"2.5.4.17", "POSTALCODE"},
    {"2.5.4.18", "POSTOFFICEBOX"},
    {"2.5.4.19", "PHYSICALDELIVERYOFFICENAME"},
    {"2.5.4.20", "TELEPHONENUMBER"},
    {"2.5.4.21", "TELEXNUMBER"},
    {"2.5.4.22", "TELETEXTERMINALIDENTIFIER"},
    {"2.5.4.23", "FACSIMILETELEPHONENUMBER"},
    {"2.5.4.24", "X121ADDRESS"},
    {"2.5.4.25", "INTERNATIONALISDNNUMBER"},
    {"2.5.4.26", "REGISTEREDADDRESS"},
    {"2.5.4.27", "DESTINATIONINDICATOR"},
    {"2.5.4.28", "PREFERREDDELIVERYMETHOD"},
    {"2.5.4.31", "MEMBER"},
    {"2.5.4.32", "OWNER"},
    {"2.5.4.33", "ROLEOCCUPANT"},
    {"2.5.4.34", "SEEALSO"},
    {"2.5.4.35", "USERPASSWORD"},
    {"2.5.4.41", "NAME"},
    {"2.5.4.42", "GIVENNAME"},
    {"2.5.4.43", "INITIALS"},
    {"2.5.4.44", "GENERATIONQUALIFIER"},
    {"2.5.4.45", "X500UNIQUEIDENTIFIER"},
    {"2.5.4.46", "DNQUALIFIER"},
    {"2.5.4.47", "ENHANCEDSEARCHGUIDE"},
    {"2.5.4.49", "DISTINGUISHEDNAME"},
    {"2.5.4.50", "UNIQUEMEMBER"},
    {"2.5.4.51", "HOUSEIDENTIFIER"},
    {"2.5.4.65", "PSEUDONYM"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.2.840.113549.1.9.1", "EMAILADDRESS"},
};

std::string_view attribute_name(std::string_view oid) {
  for (const AttributeName& a : kAttributeNames) {
    if (a.oid == oid) return a.name;
  }
  return {};
}

bool valid_utf8(ByteView s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    std::size_t len = b < 0x80             ? 1
                      : (b & 0xe0) == 0xc0 ? 2
                      : (b & 0xf0) == 0xe0 ? 3
                      : (b & 0xf8) == 0xf0 ? 4
                                           : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? b : b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

bool printable_string(ByteView s) {
  for (std::uint8_t c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool ascii(ByteView s) {
  for (std::uint8_t c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The value as text when it is one of the text string types with valid content.
std::optional<std::string_view> text_value(const p12::ber::Element& v) {
  if (v.tag.cls != p12::ber::TagClass::Universal || v.tag.constructed) return std::nullopt;
  bool ok = false;
  switch (v.tag.number) {
    case p12::ber::kUtf8String:
      ok = valid_utf8(v.content);
      break;
    case p12::ber::kPrintableString:
      ok = printable_string(v.content);
      break;
    case p12::ber::kTeletexString:
      ok = valid_utf8(v.content);
      break;
    case p12::ber::kIa5String:
      ok = ascii(v.content);
      break;
    default:
      break;
  }
  if (!ok) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(v.content.data()), v.content.size());
}

void append_escaped(std::string& out, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool last = i + 1 == value.size();
    if ((c == '#' && i == 0) || (c == ' ' && (i == 0 || last))) {
      out += '\\';
      out += c;
    } else if (std::string_view("\"+,;<>\\").find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) {
      out += fmt::format("\\{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
}

std::optional<std::string> attribute_text(p12::ber::Reader& rdn) {
  auto atav = p12::ber::read_sequence(rdn);
  if (!atav) return std::nullopt;
  auto oid = p12::ber::read_oid(*atav);
  if (!oid || atav->at_end()) return std::nullopt;
  auto value = atav->read();
  if (!value || !atav->at_end()) return std::nullopt;
  const std::string dotted = p12::ber::oid_text(*oid);
  const std::string_view name = attribute_name(dotted);
  const auto text = text_value(*value);
  std::string out;
  if (!name.empty() && text) {
    out += name;
    out += '=';
    append_escaped(out, *text);
  } else {
    out += dotted;
    out += "=#";
    for (std::uint8_t b : value->encoding) out += fmt::format("{:02x}", b);
  }
  return out;
}

}  // namespace

std::string rfc4514_name(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  std::size_t der_len = 0;
  if (!name || X509_NAME_get0_der(name, &der, &der_len) != 1) return {};
  p12::ber::Reader top(ByteView(der, der_len));
  auto rdns = p12::ber::read_sequence(top);
  if (!rdns) return {};
  std::vector<std::string> parts;
  while (!rdns->at_end()) {
    auto rdn = p12::ber::read_set(*rdns);
    if (!rdn) return {};
    std::string joined;
    while (!rdn->at_end()) {
      auto text = attribute_text(*rdn);
      if (!text) return {};
      if (!joined.empty()) joined += '+';
      joined += *text;
    }
    parts.push_back(std::move(joined));
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += ',';
    out += *it;
  }
  return out;
}

// ---- LoadedCertificate --------------------------------------------------------------------------

LoadedCertificate::LoadedCertificate(Token, EVP_PKEY* key, X509* cert, EVP_MD* sha1,
                                     EVP_PKEY_CTX* sign_template, EVP_PKEY_CTX* verify_template,
                                     std::size_t signature_size, std::string subject, std::string serial,
                                     std::chrono::system_clock::time_point not_after)
    : key_(key),
      cert_(cert),
      sha1_(sha1),
      sign_template_(sign_template),
      verify_template_(verify_template),
      signature_size_(signature_size),
      subject_(std::move(subject)),
      serial_(std::move(serial)),
      not_after_(not_after) {}

LoadedCertificate::~LoadedCertificate() {
  const util::OpensslUse use(util::OpensslUser::Upkeep);
  if (!use) {
    // The process's exit has closed OpenSSL: what it made stays as it is.
    for (const void* object :
         {static_cast<const void*>(sign_template_), static_cast<const void*>(verify_template_),
          static_cast<const void*>(key_), static_cast<const void*>(cert_), static_cast<const void*>(sha1_)}) {
      util::leave_for_exit(object);
    }
    return;
  }
  EVP_PKEY_CTX_free(sign_template_);
  EVP_PKEY_CTX_free(verify_template_);
  EVP_PKEY_free(key_);
  X509_free(cert_);
  EVP_MD_free(sha1_);
}

namespace {
MdPtr fetch_sha1() {
  return MdPtr(EVP_MD_fetch(nullptr, "SHA1", nullptr));
}

// The key's signing context for PKCS#1 v1.5 over a SHA-1 digest, with the signature's size.
std::pair<PkeyCtxPtr, std::size_t> sign_template_for(EVP_PKEY* key, const EVP_MD* sha1) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t size = 0;
  const unsigned char digest[20] = {};
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), sha1) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &size, digest, sizeof digest) != 1 || size == 0) {
    return {nullptr, 0};
  }
  return {std::move(ctx), size};
}

// A certificate that OpenSSL or the C library found no memory to read is no wrong certificate: its
// read fails as an allocation of the library's own code does (std::bad_alloc, the login's
// MemoryError). OpenSSL's releases before 3.2 raise ERR_R_MALLOC_FAILURE at each allocation that
// fails, later ones not always; the C library's allocator leaves ENOMEM in errno.
void begin_memory_watch() noexcept {
  ERR_clear_error();
  errno = 0;
}
bool memory_ran_out() noexcept {
  bool ran_out = errno == ENOMEM;
  for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
    if (ERR_GET_REASON(error) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE)) ran_out = true;
  }
  return ran_out;
}
// `error`, unless the read ran out of memory since the watch began.
GeneralError read_failure(GeneralError error) {
  if (memory_ran_out()) throw std::bad_alloc();
  return error;
}
// The failure of a PKCS#12 reader's step that refused with `e`: a file that asks for more
// key-derivation rounds than we run is unreadable, at whatever step.
GeneralError refused_read(p12::ReadError e, CertError otherwise) {
  if (e == p12::ReadError::IterationCountTooLarge) return cert_error(CertError::CertFileReadError{});
  return read_failure(cert_error(std::move(otherwise)));
}

// The certificate's public key's context for checking those signatures.
PkeyCtxPtr verify_template_for(X509* cert, const EVP_MD* sha1) {
  EVP_PKEY* public_key = X509_get0_pubkey(cert);
  if (public_key == nullptr) return nullptr;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, public_key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), sha1) != 1) {
    return nullptr;
  }
  return ctx;
}
}  // namespace

std::expected<std::shared_ptr<const LoadedCertificate>, GeneralError> LoadedCertificate::assemble(
    EVP_PKEY* key_in, X509* cert_in, EVP_MD* sha1_in) {
  PkeyPtr key(key_in);
  X509Ptr cert(cert_in);
  MdPtr sha1(sha1_in);
  auto serial = serial_decimal(cert.get());
  auto not_after = not_after_of(cert.get());
  if (!serial || !not_after) return std::unexpected(read_failure(cert_error(CertError::CertFileReadError{})));
  auto [sign_template, signature_size] = sign_template_for(key.get(), sha1.get());
  if (!sign_template) return std::unexpected(read_failure(cert_error(CertError::PrivateKeyGenerateError{})));
  PkeyCtxPtr verify_template = verify_template_for(cert.get(), sha1.get());
  if (!verify_template)
    return std::unexpected(read_failure(cert_error(CertError::PrivateKeyGenerateError{})));
  std::string subject = rfc4514_name(X509_get_subject_name(cert.get()));
  return std::make_shared<const LoadedCertificate>(
      Token{}, key.release(), cert.release(), sha1.release(), sign_template.release(),
      verify_template.release(), signature_size, std::move(subject), std::move(*serial), *not_after);
}

std::expected<std::shared_ptr<const LoadedCertificate>, GeneralError> LoadedCertificate::create(
    EVP_PKEY* key, X509* certificate) {
  const util::OpensslUse use(util::OpensslUser::Call);
  if (!use) return std::unexpected(GeneralError::ended_by_exit());
  begin_memory_watch();
  MdPtr sha1 = fetch_sha1();
  if (!sha1 || !key || !certificate || !usable_rsa_signing_key(key, sha1.get())) {
    return std::unexpected(read_failure(cert_error(CertError::PrivateKeyGenerateError{})));
  }
  EVP_PKEY_up_ref(key);
  X509_up_ref(certificate);
  return assemble(key, certificate, sha1.release());
}

// ---- loading ------------------------------------------------------------------------------------

std::expected<std::shared_ptr<const LoadedCertificate>, GeneralError> load_certificate(
    const std::string& path, std::string_view password, std::string_view personal_id) {
  // Read before the use of OpenSSL begins: a use is a section that a fork waits for, and a file on
  // a disk that stalls would hold the fork as long.
  auto file = read_whole_file(path);
  if (!file) return std::unexpected(file.error());
  const util::OpensslUse use(util::OpensslUser::Call);
  if (!use) return std::unexpected(GeneralError::ended_by_exit());
  begin_memory_watch();
  auto pfx = p12::parse_pfx(*file);
  if (!pfx) return std::unexpected(read_failure(cert_error(CertError::CertFileReadError{})));

  SecretBytes keys;
  {
    auto collected = p12::key_bags(*pfx, password);
    if (!collected) return std::unexpected(refused_read(collected.error(), CertError::KeyError{}));
    keys.items = std::move(*collected);
  }
  if (keys.items.empty()) return std::unexpected(read_failure(cert_error(CertError::PasswordError{})));
  MdPtr sha1 = fetch_sha1();
  PkeyPtr key = sha1 ? decode_rsa_pkcs8(keys.items.front(), sha1.get()) : nullptr;
  if (!key) return std::unexpected(read_failure(cert_error(CertError::PrivateKeyGenerateError{})));

  auto certs = p12::cert_x509_bags(*pfx, password);
  if (!certs) return std::unexpected(refused_read(certs.error(), CertError::PasswordError{}));
  for (const Bytes& der : *certs) {
    // A file of many certificates takes a while: once the process's exit has begun, the read ends at
    // the next one, so that the exit does not wait for it, and it decodes nothing once OpenSSL has
    // torn itself down.
    if (util::exit_begun()) return std::unexpected(GeneralError::ended_by_exit());
    X509Ptr cert = decode_certificate(der);
    if (!cert) continue;
    if (rfc4514_name(X509_get_subject_name(cert.get())).find(personal_id) == std::string::npos) continue;
    return LoadedCertificate::assemble(key.release(), cert.release(), sha1.release());
  }
  return std::unexpected(read_failure(cert_error(CertError::SubjectNotMatchError{})));
}

// ---- checks -------------------------------------------------------------------------------------

std::expected<void, GeneralError> check_certificate(const LoadedCertificate& certificate,
                                                    std::string_view personal_id,
                                                    std::chrono::system_clock::time_point now) {
  if (certificate.not_after() <= now) {
    // notAfter shown at UTC+8.
    const std::time_t shifted = std::chrono::system_clock::to_time_t(certificate.not_after()) + 8 * 3600;
    const std::tm tm = util::utc_calendar(shifted);
    return std::unexpected(cert_error(CertError::CertExpiredError{
        fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} +08:00", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)}));
  }
  if (!subject_has_cn(certificate, personal_id))
    return std::unexpected(cert_error(CertError::SubjectNotMatchError{}));
  return {};
}

std::expected<void, GeneralError> check_certificate(const LoadedCertificate& certificate,
                                                    std::string_view personal_id) {
  return check_certificate(certificate, personal_id, std::chrono::system_clock::now());
}

bool subject_has_cn(const LoadedCertificate& certificate, std::string_view personal_id) {
  std::string needle = "CN=";
  needle += personal_id;
  return certificate.subject().find(needle) != std::string::npos;
}

std::string cert_serial_text(const LoadedCertificate& certificate) {
  return certificate.serial();
}

// ---- signing ------------------------------------------------------------------------------------

namespace {

// Up to the largest RSA modulus libcrypto accepts (16384 bits), on the stack.
using SignatureBytes = std::array<unsigned char, 2048>;

enum class Signed : std::uint8_t {
  Verified,  // a signature that the certificate's public key verifies
  Mismatch,  // a signature came out and does not verify
  Failed,    // a call of libcrypto failed (the key proved that it signs: the want of memory)
};

// Signs `digest` with a copy of `sign_template` and checks the signature with a copy of
// `verify_template` (the certificate's public key). A copy is taken each time because a context is
// not safe to share between threads; it takes the prepared algorithm and padding along and looks
// nothing up.
Signed sign_and_verify(EVP_PKEY_CTX* sign_template, EVP_PKEY_CTX* verify_template,
                       const unsigned char* digest, std::size_t digest_size, SignatureBytes& sig,
                       std::size_t& len) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_dup(sign_template));
  len = sig.size();
  if (!ctx || EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest, digest_size) != 1) return Signed::Failed;
  PkeyCtxPtr verify(EVP_PKEY_CTX_dup(verify_template));
  if (!verify) return Signed::Failed;
  return EVP_PKEY_verify(verify.get(), sig.data(), len, digest, digest_size) == 1 ? Signed::Verified
                                                                                  : Signed::Mismatch;
}

// Whether the calling thread's OpenSSL errors name the want of memory; empties them, so that none is
// left for the thread's next use of OpenSSL to find.
bool drain_openssl_errors() {
  bool memory = false;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    if (ERR_GET_REASON(e) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE)) memory = true;
  }
  return memory;
}

}  // namespace

std::expected<std::string, GeneralError> sign_base64(const LoadedCertificate& certificate,
                                                     std::string_view message) {
  // Once the process's exit has closed OpenSSL nothing is signed, and nothing would go out: the
  // exit closed every connection first.
  const util::OpensslUse use(util::OpensslUser::Call);
  if (!use) return std::unexpected(GeneralError::ended_by_exit());
  if (certificate.signature_size_ > SignatureBytes().size())
    return std::unexpected(cert_error(CertError::PrivateKeyGenerateError{}));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(message.data(), message.size(), digest, &digest_size, certificate.sha1_, nullptr) != 1) {
    drain_openssl_errors();
    throw std::bad_alloc();
  }
  SignatureBytes sig;
  std::size_t len = 0;
  Signed outcome = sign_and_verify(certificate.sign_template_, certificate.verify_template_, digest,
                                   digest_size, sig, len);
  if (outcome != Signed::Verified) {
    // A failed allocation inside the RSA operation can leave the key's blinding half updated, and
    // the signatures it then gives do not verify until the blinding is next renewed. A key made
    // afresh from the same numbers has a blinding of its own: it signs once more, checked as well.
    bool out_of_memory = drain_openssl_errors();
    PkeyPtr fresh(EVP_PKEY_dup(certificate.key_));
    auto [fresh_template, fresh_size] =
        fresh ? sign_template_for(fresh.get(), certificate.sha1_) : std::pair<PkeyCtxPtr, std::size_t>{};
    outcome = fresh_template ? sign_and_verify(fresh_template.get(), certificate.verify_template_, digest,
                                               digest_size, sig, len)
                             : Signed::Failed;
    out_of_memory = drain_openssl_errors() || out_of_memory;
    // Nothing unverified goes out: the call fails with its cause. Signatures that never verify,
    // with memory to spare, come from a key that is not the certificate's.
    if (outcome == Signed::Failed || (outcome == Signed::Mismatch && out_of_memory)) throw std::bad_alloc();
    if (outcome == Signed::Mismatch) return std::unexpected(cert_error(CertError::PrivateKeyGenerateError{}));
  }
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), sig.data(), static_cast<int>(len));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::expected<SignatureFields, GeneralError> request_signature(const LoadedCertificate& certificate,
                                                               const nlohmann::json& params) {
  std::string keys;
  std::string values;
  if (params.is_object()) {
    bool first = true;
    for (const auto& [key, value] : params.items()) {
      if (!first) {
        keys += ',';
        values += ',';
      }
      first = false;
      keys += key;
      if (value.is_string()) {
        values += value.get_ref<const std::string&>();
      } else {
        values += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
    }
  }
  auto sign = sign_base64(certificate, values);
  if (!sign) return std::unexpected(std::move(sign.error()));
  return SignatureFields{certificate.serial(), std::move(keys), std::move(*sign)};
}

std::expected<SignatureFields, GeneralError> request_signature(const LoadedCertificate& certificate,
                                                               const util::MemberList& params) {
  auto sign = sign_base64(certificate, params.signed_values());
  if (!sign) return std::unexpected(std::move(sign.error()));
  return SignatureFields{certificate.serial(), params.keys_joined(), std::move(*sign)};
}

void add_signature(util::MemberList& params, const SignatureFields& fields) {
  params.put({"_sigs", &fields.sigs, &util::append_member<std::string>});
  params.put({"_sigf", &fields.sigf, &util::append_member<std::string>});
  params.put({"_sign", &fields.sign, &util::append_member<std::string>});
}

void add_signature(nlohmann::json& params, SignatureFields fields) {
  params["_sigs"] = std::move(fields.sigs);
  params["_sigf"] = std::move(fields.sigf);
  params["_sign"] = std::move(fields.sign);
}

std::expected<void, GeneralError> sign_request(const CertificateSlot& slot, nlohmann::json& params) {
  if (!slot || !params.is_object()) return {};
  auto fields = request_signature(*slot, params);
  if (!fields) return std::unexpected(std::move(fields.error()));
  add_signature(params, std::move(*fields));
  return {};
}

}  // namespace kavro
