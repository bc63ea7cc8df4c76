#include "util/text_form.h"

#include <pthread.h>

#include <memory>
#include <optional>

namespace kavro::util::text_detail {

namespace {

thread_local std::string* t_one_line_buffer = nullptr;

// Run on the thread as it ends, after its thread_locals' destructors; a later line (another key's
// destructor that logs) makes a buffer anew, which the C library frees on its next round.
void free_one_line_buffer(void* buffer) {
  t_one_line_buffer = nullptr;
  delete static_cast<std::string*>(buffer);
}

// No thread_local of the library has a destructor: the C library registers a thread_local's
// destructor as a thread first uses it, and ends the process when that registration finds no memory.
// The thread's buffer is freed through a key instead, made once, whose destructor the C library
// runs without allocating.
//
// The key that frees each thread's buffer as the thread ends; none when the system had no key left.
std::optional<pthread_key_t> one_line_buffer_key() {
  static const std::optional<pthread_key_t> key = []() -> std::optional<pthread_key_t> {
    pthread_key_t made{};
    if (::pthread_key_create(&made, &free_one_line_buffer) != 0) return std::nullopt;
    return made;
  }();
  return key;
}

}  // namespace

std::string* one_line_buffer() {
  if (t_one_line_buffer != nullptr) return t_one_line_buffer;
  const auto key = one_line_buffer_key();
  if (!key) return nullptr;
  auto made = std::make_unique<std::string>();
  if (::pthread_setspecific(*key, made.get()) != 0) return nullptr;
  t_one_line_buffer = made.release();
  return t_one_line_buffer;
}

}  // namespace kavro::util::text_detail
