/*
 * Reads an encrypted log back line by line: a K1 line yields an AES key, unwrapped with the RSA
 * private key and stored by file id, and a D1 line is opened with the key stored under its id. A
 * K1 line must therefore come before the D1 lines that need it. Lines that cannot be read are
 * noted and skipped, so one bad line does not stop the rest. The decoders report bad input as an
 * empty optional, while making or loading a key throws.
 */
#include "log_reader.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavro::testing {
namespace {

// These deleters let unique_ptr free the libcrypto objects on early returns and throws too.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Copies the bytes out, since the buffer belongs to the BIO and goes with it.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Gives at least one field, even for an empty line, so fields[0] exists. Two spaces in a row give
// an empty field between them, which changes the field count the caller checks.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const auto space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string::npos) return fields;
    start = space + 1;
  }
}

}  // namespace

LogKey make_rsa_key(unsigned bits) {
  LogKey key(EVP_RSA_gen(bits));
  if (!key) throw std::runtime_error("EVP_RSA_gen failed");
  return key;
}

// The first call makes both keys. Any index but 0 or 1 throws std::out_of_range. The array keeps
// ownership, so callers must not free the pointer.
const EVP_PKEY* shared_rsa_key(int which) {
  static const std::array<LogKey, 2> keys{make_rsa_key(2048), make_rsa_key(2048)};
  return keys.at(static_cast<std::size_t>(which)).get();
}

LogKey read_private_key_pem(const std::filesystem::path& path) {
  const std::string pem = read_text(path);
  // The BIO reads pem in place, so pem must outlive it.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  LogKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw std::runtime_error("no private key in " + path.string());
  return key;
}

std::string spki_pem(const EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key);
  return bio_text(bio.get());
}

std::string pkcs1_pem(const EVP_PKEY* key) {
  // A null der makes i2d allocate the buffer, which is then ours to free with OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = i2d_PublicKey(key, &der);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio(bio.get(), "RSA PUBLIC KEY", "", der, size);
  OPENSSL_free(der);
  return bio_text(bio.get());
}

std::vector<std::uint8_t> spki_der(const EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key, &der);
  std::vector<std::uint8_t> out(der, der + size);
  OPENSSL_free(der);
  return out;
}

std::string sha256_hex(const std::vector<std::uint8_t>& data) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // High half first: 0xa7 becomes "a7". The lower case matters, as read_program_log compares
  // fingerprints as text.
  for (unsigned i = 0; i < size; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int size = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. "TWE=" gives 3 bytes, and the one '='
  // cuts them to the 2 of "Ma".
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<std::size_t>(size) - padding);
  return out;
}

std::optional<std::vector<std::uint8_t>> oaep_decrypt(const EVP_PKEY* key,
                                                      const std::vector<std::uint8_t>& data) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr));
  std::size_t size = 0;
  // The padding and digests can be set only after the init call. The last call, with no output
  // buffer, asks just for the largest possible size.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &size, data.data(), data.size()) != 1) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(size);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &size, data.data(), data.size()) != 1) return std::nullopt;
  // The second call set size to the real plaintext length, which is shorter than the bound asked
  // for above.
  out.resize(size);
  return out;
}

std::optional<std::string> gcm_open(const std::vector<std::uint8_t>& key,
                                    const std::vector<std::uint8_t>& sealed, std::string_view aad) {
  // 28 is the 12-byte nonce plus the 16-byte tag, so 28 bytes hold an empty text and 40 bytes hold
  // 12 bytes of it.
  if (key.size() != 32 || sealed.size() < 28) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  const std::size_t text_size = sealed.size() - 28;
  std::string out(text_size, '\0');
  int len = 0;
  std::vector<std::uint8_t> tag(sealed.end() - 16, sealed.end());
  // Order matters: the aad (null output) goes in before the ciphertext, and the tag must be set
  // before the final call.
  if (EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.data(), sealed.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, sealed.data() + 12,
                        static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1) {
    return std::nullopt;
  }
  int final_len = 0;
  // The tag is checked here. Until then out holds unverified plaintext, so it is returned only
  // after this succeeds.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &final_len) != 1) {
    return std::nullopt;
  }
  return out;
}

// A file that cannot be opened gives an empty string, so read_program_log then returns a log
// without lines.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ReadLog read_program_log(const std::filesystem::path& path, const EVP_PKEY* key) {
  ReadLog log;
  const std::string fingerprint = sha256_hex(spki_der(key));
  std::istringstream in(read_text(path));
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    log.lines.push_back(line);
    // Blank lines still count in the line numbers and stay in lines, but are not damage.
    if (line.empty()) continue;
    const auto fields = split_fields(line);
    const auto damaged = [&](const std::string& why) {
      log.damaged.push_back("line " + std::to_string(number) + ": " + why);
    };
    if (fields[0] == "K1" && fields.size() == 4) {
      // Noted before the checks, so the id of a damaged K1 line is listed too.
      log.header_ids.push_back(fields[1]);
      if (fields[2] != fingerprint) {
        damaged("K1 of another key");
        continue;
      }
      auto wrapped = base64_decode(fields[3]);
      auto unwrapped = wrapped ? oaep_decrypt(key, *wrapped) : std::nullopt;
      if (!unwrapped || unwrapped->size() != 32) {
        damaged("wrapped key does not open");
        continue;
      }
      // A later K1 line with the same id replaces the key for the D1 lines after it.
      log.keys[fields[1]] = *unwrapped;
    } else if (fields[0] == "D1" && fields.size() == 3) {
      auto found = log.keys.find(fields[1]);
      auto sealed = base64_decode(fields[2]);
      // The file id is the aad, so a record moved under another id fails its tag even if the key
      // is the same.
      auto text =
          found != log.keys.end() && sealed ? gcm_open(found->second, *sealed, fields[1]) : std::nullopt;
      if (!text) {
        damaged("D1 does not open");
        continue;
      }
      log.records.push_back(*text);
    } else {
      // Also reached by K1 and D1 lines with the wrong number of fields.
      damaged("unknown line");
    }
  }
  return log;
}

}  // namespace kavro::testing
