/*
 * Opens the path once and runs its checks and reads on that one descriptor, so a path replaced
 * meanwhile cannot swap the file between check and read.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <new>

namespace kavro::util {

namespace {

// Closes the descriptor on every return path; a copy would close the same number twice, so copying
// is deleted.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<FileReadFailure> failure(FileReadFailure::Kind kind, int error_number = 0) {
  return std::unexpected(FileReadFailure{kind, error_number});
}

}  // namespace

std::expected<std::string, FileReadFailure> read_small_file(const std::string& path, std::size_t max_bytes) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return failure(FileReadFailure::Kind::Open, errno);
  struct stat info {};
  // The failure copies errno before the destructor of `fd` runs, whose close could change it.
  if (::fstat(fd.get(), &info) != 0) return failure(FileReadFailure::Kind::Read, errno);
  if (S_ISDIR(info.st_mode)) return failure(FileReadFailure::Kind::Directory);
  if (!S_ISREG(info.st_mode)) return failure(FileReadFailure::Kind::NotRegular);
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return failure(FileReadFailure::Kind::TooLarge);
  }
  std::string data;
  // Memory that the system refuses is a failed read (ENOMEM), as a read that it refuses is.
  try {
    data.reserve(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    return failure(FileReadFailure::Kind::Read, ENOMEM);
  }
  char buffer[16384];
  // Bounded even when the file grows while it is read.
  while (data.size() <= max_bytes) {
    // A file of exactly the cap takes one more pass: with a cap of 10, ten bytes loop again and
    // read 0, the end, while eleven leave the loop as TooLarge.
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(FileReadFailure::Kind::Read, errno);
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return failure(FileReadFailure::Kind::TooLarge);
}

}  // namespace kavro::util
