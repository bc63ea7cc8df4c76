#pragma once
// The packed form of a record: the members its field table names (input fields included), one
// after another in table order, each in as few bytes as it needs: integers and enumerations as
// variable-length numbers (zig-zag for signed ones), doubles as their 8 bytes, booleans as one
// byte, texts as their length and bytes, an optional as a presence byte and its value, a list as
// its length and its elements, a nested record packed in place.
//
// It is a form for values that wait in memory, made and read by the same build (the pushes queued
// for a slow callback): a fraction of the record's own size, read back to an equal record. It is
// neither a file nor a wire format. A member that the table does not name comes back with its
// default, so only records whose tables name every member are packed.
//
// Pure functions; safe from any thread.

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/record.h"

namespace kavro::util {

namespace packed_detail {

inline void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads what put_varint wrote; a text that ends early reads as 0 and leaves `in` empty.
inline std::uint64_t take_varint(std::string_view& in) {
  std::uint64_t v = 0;
  for (int shift = 0; !in.empty() && shift < 64; shift += 7) {
    const auto byte = static_cast<std::uint8_t>(in.front());
    in.remove_prefix(1);
    v |= std::uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return v;
  }
  in = {};
  return 0;
}

template <typename I>
std::uint64_t zigzag(I v) {
  if constexpr (std::is_signed_v<I>) {
    const auto wide = static_cast<std::int64_t>(v);
    return (static_cast<std::uint64_t>(wide) << 1) ^ static_cast<std::uint64_t>(wide >> 63);
  } else {
    return static_cast<std::uint64_t>(v);
  }
}

template <typename I>
I unzigzag(std::uint64_t v) {
  if constexpr (std::is_signed_v<I>) {
    return static_cast<I>(static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1));
  } else {
    return static_cast<I>(v);
  }
}

template <typename>
inline constexpr bool kNoPackedForm = false;

}  // namespace packed_detail

template <Record T>
void pack(std::string& out, const T& record);
template <Record T>
T unpack(std::string_view& in);

template <typename M>
void pack_value(std::string& out, const M& value) {
  using namespace packed_detail;
  if constexpr (kIsOptional<M>) {
    out.push_back(value ? '\1' : '\0');
    if (value) pack_value(out, *value);
  } else if constexpr (std::same_as<M, std::string>) {
    put_varint(out, value.size());
    out += value;
  } else if constexpr (std::same_as<M, bool>) {
    out.push_back(value ? '\1' : '\0');
  } else if constexpr (std::is_integral_v<M>) {
    put_varint(out, zigzag(value));
  } else if constexpr (std::is_enum_v<M>) {
    put_varint(out, zigzag(static_cast<std::underlying_type_t<M>>(value)));
  } else if constexpr (std::same_as<M, double>) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  } else if constexpr (kIsVector<M>) {
    put_varint(out, value.size());
    for (const auto& element : value) pack_value(out, element);
  } else if constexpr (Record<M>) {
    pack(out, value);
  } else {
    static_assert(kNoPackedForm<M>, "no packed form for this member type");
  }
}

template <typename M>
M unpack_value(std::string_view& in) {
  using namespace packed_detail;
  if constexpr (kIsOptional<M>) {
    const bool present = !in.empty() && in.front() != '\0';
    if (!in.empty()) in.remove_prefix(1);
    if (!present) return M{};
    return M(unpack_value<typename M::value_type>(in));
  } else if constexpr (std::same_as<M, std::string>) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(take_varint(in), in.size()));
    std::string out(in.substr(0, size));
    in.remove_prefix(size);
    return out;
  } else if constexpr (std::same_as<M, bool>) {
    const bool v = !in.empty() && in.front() != '\0';
    if (!in.empty()) in.remove_prefix(1);
    return v;
  } else if constexpr (std::is_integral_v<M>) {
    return unzigzag<M>(take_varint(in));
  } else if constexpr (std::is_enum_v<M>) {
    return static_cast<M>(unzigzag<std::underlying_type_t<M>>(take_varint(in)));
  } else if constexpr (std::same_as<M, double>) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8 && !in.empty(); ++i) {
      bits |= std::uint64_t{static_cast<std::uint8_t>(in.front())} << (8 * i);
      in.remove_prefix(1);
    }
    return std::bit_cast<double>(bits);
  } else if constexpr (kIsVector<M>) {
    const auto size = take_varint(in);
    M out;
    // Every element takes at least one byte: a count beyond what is left is not believed.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, in.size())));
    for (std::uint64_t i = 0; i < size && !in.empty(); ++i)
      out.push_back(unpack_value<typename M::value_type>(in));
    return out;
  } else if constexpr (Record<M>) {
    return unpack<M>(in);
  } else {
    static_assert(kNoPackedForm<M>, "no packed form for this member type");
  }
}

template <Record T>
void pack(std::string& out, const T& record) {
  for_each_field<T>([&](const auto& f, auto) { pack_value(out, f.get(record)); });
}

// Reads one record from the front of `in` and advances past it.
template <Record T>
T unpack(std::string_view& in) {
  T record{};
  for_each_field<T>([&](const auto& f, auto) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    f.get(record) = unpack_value<M>(in);
  });
  return record;
}

}  // namespace kavro::util
