#pragma once
// The machinery shared by every enumeration of the SDK: each enumeration is described by exactly
// one constant table (a specialisation of `EnumTable<E>`), and every direction (request code out,
// reply code or reply text in, Python name and position, debug text) is a lookup in that table.
//
// A table row is {member, Python-visible name, text code, reply codes}:
//  - the name is the Python class attribute and the bare debug text ("Buy");
//  - the text code is what the gateway sees for the member: the request code of a trading
//    enumeration, the text form or query code of a condition enumeration, the reply text of
//    `Market`; empty when the enumeration has none;
//  - the reply codes are the JSON integers that a reply reader maps to the member.
// A member's position (what Python's int() gives) is its row index, which is also its value in
// the C++ enumeration; `check_table` proves that at compile time for every table.
//
// Everything here is constexpr, allocation-free and safe from any thread.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace kavro {

// The few JSON integer codes a reply reader maps to one member.
class ReplyCodes {
 public:
  static constexpr std::size_t kCapacity = 5;

  constexpr ReplyCodes() = default;
  constexpr ReplyCodes(std::initializer_list<std::int64_t> codes) {
    // Overflowing the capacity is a table typo; in a constant expression it stops the build.
    if (codes.size() > kCapacity) throw "ReplyCodes: too many codes";
    for (std::int64_t code : codes) codes_[size_++] = code;
  }

  constexpr bool contains(std::int64_t code) const {
    return std::find(codes_.begin(), codes_.begin() + size_, code) != codes_.begin() + size_;
  }
  constexpr std::span<const std::int64_t> codes() const { return {codes_.data(), size_}; }
  constexpr bool empty() const { return size_ == 0; }

 private:
  std::array<std::int64_t, kCapacity> codes_{};
  std::size_t size_ = 0;
};

template <typename E>
struct EnumRow {
  E member;
  std::string_view name;
  std::string_view code = {};
  ReplyCodes reply_codes = {};
};

// Specialised once per enumeration with:
//   static constexpr std::string_view kName;   // the Python class name
//   static constexpr std::string_view kDoc;    // the Python class doc ("" for none)
//   static constexpr std::array kRows;         // EnumRow<E>, in declaration order
template <typename E>
struct EnumTable;

template <typename E>
concept TabledEnum = std::is_enum_v<E> && requires {
  { EnumTable<E>::kName } -> std::convertible_to<std::string_view>;
  { EnumTable<E>::kDoc } -> std::convertible_to<std::string_view>;
  EnumTable<E>::kRows;
};

template <TabledEnum E>
inline constexpr auto& kRows = EnumTable<E>::kRows;

template <TabledEnum E>
constexpr std::size_t member_count() {
  return kRows<E>.size();
}

// The member's position in declaration order: the value Python's int() gives.
template <TabledEnum E>
constexpr std::size_t position(E member) {
  return static_cast<std::size_t>(member);
}

template <TabledEnum E>
constexpr std::optional<E> member_at(std::size_t pos) {
  if (pos >= member_count<E>()) return std::nullopt;
  return kRows<E>[pos].member;
}

template <TabledEnum E>
constexpr std::string_view enum_name() {
  return EnumTable<E>::kName;
}

// The bare member name: the Python attribute name and the text a model's text form shows.
// A value outside the table (only reachable through a bad cast) shows as "?".
template <TabledEnum E>
constexpr std::string_view member_name(E member) {
  const std::size_t pos = position(member);
  return pos < member_count<E>() ? kRows<E>[pos].name : std::string_view("?");
}

// The member's text code toward the gateway (see the file comment); never fails.
template <TabledEnum E>
constexpr std::string_view code_of(E member) {
  const std::size_t pos = position(member);
  return pos < member_count<E>() ? kRows<E>[pos].code : std::string_view();
}

// The member whose reply codes list `code`, or nothing when no row lists it. Fallbacks for
// unlisted codes are the readers' business, never the first row.
template <TabledEnum E>
constexpr std::optional<E> find_by_reply_code(std::int64_t code) {
  for (const auto& row : kRows<E>) {
    if (row.reply_codes.contains(code)) return row.member;
  }
  return std::nullopt;
}

// The same search over a reply mapping of its own (an enumeration read two ways has a second one).
template <typename E, std::size_t N>
constexpr std::optional<E> find_by_reply_code(const std::array<EnumRow<E>, N>& rows, std::int64_t code) {
  for (const auto& row : rows) {
    if (row.reply_codes.contains(code)) return row.member;
  }
  return std::nullopt;
}

// The member whose text code equals `text` exactly (case-sensitive), or nothing. Only meaningful
// for tables whose codes are unique; `codes_unique<E>()` tells.
template <TabledEnum E>
constexpr std::optional<E> find_by_code(std::string_view text) {
  for (const auto& row : kRows<E>) {
    if (!row.code.empty() && row.code == text) return row.member;
  }
  return std::nullopt;
}

template <TabledEnum E>
constexpr bool codes_unique() {
  const auto& rows = kRows<E>;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      if (!rows[i].code.empty() && rows[i].code == rows[j].code) return false;
    }
  }
  return true;
}

// Compile-time proof that a table is sound: rows in declaration order (row index == enumerator
// value), names present and unique, and no reply code claimed by two rows.
template <typename E, std::size_t N>
constexpr bool check_rows(const std::array<EnumRow<E>, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].member) != i) return false;
    if (rows[i].name.empty()) return false;
    for (std::size_t j = i + 1; j < N; ++j) {
      if (rows[i].name == rows[j].name) return false;
      for (std::int64_t code : rows[i].reply_codes.codes()) {
        if (rows[j].reply_codes.contains(code)) return false;
      }
    }
  }
  return true;
}

template <TabledEnum E>
constexpr bool check_table() {
  return check_rows(kRows<E>);
}

// What the Python layer needs to build an enumeration class: its name, its doc and the member
// names indexed by position.
struct EnumClassInfo {
  std::string_view name;
  std::string_view doc;
  std::span<const std::string_view> member_names;
};

template <TabledEnum E>
inline constexpr auto kMemberNames = [] {
  std::array<std::string_view, EnumTable<E>::kRows.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = EnumTable<E>::kRows[i].name;
  return names;
}();

template <TabledEnum E>
constexpr EnumClassInfo enum_class_info() {
  return EnumClassInfo{EnumTable<E>::kName, EnumTable<E>::kDoc, kMemberNames<E>};
}

}  // namespace kavro
