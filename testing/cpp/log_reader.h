#pragma once
// Test support for the encrypted program log: RSA key pairs made in-process, their PEM forms, and
// a reader of program.log files that follows the file format on its own (libcrypto directly,
// nothing of the writer under test).

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::testing {

struct LogKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using LogKey = std::unique_ptr<EVP_PKEY, LogKeyFree>;

LogKey make_rsa_key(unsigned bits);
// A 2048-bit key pair made once per test program; `which` picks one of several.
const EVP_PKEY* shared_rsa_key(int which = 0);
LogKey read_private_key_pem(const std::filesystem::path& path);

std::string spki_pem(const EVP_PKEY* key);   // "-----BEGIN PUBLIC KEY-----"
std::string pkcs1_pem(const EVP_PKEY* key);  // "-----BEGIN RSA PUBLIC KEY-----"
std::vector<std::uint8_t> spki_der(const EVP_PKEY* key);
std::string sha256_hex(const std::vector<std::uint8_t>& data);

// Standard padded base64; nothing for malformed text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// RSA-OAEP (SHA-256, MGF1-SHA-256, empty label) decryption.
std::optional<std::vector<std::uint8_t>> oaep_decrypt(const EVP_PKEY* key,
                                                      const std::vector<std::uint8_t>& data);
// AES-256-GCM opening of nonce | ciphertext | tag with `aad`; nothing on a tag mismatch.
std::optional<std::string> gcm_open(const std::vector<std::uint8_t>& key,
                                    const std::vector<std::uint8_t>& sealed, std::string_view aad);

struct ReadLog {
  std::vector<std::string> lines;                         // the file's lines, without line ends
  std::vector<std::string> header_ids;                    // file ids of the K1 lines, in file order
  std::map<std::string, std::vector<std::uint8_t>> keys;  // unwrapped log keys by file id
  std::vector<std::string> records;                       // plaintexts of the D1 lines, in file order
  std::vector<std::string> damaged;                       // "line N: why"
};
// Reads a program.log file with `key`: K1 lines whose fingerprint is not this key's are damaged.
ReadLog read_program_log(const std::filesystem::path& path, const EVP_PKEY* key);

std::string read_text(const std::filesystem::path& path);

}  // namespace kavro::testing
