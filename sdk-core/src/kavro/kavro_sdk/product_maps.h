#pragma once
// The futures/options product-code maps of the SDK object: text keys to a trading code, a product
// symbol or a strike multiplier, filled from the gateway's product lists after every login.
//
// Every futures/options order reads them, so a look-up is cheap: it finds the key as a string_view
// (no key string is made) and hands the stored value to the caller's function under the map's
// mutex, which is held for that look-up only. A load never mutates a map in place: it builds the
// next contents beside the live ones and swaps them in, so a reader waits at most for one swap.
//
// Invariant: an entry, once in a map, is never replaced or removed; a load only adds absent keys
// (the first value met for a key wins). Keys compare byte for byte.
//
// Threads and locks:
//  - readers take one map's mutex at a time, never two, and never take the connector mutex while
//    holding one;
//  - writers are the loads only, serialised by the caller's loader mutex (KavroSdk's
//    product_load_mutex()). Holding it, a loader may read a map's entries without the map's mutex
//    (only loaders write, and they write under both); a load of two maps swaps the second inside
//    the swap of the first, so their mutexes are taken in that order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/core_lock.h"

namespace kavro::kavro_sdk {

// Hashes std::string and std::string_view alike, so that a string_view finds a std::string key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// An option product: its trading code and the multiplier of its strike prices.
struct OptionProduct {
  std::string code;
  std::int32_t multiplier = 10;
  bool operator==(const OptionProduct&) const = default;
};

// The multiplier of a product list record without one.
inline constexpr std::int32_t kDefaultStrikeMultiplier = 10;

template <typename V>
class ProductMap {
 public:
  using Entries = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  // Calls use(const V&) with the entry of `key`, under the map's mutex, and returns true; false
  // when the key is absent. Keep `use` to copying out what the caller needs.
  template <typename Use>
  bool visit(std::string_view key, Use&& use) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    std::forward<Use>(use)(it->second);
    return true;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  // ---- loaders only (see the top of this file)

  // The live entries, read without the map's mutex: only under the loader mutex.
  const Entries& loader_view() const { return entries_; }

  // Replaces the whole contents under the map's mutex and, with it still held, runs then() (the
  // swap of a second map, so that the pair changes together in the lock order of the loads).
  // `next` receives the old contents, to be released after the mutex is let go.
  template <typename Then>
  void swap_entries(Entries& next, Then&& then) {
    std::lock_guard lock(mutex_);
    entries_.swap(next);
    std::forward<Then>(then)();
  }
  void swap_entries(Entries& next) {
    swap_entries(next, [] {});
  }

 private:
  mutable util::CoreMutex mutex_;
  Entries entries_;
};

// Adds `value` under `key` unless the key is there already (the first value wins).
template <typename V>
void add_absent(typename ProductMap<V>::Entries& entries, std::string_view key, V value) {
  if (entries.find(key) == entries.end()) entries.emplace(std::string(key), std::move(value));
}

using FutureCodeBySymbol = ProductMap<std::string>;         // product symbol -> trading code
using FutureSymbolByCode = ProductMap<std::string>;         // trading code -> product symbol
using OptionCodeBySymbol = ProductMap<OptionProduct>;       // product symbol -> code, multiplier
using OptionMultiplierBySymbol = ProductMap<std::int32_t>;  // product symbol -> strike multiplier

}  // namespace kavro::kavro_sdk
