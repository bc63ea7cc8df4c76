#include "transport/coroutine_executor.h"

#include <atomic>
#include <bit>
#include <cstdint>

namespace kavro::transport {

namespace {

// What the reserve must hold at once: the unwinding of each coroutine whose handler went uncalled
// while the heap had nothing, from the queueing until it runs. A connection runs at most three
// coroutines (the opening chain, then the reader and the ping schedule), an HTTPS exchange one; the
// unwinding of one takes well under a block.
constexpr std::size_t kBlockSize = 256;
constexpr std::size_t kBlockAlign = alignof(std::max_align_t);
constexpr int kBlocks = 64;

alignas(kBlockAlign) std::byte g_blocks[kBlocks][kBlockSize];
// Bit i set: block i is free.
std::atomic<std::uint64_t> g_free{~std::uint64_t{0}};

}  // namespace

void* take_reserve_block(std::size_t size, std::size_t align) noexcept {
  if (size > kBlockSize || align > kBlockAlign) return nullptr;
  std::uint64_t free = g_free.load(std::memory_order_relaxed);
  while (free != 0) {
    const int i = std::countr_zero(free);
    if (g_free.compare_exchange_weak(free, free & ~(std::uint64_t{1} << i), std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return g_blocks[i];
    }
  }
  return nullptr;
}

bool give_back_reserve_block(void* block) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const auto first = reinterpret_cast<std::uintptr_t>(&g_blocks[0][0]);
  if (at < first || at >= first + sizeof g_blocks) return false;
  const auto i = static_cast<int>((at - first) / kBlockSize);
  g_free.fetch_or(std::uint64_t{1} << i, std::memory_order_release);
  return true;
}

}  // namespace kavro::transport
