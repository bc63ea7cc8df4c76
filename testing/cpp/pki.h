#pragma once
// Test support for certificate and PKCS#12 tests: a small DER writer, RSA identities with chosen
// subjects, serials and expiry, PKCS#12 files assembled piece by piece (fixed salts and IVs, so
// outcomes are deterministic), and files made by the openssl CLI and by Python `cryptography`.
// Encryption here goes through libcrypto directly, never through the reader under test.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::testing {

using Bytes = std::vector<std::uint8_t>;

// ---- DER writer -----------------------------------------------------------------------------------
Bytes der_tlv(std::uint8_t tag, const Bytes& content);
Bytes der_seq(const std::vector<Bytes>& items);
Bytes der_set(const std::vector<Bytes>& items);
Bytes der_explicit0(const Bytes& inner);
Bytes der_octets(const Bytes& content);
Bytes der_uint(std::uint64_t v);
Bytes der_oid(std::string_view dotted);
Bytes der_null();
Bytes der_bmp(std::u16string_view text);
Bytes concat(const std::vector<Bytes>& parts);
// Re-encodes DER with indefinite lengths for every constructed element and splits primitive
// OCTET STRINGs longer than `chunk` into constructed ones.
Bytes to_indefinite(const Bytes& der, std::size_t chunk = 64);

// ---- identities -----------------------------------------------------------------------------------
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct NameEntry {
  std::string field;  // "CN", "C", or a dotted OID
  Bytes value;        // the value's contents octets
  int asn1_type = V_ASN1_UTF8STRING;
  bool joins_previous = false;  // part of the previous RDN (multi-valued)
};

struct IdentitySpec {
  std::vector<NameEntry> subject;
  Bytes serial = {0x01};      // contents octets of the serialNumber INTEGER, written as given
  std::time_t not_after = 0;  // 0: one year from now
  int key_bits = 2048;
  EVP_PKEY* key = nullptr;  // reuse this key instead of generating one
};

struct Identity {
  PkeyPtr key;
  X509Ptr cert;
  Bytes key_pkcs8;  // PrivateKeyInfo DER
  Bytes cert_der;
};

NameEntry text_entry(std::string field, std::string_view value, int asn1_type = V_ASN1_UTF8STRING);
Identity make_identity(const IdentitySpec& spec);
// A 2048-bit identity with subject C=TW, O=Kavro Test, CN=<personal_id>, made once per id.
const Identity& user_identity(std::string_view personal_id);

// ---- PKCS#12 assembly ----------------------------------------------------------------------------
// An encryption scheme: its AlgorithmIdentifier and how to encrypt with it.
struct Encryption {
  Bytes algorithm;
  std::function<Bytes(const Bytes& plain, std::string_view password)> encrypt;
};
// PBES2 with PBKDF2 and AES-CBC. `prf_oid` empty leaves the PRF out.
Encryption pbes2(std::uint64_t iterations = 1, int aes_bits = 256,
                 std::string_view prf_oid = "1.2.840.113549.2.9");
Encryption pbe_sha1_3des(std::uint64_t iterations = 1);
// An algorithm the reader does not support; "encrypts" by copying.
Encryption unsupported(std::string_view oid = "1.2.840.113549.1.12.1.1");

inline constexpr const char* kOidData = "1.2.840.113549.1.7.1";
inline constexpr const char* kOidEncryptedData = "1.2.840.113549.1.7.6";
inline constexpr const char* kOidShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
inline constexpr const char* kOidKeyBag = "1.2.840.113549.1.12.10.1.1";
inline constexpr const char* kOidCertBag = "1.2.840.113549.1.12.10.1.3";
inline constexpr const char* kOidX509Certificate = "1.2.840.113549.1.9.22.1";
inline constexpr const char* kOidFriendlyName = "1.2.840.113549.1.9.20";
inline constexpr const char* kOidLocalKeyId = "1.2.840.113549.1.9.21";

Bytes safe_bag(std::string_view bag_oid, const Bytes& value, const std::vector<Bytes>& attributes = {});
Bytes shrouded_key_bag(const Encryption& enc, const Bytes& pkcs8, std::string_view password,
                       const std::vector<Bytes>& attributes = {});
Bytes cert_bag(const Bytes& cert_der, const std::vector<Bytes>& attributes = {});
Bytes attribute(std::string_view oid, const std::vector<Bytes>& values);
Bytes safe_contents(const std::vector<Bytes>& bags);
Bytes data_content(const Bytes& octets);
Bytes encrypted_content(const Encryption& enc, const Bytes& plain, std::string_view password);
// A PFX whose authSafe is data holding the given ContentInfos; with a (never valid) MAC when asked.
Bytes pfx(const std::vector<Bytes>& contents, bool with_mac = true);
Bytes pfx_with_auth_safe(const Bytes& auth_safe_content_info, bool with_mac = true);

// ---- files made by testing/certs.py --------------------------------------------------------------
struct P12Variant {
  std::filesystem::path path;
  std::string password;
};
struct MadeFiles {
  std::filesystem::path dir;
  std::string personal_id;
  std::string user_subject;  // RFC 4514 text as Python `cryptography` writes it
  std::string user_serial;   // decimal
  std::filesystem::path ca_cert, user_cert, user_key, other_key;  // PEM
  std::map<std::string, P12Variant> p12;                          // by variant name, see testing/certs.py
  const P12Variant& variant(const std::string& name) const;
};
// Made once per test program by testing/certs.py (found through KAVRO_SOURCE_DIR) in a temporary
// folder that is removed at exit.
const MadeFiles& made_files();

Bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const Bytes& data);
std::filesystem::path temp_dir();

}  // namespace kavro::testing
