/*
 * Builds certificates and PKCS#12 files for tests, byte by byte where a library would not allow
 * odd variants. Each DER helper returns a complete element, and callers nest these from the inside
 * out: bags go into safe contents, those into a plain or encrypted content, and those into the
 * outer file. An Encryption pairs the algorithm header with the function that makes the
 * ciphertext. A second route runs a Python script once and loads the files its manifest lists.
 * Errors found here are thrown as std::runtime_error through fail.
 */
#include "pki.h"

#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace kavro::testing {

// ---- DER writer -----------------------------------------------------------------------------------

namespace {
// Below 128 the length is one byte. Above, a byte with the top bit set gives the number of length
// bytes, which follow with the highest first: 300 is 0x012c and gives 82 01 2c.
void put_length(Bytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  Bytes digits;
  for (; n > 0; n >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(n & 0xff));
  out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}
}  // namespace

// The length comes from the finished content, so inner elements must be complete before they are
// wrapped.
Bytes der_tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  put_length(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes der_seq(const std::vector<Bytes>& items) {
  return der_tlv(0x30, concat(items));
}
// The items stay in the caller's order; nothing is sorted here.
Bytes der_set(const std::vector<Bytes>& items) {
  return der_tlv(0x31, concat(items));
}
Bytes der_explicit0(const Bytes& inner) {
  return der_tlv(0xa0, inner);
}
Bytes der_octets(const Bytes& content) {
  return der_tlv(0x04, content);
}
Bytes der_null() {
  return {0x05, 0x00};
}

Bytes der_uint(std::uint64_t v) {
  Bytes c;
  // The loop runs at least once, so 0 still gets its one content byte: 02 01 00.
  do {
    c.insert(c.begin(), static_cast<std::uint8_t>(v & 0xff));
    v >>= 8;
  } while (v > 0);
  // INTEGER is signed, so a set top bit would read as negative. 128 therefore becomes 02 02 00 80.
  if (c[0] & 0x80) c.insert(c.begin(), 0);
  return der_tlv(0x02, c);
}

// Takes at least two numeric arcs; fewer, or a part that is no number, throws. "1.2.840" gives 06
// 03 2a 86 48: the first two arcs share one number, 1 * 40 + 2 = 42 = 0x2a.
Bytes der_oid(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  std::stringstream ss{std::string(dotted)};
  for (std::string part; std::getline(ss, part, '.');) arcs.push_back(std::stoull(part));
  Bytes c;
  auto put_arc = [&](std::uint64_t a) {
    // Base 128, built from the last group backwards. Only the last byte lacks the top bit, which
    // marks the end of the arc: 840 = 6 * 128 + 72 gives 86 48.
    Bytes tmp{static_cast<std::uint8_t>(a & 0x7f)};
    for (a >>= 7; a > 0; a >>= 7) tmp.insert(tmp.begin(), static_cast<std::uint8_t>(0x80 | (a & 0x7f)));
    c.insert(c.end(), tmp.begin(), tmp.end());
  };
  put_arc(arcs.at(0) * 40 + arcs.at(1));
  for (std::size_t i = 2; i < arcs.size(); ++i) put_arc(arcs[i]);
  return der_tlv(0x06, c);
}

// Two bytes per UTF-16 unit, high byte first, so "A" gives 1e 02 00 41.
Bytes der_bmp(std::u16string_view text) {
  Bytes c;
  for (char16_t u : text) {
    c.push_back(static_cast<std::uint8_t>(u >> 8));
    c.push_back(static_cast<std::uint8_t>(u & 0xff));
  }
  return der_tlv(0x1e, c);
}

namespace {
// Walks the elements in p one after another and appends each, rewritten, to out. The input must be
// well-formed DER with one-byte tags, because lengths are followed as read.
void indefinite_into(const std::uint8_t* p, std::size_t n, std::size_t chunk, Bytes& out) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t tag = p[i++];
    std::size_t len = p[i++];
    // The reverse of put_length: the low seven bits say how many length bytes follow.
    if (len & 0x80) {
      const std::size_t count = len & 0x7f;
      len = 0;
      for (std::size_t k = 0; k < count; ++k) len = (len << 8) | p[i++];
    }
    const std::uint8_t* content = p + i;
    // A constructed element gets the open length 0x80, its rewritten children and two zero bytes
    // as end mark. The children change size, so the old length could not be kept.
    if (tag & 0x20) {
      out.push_back(tag);
      out.push_back(0x80);
      indefinite_into(content, len, chunk, out);
      out.push_back(0);
      // Long octet strings, and the 0x80 element that encrypted_content writes, become constructed
      // and are cut into octet strings. With chunk 4, 10 bytes become pieces of 4, 4 and 2.
      out.push_back(0);
    } else if ((tag == 0x04 || tag == 0x80) && len > chunk) {
      out.push_back(static_cast<std::uint8_t>(tag | 0x20));
      out.push_back(0x80);
      for (std::size_t off = 0; off < len; off += chunk) {
        const Bytes piece(content + off, content + std::min(len, off + chunk));
        const Bytes seg = der_octets(piece);
        out.insert(out.end(), seg.begin(), seg.end());
      }
      out.push_back(0);
      out.push_back(0);
    } else {
      const Bytes whole = der_tlv(tag, Bytes(content, content + len));
      out.insert(out.end(), whole.begin(), whole.end());
    }
    i += len;
  }
}
}  // namespace

// chunk must be above zero, or the cutting loop would not advance. Strings of at most chunk bytes
// stay whole.
Bytes to_indefinite(const Bytes& der, std::size_t chunk) {
  Bytes out;
  indefinite_into(der.data(), der.size(), chunk, out);
  return out;
}

// ---- identities -----------------------------------------------------------------------------------

namespace {
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test pki: " + what);
}
}  // namespace

// The entry starts a name part of its own (joins_previous is false).
NameEntry text_entry(std::string field, std::string_view value, int asn1_type) {
  return NameEntry{std::move(field), Bytes(value.begin(), value.end()), asn1_type, false};
}

// Makes a self-signed certificate. Everything it contains must be set before X509_sign, since the
// signature covers it, and the DER is taken only afterwards.
Identity make_identity(const IdentitySpec& spec) {
  Identity id;
  if (spec.key) {
    // id.key frees its reference later, so it takes one of its own and the caller keeps theirs.
    EVP_PKEY_up_ref(spec.key);
    id.key.reset(spec.key);
  } else {
    id.key.reset(EVP_RSA_gen(static_cast<unsigned>(spec.key_bits)));
  }
  if (!id.key) fail("RSA key generation");
  id.cert.reset(X509_new());
  X509* x = id.cert.get();
  X509_set_version(x, X509_VERSION_3);

  // The caller's bytes become the INTEGER content as they stand, which leaves sign and leading
  // zeros to the spec.
  const Bytes serial_der = der_tlv(0x02, spec.serial);
  const unsigned char* sp = serial_der.data();
  ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &sp, static_cast<long>(serial_der.size()));
  if (!serial) fail("serial");
  X509_set_serialNumber(x, serial);
  // The certificate holds a copy, so this one is ours to free.
  ASN1_INTEGER_free(serial);

  // This points into the certificate, so the entries added below change it directly.
  X509_NAME* name = X509_get_subject_name(x);
  for (const NameEntry& e : spec.subject) {
    // The first -1 appends at the end. The last argument joins the entry to the previous name part
    // (-1) or starts a new one (0).
    if (X509_NAME_add_entry_by_txt(name, e.field.c_str(), e.asn1_type, e.value.data(),
                                   static_cast<int>(e.value.size()), -1, e.joins_previous ? -1 : 0) != 1) {
      fail("subject entry " + e.field);
    }
  }
  // Copies the subject, so it must come after all entries are added.
  X509_set_issuer_name(x, name);
  const std::time_t now = std::time(nullptr);
  // Starts a day back, so the certificate is already valid now. A zero not_after means a year from
  // now, and a past one gives an expired certificate.
  ASN1_TIME_set(X509_getm_notBefore(x), now - 86400);
  ASN1_TIME_set(X509_getm_notAfter(x), spec.not_after ? spec.not_after : now + 365 * 86400);
  X509_set_pubkey(x, id.key.get());
  if (X509_sign(x, id.key.get(), EVP_sha256()) <= 0) fail("certificate signature");

  unsigned char* buf = nullptr;
  int len = i2d_X509(x, &buf);
  id.cert_der.assign(buf, buf + len);
  OPENSSL_free(buf);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(id.key.get());
  // Must be null again, or i2d would write into the buffer just freed.
  buf = nullptr;
  len = i2d_PKCS8_PRIV_KEY_INFO(p8, &buf);
  id.key_pkcs8.assign(buf, buf + len);
  OPENSSL_free(buf);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return id;
}

// Takes a string_view: a reference returned for a temporary std::string argument is what g++ 14's
// dangling-reference warning looks for, though the identities live in the map for good.
const Identity& user_identity(std::string_view personal_id) {
  static std::mutex mu;
  // std::less<> lets find take the string_view without building a std::string.
  static std::map<std::string, Identity, std::less<>> made;
  // Held while the key is generated, so two threads asking for the same id get one identity.
  std::lock_guard lock(mu);
  auto it = made.find(personal_id);
  if (it == made.end()) {
    IdentitySpec spec;
    spec.subject = {text_entry("C", "TW", V_ASN1_PRINTABLESTRING), text_entry("O", "Kavro Test"),
                    text_entry("CN", std::string(personal_id))};
    it = made.emplace(std::string(personal_id), make_identity(spec)).first;
  }
  return it->second;
}

// ---- PKCS#12 assembly ----------------------------------------------------------------------------

namespace {
// Fixed salt and IV make the encrypted bytes the same on each run for the same input and password.
const Bytes kSalt = {0x5a, 0x17, 0x3c, 0x90, 0x01, 0xee, 0x42, 0x7b};
const Bytes kIv = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                   0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

Bytes cbc_encrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // CBC padding adds at most one block, 16 bytes for AES, so 32 spare bytes are enough.
  Bytes out(plain.size() + 32);
  int len = 0;
  int tail = 0;
  if (EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, out.data() + len, &tail) != 1) {
    // fail throws and ctx is a raw pointer, so it must be freed first.
    EVP_CIPHER_CTX_free(ctx);
    fail("encryption");
  }
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}
}  // namespace

// aes_bits must be 128, 192 or 256: it picks the OID and the cipher, and divided by 8 it sizes the
// key.
Encryption pbes2(std::uint64_t iterations, int aes_bits, std::string_view prf_oid) {
  const std::string aes_oid = aes_bits == 128   ? "2.16.840.1.101.3.4.1.2"
                              : aes_bits == 192 ? "2.16.840.1.101.3.4.1.22"
                                                : "2.16.840.1.101.3.4.1.42";
  std::vector<Bytes> kdf_params = {der_octets(kSalt), der_uint(iterations)};
  // Without this element the standard's default applies, HMAC with SHA-1, and the encryptor below
  // uses that as well.
  if (!prf_oid.empty()) kdf_params.push_back(der_seq({der_oid(prf_oid), der_null()}));
  Encryption e;
  e.algorithm = der_seq({der_oid("1.2.840.113549.1.5.13"),
                         der_seq({der_seq({der_oid("1.2.840.113549.1.5.12"), der_seq(kdf_params)}),
                                  der_seq({der_oid(aes_oid), der_octets(kIv)})})});
  // Worked out here so that the lambda keeps a bool and not prf_oid, whose text may be gone when
  // it runs.
  const bool sha256 = prf_oid == "1.2.840.113549.2.9";
  e.encrypt = [=](const Bytes& plain, std::string_view password) {
    Bytes key(static_cast<std::size_t>(aes_bits / 8));
    // An iteration count of 0 is written to the header as 0, while the derivation runs once.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), kSalt.data(),
                      static_cast<int>(kSalt.size()), static_cast<int>(iterations < 1 ? 1 : iterations),
                      sha256 ? EVP_sha256() : EVP_sha1(), static_cast<int>(key.size()), key.data());
    const EVP_CIPHER* c = aes_bits == 128   ? EVP_aes_128_cbc()
                          : aes_bits == 192 ? EVP_aes_192_cbc()
                                            : EVP_aes_256_cbc();
    return cbc_encrypt(c, key, kIv, plain);
  };
  return e;
}

// Unlike pbes2, the header holds no IV: it is derived from the password and salt, as the key is.
Encryption pbe_sha1_3des(std::uint64_t iterations) {
  Encryption e;
  e.algorithm =
      der_seq({der_oid("1.2.840.113549.1.12.1.3"), der_seq({der_octets(kSalt), der_uint(iterations)})});
  e.encrypt = [=](const Bytes& plain, std::string_view password) {
    Bytes key(24);
    Bytes iv(8);
    Bytes salt = kSalt;
    const std::string pw(password);
    // The same derivation runs twice, and the id after the salt tells the results apart: 1 for the
    // 24-byte key, 2 for the 8-byte IV.
    PKCS12_key_gen_utf8(pw.c_str(), static_cast<int>(pw.size()), salt.data(), static_cast<int>(salt.size()),
                        1, static_cast<int>(iterations), 24, key.data(), EVP_sha1());
    PKCS12_key_gen_utf8(pw.c_str(), static_cast<int>(pw.size()), salt.data(), static_cast<int>(salt.size()),
                        2, static_cast<int>(iterations), 8, iv.data(), EVP_sha1());
    return cbc_encrypt(EVP_des_ede3_cbc(), key, iv, plain);
  };
  return e;
}

// Puts any OID in the header and leaves the data unencrypted, for testing how a reader handles an
// algorithm it does not know.
Encryption unsupported(std::string_view oid) {
  Encryption e;
  e.algorithm = der_seq({der_oid(oid), der_seq({der_octets(kSalt), der_uint(1)})});
  e.encrypt = [](const Bytes& plain, std::string_view) { return plain; };
  return e;
}

Bytes attribute(std::string_view oid, const std::vector<Bytes>& values) {
  return der_seq({der_oid(oid), der_set(values)});
}

Bytes safe_bag(std::string_view bag_oid, const Bytes& value, const std::vector<Bytes>& attributes) {
  std::vector<Bytes> items = {der_oid(bag_oid), der_explicit0(value)};
  // Without attributes the SET is left out altogether, not written empty.
  if (!attributes.empty()) items.push_back(der_set(attributes));
  return der_seq(items);
}

// The private key is encrypted on its own here, so the bag can sit in a plain data_content.
Bytes shrouded_key_bag(const Encryption& enc, const Bytes& pkcs8, std::string_view password,
                       const std::vector<Bytes>& attributes) {
  return safe_bag(kOidShroudedKeyBag, der_seq({enc.algorithm, der_octets(enc.encrypt(pkcs8, password))}),
                  attributes);
}

// The certificate sits in an octet string inside an explicit [0], next to the OID of its type.
Bytes cert_bag(const Bytes& cert_der, const std::vector<Bytes>& attributes) {
  return safe_bag(kOidCertBag, der_seq({der_oid(kOidX509Certificate), der_explicit0(der_octets(cert_der))}),
                  attributes);
}

Bytes safe_contents(const std::vector<Bytes>& bags) {
  return der_seq(bags);
}

Bytes data_content(const Bytes& octets) {
  return der_seq({der_oid(kOidData), der_explicit0(der_octets(octets))});
}

Bytes encrypted_content(const Encryption& enc, const Bytes& plain, std::string_view password) {
  // The ciphertext carries the implicit tag [0] in place of the octet string tag. Being primitive,
  // it is 0x80, which to_indefinite can cut.
  const Bytes info = der_seq({der_oid(kOidData), enc.algorithm, der_tlv(0x80, enc.encrypt(plain, password))});
  return der_seq({der_oid(kOidEncryptedData), der_explicit0(der_seq({der_uint(0), info}))});
}

// Takes the content info ready-made, so a test can pass one that pfx would not build.
Bytes pfx_with_auth_safe(const Bytes& auth_safe_content_info, bool with_mac) {
  std::vector<Bytes> items = {der_uint(3), auth_safe_content_info};
  if (with_mac) {
    // The digest is 20 zero bytes, not computed from the contents or a password, so the MAC has
    // its structure only.
    const Bytes digest_info =
        der_seq({der_seq({der_oid("1.3.14.3.2.26"), der_null()}), der_octets(Bytes(20, 0))});
    items.push_back(der_seq({digest_info, der_octets(kSalt), der_uint(2048)}));
  }
  return der_seq(items);
}

// contents are results of data_content or encrypted_content, in file order.
Bytes pfx(const std::vector<Bytes>& contents, bool with_mac) {
  return pfx_with_auth_safe(data_content(der_seq(contents)), with_mac);
}

// ---- files made by other tools --------------------------------------------------------------------

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, const Bytes& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) fail("cannot write " + p.string());
}

namespace {
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavro-pki-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
    // the real path.
    if (!mkdtemp(tmpl.data())) fail("mkdtemp");
    path = tmpl;
  }
  ~TempDir() {
    // With an error code remove_all reports no filesystem error by throwing, which a destructor
    // must not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void run(const std::string& cmd) {
  // The command's output is discarded, so the exception names only the command.
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) fail("command failed: " + cmd);
}

}  // namespace

// The directory is made on the first call and removed with its contents when the program exits
// normally, so paths in it must not be used after that.
std::filesystem::path temp_dir() {
  static TempDir dir;
  return dir.path;
}

const P12Variant& MadeFiles::variant(const std::string& name) const {
  auto it = p12.find(name);
  if (it == p12.end()) fail("no PKCS#12 variant " + name);
  return it->second;
}

const MadeFiles& made_files() {
  // Runs once per process. If the lambda throws, nothing is stored and the next call tries again.
  static const MadeFiles files = [] {
    const char* env = std::getenv("KAVRO_SOURCE_DIR");
    const std::filesystem::path source = env && *env ? env : KAVRO_SOURCE_DIR;
    MadeFiles f;
    f.dir = temp_dir() / "certs";
    // Needs python3 on the PATH. The quotes keep paths with spaces in one piece.
    run("python3 '" + (source / "testing" / "certs.py").string() + "' '" + f.dir.string() + "'");
    const Bytes text = read_file(f.dir / "manifest.json");
    const auto m = nlohmann::json::parse(text.begin(), text.end());
    // at throws when the manifest lacks a key, so no field is left empty unnoticed.
    f.personal_id = m.at("personal_id").get<std::string>();
    f.user_subject = m.at("user_subject").get<std::string>();
    f.user_serial = m.at("user_serial").get<std::string>();
    f.ca_cert = m.at("ca_cert").get<std::string>();
    f.user_cert = m.at("user_cert").get<std::string>();
    f.user_key = m.at("user_key").get<std::string>();
    f.other_key = m.at("other_key").get<std::string>();
    for (const auto& [name, v] : m.at("p12").items()) {
      f.p12[name] = P12Variant{v.at("path").get<std::string>(), v.at("password").get<std::string>()};
    }
    return f;
  }();
  return files;
}

}  // namespace kavro::testing
