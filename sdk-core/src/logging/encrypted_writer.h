#pragma once
// The encrypted day file "./log/program.log.YYYYMMDD".
//
// Each record is sealed on its own with AES-256-GCM under a random 32-byte key of this process;
// the key is written into the file, wrapped with RSA-OAEP (SHA-256, MGF1-SHA-256, empty label)
// under the build's log public key, once per opening. Lines, each ended by "\n":
//   ""                                                     before every header
//   "K1 <file id> <key fingerprint> <wrapped key>"         once per opening
//   "D1 <file id> <base64(nonce 12 | ciphertext | tag 16)>"  one per record
// The file id (16 lower-case hex characters) is the GCM additional data, so a D1 line only
// decrypts under the header that names it; the fingerprint is the SHA-256 of the public key's DER
// SubjectPublicKeyInfo. tools/read_log.py reads such files with the private key.
//
// Thread-safety: sealing runs on the calling thread without a lock (it only reads the keyed cipher
// template); the writer's mutex covers the date check, the file changes and the writes. Batches
// (the log tree's writer thread) reuse one cipher context and their buffers under a mutex of their
// own, taken before the writer's.
//
// Sealing is a use of OpenSSL (util/process_exit.h); the file writes are not. Once the process's
// exit has closed OpenSSL, a record is lost rather than sealed (the plain log files still take it).

#include <openssl/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/layout.h"
#include "util/core_lock.h"

namespace kavro::log {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const;
};

// Made once per set-up; never changes afterwards.
struct LogKeyMaterial {
  // AES-256-GCM keyed with the log key, without a nonce; every record works on a copy. The key
  // itself is kept nowhere else.
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher;
  std::string file_id;      // 8 random bytes as lower-case hex
  std::string header_line;  // the K1 line, without line ends
};

// Reads the PEM text as a SubjectPublicKeyInfo RSA key, else as a PKCS#1 RSA public key, draws the
// file id and the log key from OpenSSL's generator (seeded from the operating system) and wraps the
// key. Failures: "invalid log public key: ", "seed log RNG: ", "wrap log key: " or
// "encode public key: ", each followed by the cause.
std::expected<LogKeyMaterial, std::string> new_log_key_material(std::string_view public_key_pem);

// SHA-256 of the key's DER SubjectPublicKeyInfo in lower-case hex (64 characters).
std::expected<std::string, std::string> public_key_fingerprint(const EVP_PKEY* key);

// The D1 line (without line end) of one record, under a fresh random nonce from the operating
// system's random source; nothing when no nonce could be read or the text is longer than 2^36
// bytes.
std::optional<std::string> encrypt_record(const LogKeyMaterial& key, std::string_view text);

class EncryptedLogWriter final : public LogOutput {
 public:
  // Opens nothing: the first record opens the file of its date. `path_prefix` is resolved against
  // the working directory at each opening.
  EncryptedLogWriter(std::string path_prefix, LogKeyMaterial key);
  ~EncryptedLogWriter() override;
  EncryptedLogWriter(const EncryptedLogWriter&) = delete;
  EncryptedLogWriter& operator=(const EncryptedLogWriter&) = delete;

  // The line is already laid out by the log tree; level and target are in it.
  using LogOutput::write;
  void write(std::chrono::year_month_day date, const Record& record, std::string_view line) override;

  // Appends one D1 line to the file of `date`, opening that file (and writing the header there)
  // when it is not the one open. Every failure is silent: a record that cannot be sealed, whose
  // file cannot be opened or whose write fails is lost, and the next record tries the opening
  // again.
  void write_record(std::chrono::year_month_day date, std::string_view text);
  // The same, dated today.
  void write_record(std::string_view text);

  // Seals every line (one read of the random source for all their nonces, one cipher context),
  // then writes the D1 lines of each date with one write.
  void write_batch(std::span<const LogLine> lines) override;

  const LogKeyMaterial& key_material() const { return key_; }

 private:
  // Caller holds mutex_. Makes the file of `date` the open one (opening it and writing the header
  // when it is not); false when it cannot be opened, with no file open.
  bool open_for(std::chrono::year_month_day date);
  // Caller holds mutex_ and an open file. Appends `lines`; a failed write closes the file.
  void write_locked(std::string_view lines);

  // What write_batch keeps across batches, so that a batch costs no cipher set-up and no
  // allocation once the buffers have grown.
  struct BatchScratch {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher;  // a copy of the keyed template
    std::vector<unsigned char> nonces;
    std::string out;
    std::string sealed;
    void trim();
  };

  const LogKeyMaterial key_;
  const std::string path_prefix_;
  util::CoreMutex batch_mutex_;
  BatchScratch batch_scratch_;  // guarded by batch_mutex_
  util::CoreMutex mutex_;
  std::optional<std::chrono::year_month_day> current_date_;  // set exactly while fd_ is open
  int fd_ = -1;
};

// New log files are private to the user: they hold account numbers and personal IDs.
inline constexpr unsigned kLogFileMode = 0600;

namespace detail {
// Writes all of `data`, continuing partial writes; returns how many bytes were written, fewer than
// the size after a failure.
std::size_t write_all(int fd, std::string_view data);
}  // namespace detail

}  // namespace kavro::log
