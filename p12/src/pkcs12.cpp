/*
 * Reads a PKCS#12 file into owned structures and then, given a password, extracts its keys and
 * certificates. parse_pfx reads the outer structure and leaves authSafe as octets or ciphertext;
 * bags() then opens authSafe, opens each ContentInfo inside it and collects the SafeBags, from
 * which key_bags and cert_x509_bags pick. The read_ functions take one element each from a Reader
 * and pass the first error up through the two macros. Decryption goes through decrypt_pbe, which
 * chooses the scheme by the type of the parsed algorithm. The functions share no state, so the
 * password travels down as an argument in its BMPString form.
 */
#include "pkcs12.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "rc2.h"

namespace kavro::p12 {
namespace {

using ber::Reader;
using ber::Tag;
using ber::TagClass;

// Object identifiers as their DER contents octets.
template <std::size_t N>
struct Oid {
  std::array<std::uint8_t, N> bytes;
  // The four-iterator form of std::equal also compares the lengths, so an identifier that is
  // merely a prefix of another, or extends it, does not match.
  bool matches(ByteView v) const { return std::equal(bytes.begin(), bytes.end(), v.begin(), v.end()); }
};
template <typename... T>
constexpr Oid<sizeof...(T)> oid(T... b) {
  return {{static_cast<std::uint8_t>(b)...}};
}

constexpr auto kData = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01);
constexpr auto kEncryptedData = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x06);
constexpr auto kShroudedKeyBag = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x0a, 0x01, 0x02);
constexpr auto kCertBag = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x0a, 0x01, 0x03);
constexpr auto kX509Certificate = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x16, 0x01);
constexpr auto kSdsiCertificate = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x16, 0x02);
constexpr auto kFriendlyName = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x14);
constexpr auto kLocalKeyId = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x15);
constexpr auto kPbeRc2_40 = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x01, 0x06);
constexpr auto kPbeDes3 = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x01, 0x03);
constexpr auto kPbes2 = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0d);
constexpr auto kPbkdf2 = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0c);
constexpr auto kHmacSha256 = oid(0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x09);
constexpr auto kSha1 = oid(0x2b, 0x0e, 0x03, 0x02, 0x1a);
constexpr auto kAes128Cbc = oid(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02);
constexpr auto kAes192Cbc = oid(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16);
constexpr auto kAes256Cbc = oid(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2a);

constexpr Tag kSequenceTag{TagClass::Universal, true, ber::kSequence};
constexpr Tag kSetTag{TagClass::Universal, true, ber::kSet};
constexpr Tag kIntegerTag{TagClass::Universal, false, ber::kInteger};

// Expands to a declaration and a separate if, so that var stays usable afterwards. It therefore
// cannot be the body of an unbraced if, and a name can be used once per scope. var holds the whole
// result, hence the dereferences that follow.
#define KAVRO_TRY(var, expr) \
  auto var = (expr);         \
  if (!var) return std::unexpected(var.error())
#define KAVRO_CHECK(expr)                                                               \
  do {                                                                                  \
    if (auto kavro_ok_ = (expr); !kavro_ok_) return std::unexpected(kavro_ok_.error()); \
  } while (0)

Bytes to_bytes(ByteView v) {
  return Bytes(v.begin(), v.end());
}

// ---- text conversions ---------------------------------------------------------------------------

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// UTF-16 big-endian to UTF-8. An odd length fails; an unpaired surrogate fails when `strict`, and
// becomes U+FFFD otherwise.
std::optional<std::string> utf16be_to_utf8(ByteView in, bool strict) {
  if (in.size() % 2 != 0) return std::nullopt;
  std::string out;
  const std::size_t n = in.size() / 2;
  auto unit = [&](std::size_t i) { return static_cast<char16_t>((in[2 * i] << 8) | in[2 * i + 1]); };
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = unit(i);
    // A high surrogate forms a pair only with a low one right after it; i + 1 < n has to be tested
    // before unit(i + 1) reads the input. For d83d de00 the offsets are 0x3d and 0x200, so the
    // result is 0x10000 + (0x3d << 10 | 0x200) = U+1F600.
    if (u >= 0xd800 && u <= 0xdbff && i + 1 < n && unit(i + 1) >= 0xdc00 && unit(i + 1) <= 0xdfff) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u - 0xd800) << 10) | (unit(i + 1) - 0xdc00)));
      ++i;
    } else if (u >= 0xd800 && u <= 0xdfff) {
      // decrypt_pbes2 passes strict, because a replaced character would derive a different key;
      // friendlyName is just text and takes the replacement.
      if (strict) return std::nullopt;
      append_utf8(out, 0xfffd);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// Decodes UTF-8 leniently: each malformed sequence becomes U+FFFD.
std::u32string utf8_to_code_points(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    // Smallest code point that needs this length. It exposes overlong forms: c0 80 decodes to 0,
    // which is below 0x80, so the c0 is replaced, and the 80 after it is then replaced as a stray
    // continuation octet.
    char32_t min = 0;
    if (b0 < 0x80) {
      len = 1, cp = b0;
    } else if ((b0 & 0xe0) == 0xc0) {
      len = 2, cp = b0 & 0x1f, min = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
      len = 3, cp = b0 & 0x0f, min = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      out += U'\xfffd';
      ++i;
      continue;
    }
    bool ok = i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (b & 0x3f);
    }
    // Four-octet forms can carry values up to 0x1fffff, hence the upper limit. Skipping a single
    // octet on failure lets a valid character directly after a broken lead octet still be decoded.
    if (!ok || cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      out += U'\xfffd';
      ++i;
      continue;
    }
    out += cp;
    i += len;
  }
  return out;
}

// ---- ASN.1 structures ---------------------------------------------------------------------------

ReadResult<std::uint64_t> read_iteration_count(Reader& r) {
  // Reads the full 64-bit range first, so that a count over the limit gets its own error and not
  // the range error of read_uint. PBES1 and PBES2 parameters both pass through here.
  KAVRO_TRY(n, ber::read_uint(r, UINT64_MAX));
  if (*n > kMaxIterationCount) return std::unexpected(ReadError::IterationCountTooLarge);
  return *n;
}

ReadResult<AlgorithmIdentifier> read_algorithm_identifier(Reader& r);

ReadResult<PbeParams> read_pbe_params(Reader& r) {
  KAVRO_TRY(seq, ber::read_sequence(r));
  PbeParams p;
  KAVRO_TRY(salt, ber::read_octet_string(*seq));
  p.salt = std::move(*salt);
  KAVRO_TRY(iterations, read_iteration_count(*seq));
  p.iterations = *iterations;
  KAVRO_CHECK(seq->finish());
  return p;
}

// Walks two nested parts in file order: the key derivation function with its parameters, then the
// encryption scheme with its IV. An unknown function or cipher is an error here and so fails the
// surrounding read, whereas an unknown PRF is recorded as Unsupported and fails at decryption.
ReadResult<Pbes2Params> read_pbes2_params(Reader& r) {
  Pbes2Params p;
  KAVRO_TRY(seq, ber::read_sequence(r));

  KAVRO_TRY(kdf, ber::read_sequence(*seq));
  KAVRO_TRY(kdf_oid, ber::read_oid(*kdf));
  if (!kPbkdf2.matches(*kdf_oid)) return std::unexpected(ReadError::InvalidContent);
  KAVRO_TRY(params, ber::read_sequence(*kdf));
  KAVRO_TRY(salt, ber::read_octet_string(*params));
  p.salt = std::move(*salt);
  KAVRO_TRY(iterations, read_iteration_count(*params));
  p.iterations = *iterations;
  // Key length and PRF are both optional and are told apart by tag, so the two tests must follow
  // the order of the encoding. An absent PRF leaves the HmacSha1 default in place.
  if (params->next_is(kIntegerTag)) {
    KAVRO_TRY(key_length, ber::read_uint(*params, UINT64_MAX));
    p.key_length = *key_length;
  }
  if (params->next_is(kSequenceTag)) {
    KAVRO_TRY(prf, read_algorithm_identifier(*params));
    if (std::holds_alternative<Sha1Algorithm>(*prf))
      p.prf = Prf::HmacSha1;
    else if (std::holds_alternative<HmacSha256Algorithm>(*prf))
      p.prf = Prf::HmacSha256;
    else
      p.prf = Prf::Unsupported;
  }
  KAVRO_CHECK(params->finish());
  KAVRO_CHECK(kdf->finish());

  KAVRO_TRY(scheme, ber::read_sequence(*seq));
  KAVRO_TRY(scheme_oid, ber::read_oid(*scheme));
  if (kAes128Cbc.matches(*scheme_oid))
    p.aes = AesKeySize::Aes128;
  else if (kAes192Cbc.matches(*scheme_oid))
    p.aes = AesKeySize::Aes192;
  else if (kAes256Cbc.matches(*scheme_oid))
    p.aes = AesKeySize::Aes256;
  else
    return std::unexpected(ReadError::InvalidContent);
  KAVRO_TRY(iv, ber::read_octet_string(*scheme));
  p.iv = std::move(*iv);
  KAVRO_CHECK(scheme->finish());
  KAVRO_CHECK(seq->finish());
  return p;
}

// The chosen alternative carries the parameters decryption needs, so decrypt_pbe can go by type
// alone. An unknown identifier is not an error: it is kept with its raw parameters as
// OtherAlgorithm, which decrypt_pbe answers with nothing.
ReadResult<AlgorithmIdentifier> read_algorithm_identifier(Reader& r) {
  KAVRO_TRY(seq, ber::read_sequence(r));
  KAVRO_TRY(id, ber::read_oid(*seq));
  AlgorithmIdentifier result;
  if (kSha1.matches(*id) || kHmacSha256.matches(*id)) {
    if (!seq->at_end()) KAVRO_CHECK(ber::read_null(*seq));
    if (kSha1.matches(*id))
      result = Sha1Algorithm{};
    else
      result = HmacSha256Algorithm{};
  } else if (kPbeRc2_40.matches(*id)) {
    KAVRO_TRY(params, read_pbe_params(*seq));
    result = PbeSha1Rc2_40{std::move(*params)};
  } else if (kPbeDes3.matches(*id)) {
    KAVRO_TRY(params, read_pbe_params(*seq));
    result = PbeSha1Des3{std::move(*params)};
  } else if (kPbes2.matches(*id)) {
    KAVRO_TRY(params, read_pbes2_params(*seq));
    result = Pbes2Algorithm{std::move(*params)};
  } else {
    OtherAlgorithm other{to_bytes(*id), std::nullopt};
    if (!seq->at_end()) {
      KAVRO_TRY(el, seq->read());
      other.parameters = to_bytes(el->encoding);
    }
    result = std::move(other);
  }
  KAVRO_CHECK(seq->finish());
  return result;
}

ReadResult<EncryptedData> read_encrypted_data(Reader& r) {
  EncryptedData ed;
  KAVRO_TRY(seq, ber::read_sequence(r));
  KAVRO_TRY(version, ber::read_uint(*seq, 255));
  ed.version = static_cast<std::uint8_t>(*version);
  KAVRO_TRY(info, ber::read_sequence(*seq));
  KAVRO_CHECK(ber::read_oid(*info));
  KAVRO_TRY(alg, read_algorithm_identifier(*info));
  ed.algorithm = std::move(*alg);
  if (info->at_end()) return std::unexpected(ReadError::EndOfInput);
  KAVRO_TRY(content, info->read());
  if (content->tag.cls != TagClass::Context || content->tag.number != 0) {
    return std::unexpected(ReadError::InvalidContent);
  }
  // The [0] tag replaces the OCTET STRING tag instead of wrapping it, so the element is read raw
  // and its octets are taken with string_octets. Contrast read_content_info, where [0] encloses a
  // complete element.
  KAVRO_TRY(octets, ber::string_octets(*content, ber::kOctetString));
  ed.encrypted_content = std::move(*octets);
  KAVRO_CHECK(info->finish());
  KAVRO_CHECK(seq->finish());
  return ed;
}

// An unknown type is kept as OtherContent, so parsing succeeds and the refusal comes later from
// content_octets. That is why a signedData authSafe passes parse_pfx and fails in bags().
ReadResult<ContentInfo> read_content_info(Reader& r) {
  KAVRO_TRY(seq, ber::read_sequence(r));
  KAVRO_TRY(type, ber::read_oid(*seq));
  KAVRO_TRY(inner, ber::read_explicit0(*seq));
  ContentInfo result;
  if (kData.matches(*type)) {
    KAVRO_TRY(octets, ber::read_octet_string(*inner));
    result = std::move(*octets);
  } else if (kEncryptedData.matches(*type)) {
    KAVRO_TRY(ed, read_encrypted_data(*inner));
    result = std::move(*ed);
  } else {
    if (inner->at_end()) return std::unexpected(ReadError::EndOfInput);
    KAVRO_TRY(el, inner->read());
    result = OtherContent{to_bytes(*type), to_bytes(el->encoding)};
  }
  KAVRO_CHECK(inner->finish());
  KAVRO_CHECK(seq->finish());
  return result;
}

ReadResult<MacData> read_mac_data(Reader& r) {
  MacData mac;
  KAVRO_TRY(seq, ber::read_sequence(r));
  KAVRO_TRY(digest_info, ber::read_sequence(*seq));
  KAVRO_TRY(alg, read_algorithm_identifier(*digest_info));
  mac.digest_algorithm = std::move(*alg);
  KAVRO_TRY(digest, ber::read_octet_string(*digest_info));
  mac.digest = std::move(*digest);
  KAVRO_CHECK(digest_info->finish());
  KAVRO_TRY(salt, ber::read_octet_string(*seq));
  mac.salt = std::move(*salt);
  if (seq->next_is(kIntegerTag)) {
    KAVRO_TRY(iterations, ber::read_uint(*seq, UINT32_MAX));
    mac.iterations = static_cast<std::uint32_t>(*iterations);
  }
  KAVRO_CHECK(seq->finish());
  return mac;
}

// For the two known types the last value wins, but each value is decoded on the way, so one bad
// name fails the bag even when a good one follows. An empty set is an error for them, while
// OtherAttribute accepts it.
ReadResult<Attribute> read_attribute(Reader& r) {
  KAVRO_TRY(seq, ber::read_sequence(r));
  KAVRO_TRY(type, ber::read_oid(*seq));
  KAVRO_TRY(values, ber::read_set(*seq));
  Attribute result;
  if (kFriendlyName.matches(*type)) {
    std::optional<std::string> last;
    while (!values->at_end()) {
      KAVRO_TRY(octets, ber::read_string(*values, ber::kBmpString));
      last = utf16be_to_utf8(*octets, /*strict=*/false);
      if (!last) return std::unexpected(ReadError::InvalidContent);
    }
    if (!last) return std::unexpected(ReadError::InvalidContent);
    result = FriendlyName{std::move(*last)};
  } else if (kLocalKeyId.matches(*type)) {
    std::optional<Bytes> last;
    while (!values->at_end()) {
      KAVRO_TRY(octets, ber::read_octet_string(*values));
      last = std::move(*octets);
    }
    if (!last) return std::unexpected(ReadError::InvalidContent);
    result = LocalKeyId{std::move(*last)};
  } else {
    OtherAttribute other{to_bytes(*type), {}};
    while (!values->at_end()) {
      KAVRO_TRY(el, values->read());
      other.values.push_back(to_bytes(el->encoding));
    }
    result = std::move(other);
  }
  KAVRO_CHECK(seq->finish());
  return result;
}

// Returns the variant because two certificate types are possible. An unknown certificate type is
// an error and fails the read of all bags, unlike an unknown bag type, which read_safe_bag keeps
// as OtherBag.
ReadResult<BagKind> read_cert_bag(Reader& r) {
  KAVRO_TRY(seq, ber::read_sequence(r));
  KAVRO_TRY(cert_id, ber::read_oid(*seq));
  KAVRO_TRY(value, ber::read_explicit0(*seq));
  BagKind result;
  if (kX509Certificate.matches(*cert_id)) {
    KAVRO_TRY(der, ber::read_octet_string(*value));
    result = X509CertBag{std::move(*der)};
  } else if (kSdsiCertificate.matches(*cert_id)) {
    KAVRO_TRY(text, ber::read_string(*value, ber::kIa5String));
    result = SdsiCertBag{std::string(text->begin(), text->end())};
  } else {
    return std::unexpected(ReadError::InvalidContent);
  }
  KAVRO_CHECK(value->finish());
  KAVRO_CHECK(seq->finish());
  return result;
}

// Key bags are taken apart but not decrypted here, since that needs the password; key_bags does it
// later and can then skip a single key without losing the other bags.
ReadResult<SafeBag> read_safe_bag(Reader& r) {
  SafeBag bag;
  KAVRO_TRY(seq, ber::read_sequence(r));
  KAVRO_TRY(type, ber::read_oid(*seq));
  KAVRO_TRY(value, ber::read_explicit0(*seq));
  if (kShroudedKeyBag.matches(*type)) {
    KAVRO_TRY(info, ber::read_sequence(*value));
    KAVRO_TRY(alg, read_algorithm_identifier(*info));
    KAVRO_TRY(data, ber::read_octet_string(*info));
    KAVRO_CHECK(info->finish());
    bag.kind = ShroudedKeyBag{std::move(*alg), std::move(*data)};
  } else if (kCertBag.matches(*type)) {
    KAVRO_TRY(cert, read_cert_bag(*value));
    bag.kind = std::move(*cert);
  } else {
    if (value->at_end()) return std::unexpected(ReadError::EndOfInput);
    KAVRO_TRY(el, value->read());
    bag.kind = OtherBag{to_bytes(*type), to_bytes(el->encoding)};
  }
  KAVRO_CHECK(value->finish());
  if (seq->next_is(kSetTag)) {
    KAVRO_TRY(attrs, ber::read_set(*seq));
    while (!attrs->at_end()) {
      KAVRO_TRY(attr, read_attribute(*attrs));
      bag.attributes.push_back(std::move(*attr));
    }
  }
  KAVRO_CHECK(seq->finish());
  return bag;
}

// Reads `input` as one SEQUENCE OF T that fills it exactly.
template <typename T, typename ReadOne>
ReadResult<void> read_sequence_of(ByteView input, ReadOne read_one, std::vector<T>& out) {
  Reader top(input);
  KAVRO_TRY(seq, ber::read_sequence(top));
  while (!seq->at_end()) {
    KAVRO_TRY(item, read_one(*seq));
    out.push_back(std::move(*item));
  }
  KAVRO_CHECK(top.finish());
  return {};
}

// The plaintext octets of a ContentInfo: data as is, encryptedData decrypted.
ReadResult<Bytes> content_octets(const ContentInfo& ci, ByteView password) {
  if (const auto* data = std::get_if<Bytes>(&ci)) return *data;
  if (const auto* ed = std::get_if<EncryptedData>(&ci)) {
    auto plain = decrypt_pbe(ed->algorithm, ed->encrypted_content, password);
    if (!plain) return std::unexpected(ReadError::InvalidContent);
    return std::move(*plain);
  }
  return std::unexpected(ReadError::InvalidContent);
}

// ---- cryptography -------------------------------------------------------------------------------

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::optional<Bytes> remove_padding(Bytes data, std::size_t block) {
  // back() needs at least one octet, and whole blocks ensure that the n octets inspected below
  // exist, so size - n cannot wrap.
  if (data.empty() || data.size() % block != 0) return std::nullopt;
  const std::uint8_t n = data.back();
  if (n < 1 || n > block) return std::nullopt;
  // Each of the last n octets must equal n. An ending of 2, 3, 3 gives n = 3 and fails on the 2;
  // an ending of four 4s takes 32 octets down to 28. A full block of padding is allowed.
  for (std::size_t i = data.size() - n; i < data.size(); ++i) {
    if (data[i] != n) return std::nullopt;
  }
  data.resize(data.size() - n);
  return data;
}

// CBC decryption of whole blocks through libcrypto, without its padding handling.
std::optional<Bytes> evp_cbc_decrypt(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView data) {
  const auto block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher));
  // EVP takes lengths as int, hence the upper limit. Key and IV are handed over as bare pointers,
  // so their sizes have to be checked here as well.
  if (data.empty() || data.size() % block != 0 || data.size() > INT_MAX) return std::nullopt;
  if (key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)) ||
      iv.size() != static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher))) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), iv.data(), nullptr) != 1)
    return std::nullopt;
  // With padding off, libcrypto returns the last block intact, which leaves the padding to
  // remove_padding, shared with the RC2 path. It is set after the init call because it acts on an
  // initialised context.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(data.size() + block);
  int len = 0;
  int tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

std::optional<Bytes> decrypt_pbes1(const PbeParams& p, bool rc2, ByteView data, ByteView password) {
  // Checked before the key derivation, which may run millions of rounds, so that input of a wrong
  // length is turned away cheaply.
  if (data.empty() || data.size() % 8 != 0) return std::nullopt;
  // Id 1 derives the key and id 2 the IV from the same password and salt. RC2 gets 5 octets,
  // matching the 40 effective bits passed below, and triple DES gets 24 for its three 8-octet
  // keys. The password goes in with its BMPString terminator.
  const Bytes key = pkcs12_kdf(password, p.salt, p.iterations, 1, rc2 ? 5 : 24);
  const Bytes iv = pkcs12_kdf(password, p.salt, p.iterations, 2, 8);
  std::optional<Bytes> plain;
  if (rc2)
    plain = rc2_cbc_decrypt(key, 40, iv, data);
  else
    plain = evp_cbc_decrypt(EVP_des_ede3_cbc(), key, iv, data);
  if (!plain) return std::nullopt;
  return remove_padding(std::move(*plain), 8);
}

std::optional<Bytes> decrypt_pbes2(const Pbes2Params& p, ByteView data, ByteView password) {
  // PBES2 takes the password as UTF-8, so undo the BMPString form (and its terminator).
  ByteView units = password;
  // Strips one terminator. For the password pw the input is 00 70 00 77 00 00, and the remaining
  // four octets convert to 70 77. Input without a terminator passes unchanged.
  if (units.size() >= 2 && units[units.size() - 1] == 0 && units[units.size() - 2] == 0) {
    units = units.first(units.size() - 2);
  }
  auto text = utf16be_to_utf8(units, /*strict=*/true);
  if (!text) return std::nullopt;
  const EVP_MD* md = nullptr;
  switch (p.prf) {
    case Prf::HmacSha1:
      md = EVP_sha1();
      break;
    case Prf::HmacSha256:
      md = EVP_sha256();
      break;
    case Prf::Unsupported:
      return std::nullopt;
  }
  if (p.iv.size() != 16 || data.empty() || data.size() % 16 != 0) return std::nullopt;
  const auto key_len = static_cast<std::size_t>(p.aes);
  const EVP_CIPHER* cipher = p.aes == AesKeySize::Aes128   ? EVP_aes_128_cbc()
                             : p.aes == AesKeySize::Aes192 ? EVP_aes_192_cbc()
                                                           : EVP_aes_256_cbc();
  // Parsing bounds the count to kMaxIterationCount, so it fits an int.
  const int iterations = static_cast<int>(std::clamp<std::uint64_t>(p.iterations, 1, kMaxIterationCount));
  if (text->size() > INT_MAX || p.salt.size() > INT_MAX) return std::nullopt;
  Bytes key(key_len);
  if (PKCS5_PBKDF2_HMAC(text->data(), static_cast<int>(text->size()), p.salt.data(),
                        static_cast<int>(p.salt.size()), iterations, md, static_cast<int>(key_len),
                        key.data()) != 1) {
    return std::nullopt;
  }
  auto plain = evp_cbc_decrypt(cipher, key, p.iv, data);
  // Runs before the result is looked at, so that the derived key is wiped whether or not the
  // decryption worked.
  OPENSSL_cleanse(key.data(), key.size());
  if (!plain) return std::nullopt;
  return remove_padding(std::move(*plain), 16);
}

}  // namespace

// Needs no password, as encrypted parts stay encrypted. The iteration limit already applies to an
// encrypted authSafe here, while counts inside a data authSafe are first read by bags().
ReadResult<Pfx> parse_pfx(ByteView file) {
  Pfx pfx;
  Reader top(file);
  KAVRO_TRY(seq, ber::read_sequence(top));
  KAVRO_TRY(version, ber::read_uint(*seq, 255));
  pfx.version = static_cast<std::uint8_t>(*version);
  KAVRO_TRY(auth_safe, read_content_info(*seq));
  pfx.auth_safe = std::move(*auth_safe);
  if (seq->next_is(kSequenceTag)) {
    KAVRO_TRY(mac, read_mac_data(*seq));
    pfx.mac_data = std::move(*mac);
  }
  KAVRO_CHECK(seq->finish());
  KAVRO_CHECK(top.finish());
  return pfx;
}

// Works through two layers. The authSafe octets hold a sequence of ContentInfos, and the octets of
// each of these, decrypted where needed, hold a sequence of SafeBags. The same password serves
// both layers, and the first failure discards what was collected.
ReadResult<std::vector<SafeBag>> bags(const Pfx& pfx, std::string_view password) {
  const Bytes pw = bmp_string(password);
  KAVRO_TRY(auth_safe, content_octets(pfx.auth_safe, pw));
  std::vector<ContentInfo> contents;
  KAVRO_CHECK(read_sequence_of<ContentInfo>(*auth_safe, read_content_info, contents));
  std::vector<SafeBag> result;
  for (const ContentInfo& ci : contents) {
    KAVRO_TRY(octets, content_octets(ci, pw));
    KAVRO_CHECK(read_sequence_of<SafeBag>(*octets, read_safe_bag, result));
  }
  return result;
}

// Errors and skips differ here: a failure in bags() is returned, while a key that does not decrypt
// is dropped. An empty list can thus mean a file without keys or a file whose keys did not open.
ReadResult<std::vector<Bytes>> key_bags(const Pfx& pfx, std::string_view password) {
  KAVRO_TRY(all, bags(pfx, password));
  const Bytes pw = bmp_string(password);
  std::vector<Bytes> keys;
  for (const SafeBag& bag : *all) {
    const auto* key = std::get_if<ShroudedKeyBag>(&bag.kind);
    if (!key) continue;
    if (auto plain = decrypt_pbe(key->algorithm, key->encrypted_data, pw)) keys.push_back(std::move(*plain));
  }
  return keys;
}

ReadResult<std::vector<Bytes>> cert_x509_bags(const Pfx& pfx, std::string_view password) {
  KAVRO_TRY(all, bags(pfx, password));
  std::vector<Bytes> certs;
  for (SafeBag& bag : *all) {
    if (auto* cert = std::get_if<X509CertBag>(&bag.kind)) certs.push_back(std::move(cert->der));
  }
  return certs;
}

Bytes bmp_string(std::string_view password) {
  Bytes out;
  auto put = [&](char16_t u) {
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
  };
  for (char32_t cp : utf8_to_code_points(password)) {
    if (cp >= 0x10000) {
      // U+1F600 minus 0x10000 is 0xf600. Its upper ten bits, 0x3d, give d83d and its lower ten,
      // 0x200, give de00.
      cp -= 0x10000;
      put(static_cast<char16_t>(0xd800 + (cp >> 10)));
      put(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  put(0);
  return out;
}

Bytes pkcs12_kdf(ByteView password, ByteView salt, std::uint64_t iterations, std::uint8_t id,
                 std::size_t length) {
  constexpr std::size_t u = 20;
  constexpr std::size_t v = 64;
  auto fill = [](ByteView src) {
    Bytes out;
    if (src.empty()) return out;
    // Rounds up to whole blocks and fills them by repeating the source: 8 octets of salt give 64,
    // and 70 give (70 + 63) / 64 * 64 = 128. An empty source adds no block.
    const std::size_t n = (src.size() + v - 1) / v * v;
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = src[i % src.size()];
    return out;
  };
  // The filled salt comes first and the filled password second. The total is a multiple of 64,
  // which the block-wise update below relies on.
  Bytes i_block = fill(salt);
  const Bytes p = fill(password);
  i_block.insert(i_block.end(), p.begin(), p.end());
  const std::array<std::uint8_t, v> d = [&] {
    std::array<std::uint8_t, v> a;
    a.fill(id);
    return a;
  }();
  if (iterations == 0) iterations = 1;

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const EVP_MD* sha1 = EVP_sha1();
  Bytes out;
  out.reserve(length + u);
  // Each pass yields 20 octets: a 24-octet key takes two passes and drops the last 16, an 8-octet
  // IV takes one.
  while (out.size() < length) {
    std::array<std::uint8_t, u> a{};
    unsigned int a_len = 0;
    EVP_DigestInit_ex2(ctx.get(), sha1, nullptr);
    EVP_DigestUpdate(ctx.get(), d.data(), d.size());
    EVP_DigestUpdate(ctx.get(), i_block.data(), i_block.size());
    EVP_DigestFinal_ex(ctx.get(), a.data(), &a_len);
    // Starts at 1 because the digest above was the first iteration.
    for (std::uint64_t n = 1; n < iterations; ++n) {
      EVP_DigestInit_ex2(ctx.get(), sha1, nullptr);
      EVP_DigestUpdate(ctx.get(), a.data(), a.size());
      EVP_DigestFinal_ex(ctx.get(), a.data(), &a_len);
    }
    out.insert(out.end(), a.begin(), a.end());
    if (out.size() >= length) break;
    // Ij = (Ij + B + 1) mod 2^512 for every 64-octet block of I, with B = A repeated to 64 octets.
    std::array<std::uint8_t, v> b;
    for (std::size_t k = 0; k < v; ++k) b[k] = a[k % u];
    for (std::size_t off = 0; off < i_block.size(); off += v) {
      // Starting with a carry of 1 supplies the + 1. The loop runs from the last octet to the
      // first because the block is a big-endian number. A sum is at most 1 + 255 + 255 = 511, so
      // the carry stays 0 or 1, and dropping the one left at the end is the mod 2^512.
      unsigned carry = 1;
      for (std::size_t k = v; k-- > 0;) {
        carry += i_block[off + k] + b[k];
        i_block[off + k] = static_cast<std::uint8_t>(carry & 0xff);
        carry >>= 8;
      }
    }
  }
  out.resize(length);
  return out;
}

std::optional<Bytes> decrypt_pbe(const AlgorithmIdentifier& algorithm, ByteView data, ByteView password) {
  if (const auto* a = std::get_if<PbeSha1Rc2_40>(&algorithm))
    return decrypt_pbes1(a->params, true, data, password);
  if (const auto* a = std::get_if<PbeSha1Des3>(&algorithm))
    return decrypt_pbes1(a->params, false, data, password);
  if (const auto* a = std::get_if<Pbes2Algorithm>(&algorithm))
    return decrypt_pbes2(a->params, data, password);
  return std::nullopt;
}

}  // namespace kavro::p12
