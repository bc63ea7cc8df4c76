// Feeds arbitrary bytes to the PKCS#12 reader: parsing, every bag, key decryption and certificate
// collection, with the empty password and the one the seed corpus was written with.
#include <cstddef>
#include <cstdint>

#include "pkcs12.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pfx = kavro::p12::parse_pfx({data, size});
  if (!pfx) return 0;
  for (const char* password : {"", "fuzz"}) {
    (void)kavro::p12::bags(*pfx, password);
    (void)kavro::p12::key_bags(*pfx, password);
    (void)kavro::p12::cert_x509_bags(*pfx, password);
  }
  return 0;
}
