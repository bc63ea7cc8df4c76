#pragma once
// RC2 block cipher (RFC 2268), decryption only: the 40-bit RC2-CBC of legacy PKCS#12 files. OpenSSL 3
// keeps RC2 in its legacy provider, which we must not load into a process that shares libcrypto.

#include <array>
#include <cstdint>
#include <optional>

#include "ber.h"

namespace kavro::p12 {

class Rc2 {
 public:
  // `key` is 1 to 128 octets; `effective_bits` is 1 to 1024.
  Rc2(ByteView key, int effective_bits);

  void decrypt_block(const std::uint8_t in[8], std::uint8_t out[8]) const;

 private:
  std::array<std::uint16_t, 64> k_{};
};

// CBC decryption without padding removal; nothing when the length is not a multiple of 8 or the IV
// is not 8 octets.
std::optional<Bytes> rc2_cbc_decrypt(ByteView key, int effective_bits, ByteView iv, ByteView data);

}  // namespace kavro::p12
