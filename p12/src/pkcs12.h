#pragma once
// PKCS#12 (RFC 7292) reader for password privacy mode. Parses the PFX, decrypts its contents with the
// user's password and hands back the decrypted PKCS#8 keys and the X.509 certificates in file order.
// The MAC is never checked and public-key privacy/integrity modes are not supported: a wrong password
// shows only as contents that fail to decrypt.
//
// Supported encryption: PBES1 pbeWithSHAAnd40BitRC2-CBC and pbeWithSHAAnd3-KeyTripleDES-CBC, PBES2 with
// PBKDF2 (HMAC-SHA1 or HMAC-SHA256) and AES-128/192/256-CBC. Iteration counts above
// kMaxIterationCount are refused while parsing (IterationCountTooLarge) so that a hostile file cannot
// keep a login busy for minutes.
//
// Thread-safety: every function is pure; call from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ber.h"

namespace kavro::p12 {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing needs many runs a second; the rule that counts are bounded is what is under test. The
// bound still admits the counts that common tools write (20,000 for Python `cryptography`).
inline constexpr std::uint64_t kMaxIterationCount = 20'000;
#else
inline constexpr std::uint64_t kMaxIterationCount = 10'000'000;
#endif

struct PbeParams {
  Bytes salt;
  std::uint64_t iterations = 0;
};

enum class Prf { HmacSha1, HmacSha256, Unsupported };
enum class AesKeySize { Aes128 = 16, Aes192 = 24, Aes256 = 32 };

struct Pbes2Params {
  Bytes salt;
  std::uint64_t iterations = 0;
  std::optional<std::uint64_t> key_length;  // read, never used: the AES variant fixes the length
  Prf prf = Prf::HmacSha1;
  AesKeySize aes = AesKeySize::Aes256;
  Bytes iv;
};

struct Sha1Algorithm {};
struct HmacSha1Algorithm {};
struct HmacSha256Algorithm {};
struct PbeSha1Rc2_40 {
  PbeParams params;
};
struct PbeSha1Des3 {
  PbeParams params;
};
struct Pbes2Algorithm {
  Pbes2Params params;
};
struct OtherAlgorithm {
  Bytes oid;                        // contents octets of the identifier
  std::optional<Bytes> parameters;  // the raw parameters element, when present
};
using AlgorithmIdentifier = std::variant<Sha1Algorithm, HmacSha1Algorithm, HmacSha256Algorithm, PbeSha1Rc2_40,
                                         PbeSha1Des3, Pbes2Algorithm, OtherAlgorithm>;

struct EncryptedData {
  std::uint8_t version = 0;
  AlgorithmIdentifier algorithm;
  Bytes encrypted_content;
};
struct OtherContent {
  Bytes content_type;
  Bytes content;  // the raw element inside [0]
};
using ContentInfo = std::variant<Bytes /* data */, EncryptedData, OtherContent>;

struct MacData {
  AlgorithmIdentifier digest_algorithm;
  Bytes digest;
  Bytes salt;
  std::uint32_t iterations = 1;
};

struct Pfx {
  std::uint8_t version = 0;
  ContentInfo auth_safe;
  std::optional<MacData> mac_data;
};

struct ShroudedKeyBag {
  AlgorithmIdentifier algorithm;
  Bytes encrypted_data;
};
struct X509CertBag {
  Bytes der;
};
struct SdsiCertBag {
  std::string text;
};
struct OtherBag {
  Bytes bag_type;
  Bytes value;  // the raw element inside [0]
};
using BagKind = std::variant<ShroudedKeyBag, X509CertBag, SdsiCertBag, OtherBag>;

struct FriendlyName {
  std::string text;  // UTF-8
};
struct LocalKeyId {
  Bytes id;
};
struct OtherAttribute {
  Bytes type;
  std::vector<Bytes> values;  // raw elements
};
using Attribute = std::variant<FriendlyName, LocalKeyId, OtherAttribute>;

struct SafeBag {
  BagKind kind;
  std::vector<Attribute> attributes;
};

// Parses the PFX and its authSafe ContentInfo; the input must hold exactly one PFX.
ReadResult<Pfx> parse_pfx(ByteView file);

// Every SafeBag of the file in file order. Fails as a whole when any content cannot be taken or read.
ReadResult<std::vector<SafeBag>> bags(const Pfx& pfx, std::string_view password);

// The decrypted PKCS#8 PrivateKeyInfo octets of every shrouded key bag that decrypts, in file order;
// key bags that do not decrypt are skipped.
ReadResult<std::vector<Bytes>> key_bags(const Pfx& pfx, std::string_view password);

// The DER octets of every X.509 certificate bag, in file order.
ReadResult<std::vector<Bytes>> cert_x509_bags(const Pfx& pfx, std::string_view password);

// The password as UTF-16 big-endian code units followed by two zero octets (invalid UTF-8 in the
// input becomes U+FFFD).
Bytes bmp_string(std::string_view password);

// RFC 7292 appendix B.2 with SHA-1. An iteration count of 0 is run as 1.
Bytes pkcs12_kdf(ByteView password, ByteView salt, std::uint64_t iterations, std::uint8_t id,
                 std::size_t length);

// Decrypts with a supported algorithm and removes the PKCS#7 padding; nothing on any failure.
std::optional<Bytes> decrypt_pbe(const AlgorithmIdentifier& algorithm, ByteView data, ByteView password);

}  // namespace kavro::p12
