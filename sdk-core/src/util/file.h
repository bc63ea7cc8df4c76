#pragma once
// Reading a small file that a user names (a certificate, a settings file) whole into memory.
//
// Only a regular file is read, and only up to a cap: a FIFO, a device or a huge file would hang or
// exhaust the call. The open never blocks (O_NONBLOCK, so a FIFO without a writer does not wait
// for one) and never hands the descriptor to a child process (O_CLOEXEC).
//
// Pure apart from the file system; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace kavro::util {

// Larger than any certificate or settings file this library reads.
inline constexpr std::size_t kMaxSmallFileBytes = std::size_t{1} << 20;

struct FileReadFailure {
  enum class Kind : std::uint8_t {
    Open,        // the open failed; `error_number` holds errno
    Directory,   // the path names a directory
    NotRegular,  // a FIFO, socket or device
    TooLarge,    // more than the cap
    Read,        // a read failed; `error_number` holds errno
  };
  Kind kind = Kind::Open;
  int error_number = 0;
};

std::expected<std::string, FileReadFailure> read_small_file(const std::string& path,
                                                            std::size_t max_bytes = kMaxSmallFileBytes);

}  // namespace kavro::util
