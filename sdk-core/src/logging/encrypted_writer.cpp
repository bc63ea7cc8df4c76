#include "logging/encrypted_writer.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "util/dates.h"
#include "util/process_exit.h"

namespace kavro::log {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kFileIdBytes = 8;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// GCM's limit on one message under one nonce, rounded down to a power of two.
constexpr std::uint64_t kMaxSealedBytes = std::uint64_t{1} << 36;
// Pieces handed to the int-sized libcrypto calls; a multiple of 3 keeps base64 pieces unpadded.
constexpr std::size_t kChunk = std::size_t{3} << 28;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct OpensslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The reason of libcrypto's latest error, or `fallback` when it queued none; clears the queue.
std::string openssl_reason(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? std::string(reason) : std::string(fallback);
}

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

// Standard padded base64 of `data`, appended to `out`.
void append_base64(std::string& out, const unsigned char* data, std::size_t size) {
  const std::size_t start = out.size();
  out.resize(start + 4 * ((size + 2) / 3) + 1);  // EVP_EncodeBlock writes a NUL after the text
  std::size_t written = 0;
  for (std::size_t pos = 0; pos < size; pos += kChunk) {
    const std::size_t piece = std::min(kChunk, size - pos);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()) + start + written, data + pos, static_cast<int>(piece)));
  }
  out.resize(start + written);
}

std::string to_base64(const unsigned char* data, std::size_t size) {
  std::string out;
  append_base64(out, data, size);
  return out;
}

PkeyPtr read_spki_rsa(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

std::expected<PkeyPtr, std::string> read_pkcs1_rsa(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(openssl_reason("out of memory"));
  unsigned char* raw = nullptr;
  long size = 0;
  if (PEM_bytes_read_bio(&raw, &size, nullptr, PEM_STRING_RSA_PUBLIC, bio.get(), nullptr, nullptr) != 1) {
    ERR_clear_error();
    return std::unexpected("no PEM block labelled \"PUBLIC KEY\" with an RSA key or \"RSA PUBLIC KEY\"");
  }
  std::unique_ptr<unsigned char, OpensslFree> der(raw);
  const unsigned char* p = der.get();
  PkeyPtr key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, size));
  if (!key || p != der.get() + size) {
    ERR_clear_error();
    return std::unexpected("malformed RSA public key");
  }
  return key;
}

std::expected<std::string, std::string> wrap_key(EVP_PKEY* key, const unsigned char* log_key) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t size = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &size, log_key, kKeyBytes) != 1) {
    return std::unexpected(openssl_reason("RSA-OAEP unavailable"));
  }
  std::string wrapped(size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(wrapped.data());
  if (EVP_PKEY_encrypt(ctx.get(), out, &size, log_key, kKeyBytes) != 1) {
    return std::unexpected(openssl_reason("RSA-OAEP encryption failed"));
  }
  return to_base64(out, size);
}

// Bytes straight from the kernel. A request of up to 256 bytes is met by one getrandom call;
// a larger one (the nonces of a big batch) may take more when a signal interrupts it.
bool os_random(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

// A use of OpenSSL like every other free: once the process's exit has closed OpenSSL, the context
// stays as it is.
void CipherCtxFree::operator()(EVP_CIPHER_CTX* ctx) const {
  const util::OpensslUse use(util::OpensslUser::Upkeep);
  if (!use) {
    util::leave_for_exit(ctx);
    return;
  }
  EVP_CIPHER_CTX_free(ctx);
}

std::expected<std::string, std::string> public_key_fingerprint(const EVP_PKEY* key) {
  unsigned char* raw = nullptr;
  const int size = i2d_PUBKEY(key, &raw);
  if (size <= 0) return std::unexpected(openssl_reason("cannot encode the key"));
  std::unique_ptr<unsigned char, OpensslFree> der(raw);
  std::array<unsigned char, 32> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(der.get(), static_cast<std::size_t>(size), digest.data(), &digest_size, EVP_sha256(),
                 nullptr) != 1) {
    return std::unexpected(openssl_reason("SHA-256 unavailable"));
  }
  return to_hex(digest.data(), digest_size);
}

std::expected<LogKeyMaterial, std::string> new_log_key_material(std::string_view public_key_pem) {
  const util::OpensslUse use(util::OpensslUser::Call);
  if (!use) return std::unexpected(std::string("seed log RNG: the process is exiting"));
  PkeyPtr key = read_spki_rsa(public_key_pem);
  ERR_clear_error();
  if (!key) {
    auto pkcs1 = read_pkcs1_rsa(public_key_pem);
    if (!pkcs1) return std::unexpected("invalid log public key: " + pkcs1.error());
    key = std::move(*pkcs1);
  }

  std::array<unsigned char, kFileIdBytes> file_id{};
  std::array<unsigned char, kKeyBytes> log_key{};
  if (RAND_bytes(file_id.data(), file_id.size()) != 1 ||
      RAND_priv_bytes(log_key.data(), log_key.size()) != 1) {
    return std::unexpected("seed log RNG: " + openssl_reason("no random bytes"));
  }
  struct Cleanse {
    std::array<unsigned char, kKeyBytes>& bytes;
    ~Cleanse() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } cleanse{log_key};

  auto wrapped = wrap_key(key.get(), log_key.data());
  if (!wrapped) return std::unexpected("wrap log key: " + wrapped.error());
  auto fingerprint = public_key_fingerprint(key.get());
  if (!fingerprint) return std::unexpected("encode public key: " + fingerprint.error());

  LogKeyMaterial material;
  material.file_id = to_hex(file_id.data(), file_id.size());
  material.header_line = "K1 " + material.file_id + " " + *fingerprint + " " + *wrapped;
  material.cipher.reset(EVP_CIPHER_CTX_new());
  if (!material.cipher ||
      EVP_EncryptInit_ex2(material.cipher.get(), EVP_aes_256_gcm(), log_key.data(), nullptr, nullptr) != 1) {
    // Only a libcrypto without AES-GCM (or out of memory) gets here.
    return std::unexpected("wrap log key: " + openssl_reason("AES-256-GCM unavailable"));
  }
  return material;
}

namespace {

// Appends the D1 line of `text` (without line end) sealed under `nonce` to `out`. `ctx` is a copy
// of the keyed cipher template, reused across records; `sealed` is scratch space. False (and
// `out` unchanged) when the record cannot be sealed.
bool append_sealed(std::string& out, EVP_CIPHER_CTX* ctx, const LogKeyMaterial& key,
                   const unsigned char* nonce, std::string_view text, std::string& sealed) {
  if (text.size() > kMaxSealedBytes || key.file_id.size() > kMaxSealedBytes) return false;
  sealed.resize(kNonceBytes + text.size() + kTagBytes);
  auto* buffer = reinterpret_cast<unsigned char*>(sealed.data());
  std::copy_n(nonce, kNonceBytes, buffer);
  int len = 0;
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, buffer, nullptr) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(key.file_id.data()),
                        static_cast<int>(key.file_id.size())) != 1) {
    ERR_clear_error();
    return false;
  }
  std::size_t written = kNonceBytes;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t pos = 0; pos < text.size(); pos += kChunk) {
    const std::size_t piece = std::min(kChunk, text.size() - pos);
    if (EVP_EncryptUpdate(ctx, buffer + written, &len, in + pos, static_cast<int>(piece)) != 1) {
      ERR_clear_error();
      return false;
    }
    written += static_cast<std::size_t>(len);
  }
  if (EVP_EncryptFinal_ex(ctx, buffer + written, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, buffer + written + len) != 1) {
    ERR_clear_error();
    return false;
  }
  out += "D1 ";
  out += key.file_id;
  out += ' ';
  append_base64(out, buffer, sealed.size());
  return true;
}

CipherPtr copy_cipher(const LogKeyMaterial& key) {
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !key.cipher || EVP_CIPHER_CTX_copy(ctx.get(), key.cipher.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

}  // namespace

std::optional<std::string> encrypt_record(const LogKeyMaterial& key, std::string_view text) {
  std::array<unsigned char, kNonceBytes> nonce{};
  if (text.size() > kMaxSealedBytes || !os_random(nonce.data(), nonce.size())) return std::nullopt;
  CipherPtr ctx = copy_cipher(key);
  std::string line, sealed;
  if (!ctx || !append_sealed(line, ctx.get(), key, nonce.data(), text, sealed)) return std::nullopt;
  return line;
}

namespace detail {
std::size_t write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}
}  // namespace detail

EncryptedLogWriter::EncryptedLogWriter(std::string path_prefix, LogKeyMaterial key)
    : key_(std::move(key)), path_prefix_(std::move(path_prefix)) {}

EncryptedLogWriter::~EncryptedLogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void EncryptedLogWriter::write(std::chrono::year_month_day date, const Record& /*record*/,
                               std::string_view line) {
  write_record(date, line);
}

void EncryptedLogWriter::write_record(std::string_view text) {
  write_record(util::local_today(), text);
}

void EncryptedLogWriter::write_record(std::chrono::year_month_day date, std::string_view text) {
  std::optional<std::string> line;
  {
    // Once the process's exit has closed OpenSSL, a record is lost rather than sealed.
    const util::OpensslUse use(util::OpensslUser::Upkeep);
    if (use) line = encrypt_record(key_, text);
  }
  if (!line) return;
  line->push_back('\n');
  std::lock_guard lock(mutex_);
  if (open_for(date)) write_locked(*line);
}

void EncryptedLogWriter::write_batch(std::span<const LogLine> lines) {
  if (lines.empty()) return;
  std::lock_guard batch_lock(batch_mutex_);
  auto& scratch = batch_scratch_;
  // Every record gets a fresh random nonce of its own, all of the batch's drawn at once.
  scratch.nonces.resize(lines.size() * kNonceBytes);
  if (!os_random(scratch.nonces.data(), scratch.nonces.size())) return;
  std::string& out = scratch.out;
  std::size_t start = 0;
  while (start < lines.size()) {
    // The lines of one date go to their file with one write; a batch spans two dates only at
    // midnight (or when the clock is set back).
    const auto date = lines[start].date;
    out.clear();
    std::size_t end = start;
    {
      // Sealed inside one use of OpenSSL, written outside it: a stalled disk holds up no exit.
      // Once the process's exit has closed OpenSSL, the records are lost rather than sealed.
      const util::OpensslUse use(util::OpensslUser::Upkeep);
      if (!use) return;
      if (!scratch.cipher) scratch.cipher = copy_cipher(key_);
      if (!scratch.cipher) return;
      for (; end < lines.size() && lines[end].date == date; ++end) {
        const std::size_t before = out.size();
        if (append_sealed(out, scratch.cipher.get(), key_, scratch.nonces.data() + end * kNonceBytes,
                          lines[end].text, scratch.sealed)) {
          out.push_back('\n');
        } else {
          out.resize(before);  // a record that cannot be sealed is lost, as written alone
        }
      }
    }
    start = end;
    if (out.empty()) continue;
    std::lock_guard lock(mutex_);
    if (open_for(date)) write_locked(out);
  }
  scratch.trim();
}

void EncryptedLogWriter::BatchScratch::trim() {
  // A burst of long records does not keep its memory for good.
  constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
  if (out.capacity() > kKeptBytes) std::string().swap(out);
  if (sealed.capacity() > kKeptBytes) std::string().swap(sealed);
  if (nonces.capacity() > kKeptBytes) std::vector<unsigned char>().swap(nonces);
}

bool EncryptedLogWriter::open_for(std::chrono::year_month_day date) {
  if (current_date_ && *current_date_ == date) return true;
  const std::string path = path_prefix_ + day_suffix(date);
  // Made before the file is opened: memory that runs out leaves no descriptor behind.
  const std::string header = "\n" + key_.header_line + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  if (fd >= 0) {
    if (detail::write_all(fd, header) != header.size()) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  if (fd < 0) {
    current_date_.reset();
    return false;
  }
  current_date_ = date;
  return true;
}

void EncryptedLogWriter::write_locked(std::string_view lines) {
  // A failed or partial write may leave a cut line at the end of the file (ours, or one that
  // another process appends to). The file is closed and its date forgotten, so the next write
  // reopens it with the empty line and a fresh header, which the reader resynchronises on; the
  // records not completely written are lost.
  if (detail::write_all(fd_, lines) != lines.size()) {
    ::close(fd_);
    fd_ = -1;
    current_date_.reset();
  }
}

}  // namespace kavro::log
