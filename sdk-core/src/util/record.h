#pragma once
// Field tables: one constant table per record drives JSON reading, JSON writing, both text forms
// (util/text_form.h) and the Python attributes. A record is declared once:
//
//   struct Reply { std::string guid; std::optional<std::int32_t> count; };
//   template <> inline constexpr auto kRecord<Reply> = RecordInfo{"Reply", OptionalStyle::Bare};
//   template <> inline constexpr auto kFields<Reply> = FieldList{
//       field("guid", "guid", &Reply::guid),                      // wire key, name, member
//       field("cnt", "count", &Reply::count, kOptional),
//   };
//
//   auto reply = read_record<Reply>(json);      // std::expected<Reply, JsonError>
//   Json object = write_record(reply);          // keys in byte order, absent optionals left out
//
// Reading (the conventional JSON-reader rules):
//  - from an object: keys the table does not name are skipped; for a record whose RecordInfo
//    refuses repeated keys, a table key that the parsed text gave twice (util/json.h marks them)
//    is "duplicate field `k`", else the last value is read; the present fields are read in key
//    order and the first failure ends the read; then a Required field that was absent is
//    "missing field `k`".
//    An Optional/OptionalTrailing field that is absent keeps the member's default (nullopt).
//  - from an array: the on-wire fields by position. An array that ends early leaves
//    OptionalTrailing fields at their default and fails at the first other field with
//    "invalid length <position>, expected struct <Name> with <n> elements"; a longer array fails
//    with "invalid length <size>, expected fewer elements in array".
//  - any other value: "invalid type: <found>, expected struct <Name>".
// A member is read by the field's own reader when it has one, otherwise by its type:
//   std::string "a string"; bool "a boolean"; integers (range-checked whichever way the number was
//   stored; "i32", "i64", "u64", ...); double "f64" (any number); std::optional<X> (null gives
//   nullopt, anything else is read as X); std::vector<X> "a sequence"; Json (any value, copied);
//   another record; or a type with a Codec<X> specialisation (enumerations).
// Presence only says what an absent key means; whether null is accepted is the reader's.
//
// Fixed places: a field may fix its place in the array form (at_position), for a record that
// shows its values in another order than the gateway lists them; the others fill the free places
// in table order. Input fields (input()) are read into a part of the record that holds what its
// shown values are worked out from; they are neither printed nor shown in Python. A field's doc
// is its Python attribute's docstring.
//
// Writing: each on-wire field whose writer gives a value, keyed by its wire key. The default
// writer leaves out an absent optional and writes everything else by its type; a flattened field
// merges the object it writes into the record's own object. Fields without a wire key are
// model-only: they print and show in Python but are never read or written.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.h"

namespace kavro::util {

// What an absent key means.
enum class Presence : std::uint8_t {
  Required,          // absent key fails the read; every array position must be there
  Optional,          // absent key leaves the default; the array position must still be there
  OptionalTrailing,  // absent key, or an array that ends before it, leaves the default
};
inline constexpr Presence kRequired = Presence::Required;
inline constexpr Presence kOptional = Presence::Optional;
inline constexpr Presence kOptionalTrailing = Presence::OptionalTrailing;

// How an optional field's value shows in the text forms when present.
enum class OptionalStyle : std::uint8_t {
  Wrapped,  // "Some(value)"
  Bare,     // the value's plain form alone
};

// Per-field override of the text forms.
enum class Print : std::uint8_t {
  Default,    // by the record's optional style
  Wrapped,    // this optional field is wrapped, whatever the record's style
  Bare,       // this optional field is bare, whatever the record's style
  Unwrapped,  // this optional field shows a present value in its normal (non-bare) form
  PyBool,     // an optional bool shown as None / True / False
  OneLine,    // a nested record (or optional one) always in the single-line layout
  MultiLine,  // a nested value (a list of records) always in the multi-line layout
  Hidden,     // not shown in the text forms
};

// What a key that the text of an object repeats means to a record read from that object.
enum class RepeatedKeys : std::uint8_t {
  LastWins,  // the object's last value is read
  Refuse,    // "duplicate field `k`" for a key of the record's table (other keys stay skipped)
};

struct RecordInfo {
  std::string_view name;  // the printed name, and "struct <name>" in reader messages
  OptionalStyle optional_style = OptionalStyle::Wrapped;
  RepeatedKeys repeated_keys = RepeatedKeys::LastWins;
  std::string_view read_name = {};  // the name in reader messages when it is not `name`

  constexpr std::string_view reader_name() const { return read_name.empty() ? name : read_name; }
};

template <typename M>
using ReadFn = std::expected<M, JsonError> (*)(const Json&);
// nullopt: the key is left out of the written object.
template <typename M>
using WriteFn = std::optional<Json> (*)(const M&);

// No fixed place in the array form: the field takes the next free one in table order.
inline constexpr std::size_t kNextPosition = static_cast<std::size_t>(-1);

namespace detail {
template <typename T, typename P>
struct PartPointer {
  using type = P T::*;
};
template <typename T>
struct PartPointer<T, void> {
  using type = std::nullptr_t;
};
}  // namespace detail

// A field of record T holding an M: a member of T itself, or (P not void) a member of T's part P,
// which holds what the record is read from but does not show (see input()).
template <typename T, typename M, typename P = void>
struct Field {
  using Record = T;
  using Member = M;
  using Owner = std::conditional_t<std::is_void_v<P>, T, P>;
  static constexpr bool kInput = !std::is_void_v<P>;

  std::string_view key;   // wire key; empty for a model-only field
  std::string_view name;  // attribute name (snake_case), as printed and seen from Python
  M Owner::*member;
  Presence presence = Presence::Required;
  ReadFn<M> reader = nullptr;   // used when has_reader; otherwise read by the member's type
  WriteFn<M> writer = nullptr;  // used when has_writer; otherwise written by the member's type
  // Kept apart from the pointers: comparing a function's address with null is not a constant
  // expression under every build mode.
  bool has_reader = false;
  bool has_writer = false;
  Print print = Print::Default;
  bool masked = false;        // a secret: both text forms show a mask instead of the value
  bool flatten = false;       // written (and read) as part of the enclosing object
  std::string_view doc = {};  // the Python attribute's docstring (reading and assigning); empty for none
  std::size_t position = kNextPosition;  // its place in the array form, when fixed
  typename detail::PartPointer<T, P>::type part{};

  // Read and written: has a wire key, or is flattened (whose key, if any, is not used).
  constexpr bool on_wire() const { return !key.empty() || flatten; }
  constexpr const M& get(const T& record) const {
    if constexpr (kInput) {
      return (record.*part).*member;
    } else {
      return record.*member;
    }
  }
  constexpr M& get(T& record) const {
    if constexpr (kInput) {
      return (record.*part).*member;
    } else {
      return record.*member;
    }
  }

  constexpr Field read_with(ReadFn<M> fn) const {
    Field f = *this;
    f.reader = fn;
    f.has_reader = true;
    return f;
  }
  constexpr Field write_with(WriteFn<M> fn) const {
    Field f = *this;
    f.writer = fn;
    f.has_writer = true;
    return f;
  }
  constexpr Field printed(Print style) const {
    Field f = *this;
    f.print = style;
    return f;
  }
  constexpr Field secret() const {
    Field f = *this;
    f.masked = true;
    return f;
  }
  constexpr Field flattened() const {
    Field f = *this;
    f.flatten = true;
    return f;
  }
  constexpr Field documented(std::string_view text) const {
    Field f = *this;
    f.doc = text;
    return f;
  }
  // Fixes the field's place in the array form, for a record that shows its values in another
  // order than the gateway lists them; the other on-wire fields fill the free places in table order.
  constexpr Field at_position(std::size_t index) const {
    Field f = *this;
    f.position = index;
    return f;
  }
};

// Member pointers in a table name the record exactly as the table's kFields<...> head writes it,
// and an input's part the same way; no aliases:
//   kFields<models::futopt::Equity>: &models::futopt::Equity::date,
//       input("dbor0", &models::futopt::Equity::sources, &models::futopt::EquitySources::dbor0)
// A field list shared by several records is a template over the record, named R: &R::date.

// An on-wire field: wire key, attribute name, member, presence.
template <typename T, typename M>
constexpr Field<T, M> field(std::string_view key, std::string_view name, M T::*member,
                            Presence presence = kRequired) {
  return Field<T, M>{key, name, member, presence};
}

// A model-only field: printed and shown in Python, never on the wire.
template <typename T, typename M>
constexpr Field<T, M> attr(std::string_view name, M T::*member) {
  return Field<T, M>{{}, name, member, kOptional};
}

// An input field: read and written under its wire key (also its name) from the record's part
// `part`, never printed or shown in Python. A record whose shown values are worked out from
// several wire values reads those values so, in their place in the table, and works its values
// out after the read.
template <typename T, typename P, typename M>
constexpr Field<T, M, P> input(std::string_view key, P T::*part, M P::*member,
                               Presence presence = kOptional) {
  Field<T, M, P> f{key, key, member, presence};
  f.print = Print::Hidden;
  f.part = part;
  return f;
}

struct NotARecord {};

// Specialise both for every record type.
template <typename T>
inline constexpr auto kRecord = NotARecord{};
template <typename T>
inline constexpr auto kFields = NotARecord{};

template <typename T>
concept Record = std::same_as<std::remove_cvref_t<decltype(kRecord<T>)>, RecordInfo>;

// Value types outside the built-in kinds (enumerations) specialise Codec with any of:
//   static std::expected<X, JsonError> read(const Json&);   // JSON reading
//   static Json write(const X&);                            // JSON writing
//   static std::string_view name(const X&);                 // text forms: the bare member name
template <typename X>
struct Codec;

template <typename X>
concept CodecReadable = requires(const Json& j) {
  { Codec<X>::read(j) } -> std::same_as<std::expected<X, JsonError>>;
};
template <typename X>
concept CodecWritable = requires(const X& x) {
  { Codec<X>::write(x) } -> std::convertible_to<Json>;
};
template <typename X>
concept CodecNamed = requires(const X& x) {
  { Codec<X>::name(x) } -> std::convertible_to<std::string_view>;
};

template <typename X>
struct IsOptional : std::false_type {};
template <typename X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <typename X>
inline constexpr bool kIsOptional = IsOptional<X>::value;

template <typename X>
struct IsVector : std::false_type {};
template <typename X, typename A>
struct IsVector<std::vector<X, A>> : std::true_type {};
template <typename X>
inline constexpr bool kIsVector = IsVector<X>::value;

// ---- field tables

namespace detail {

template <std::size_t I, typename F>
struct FieldSlot {
  F field;
};

template <typename Indexes, typename... Fs>
struct FieldSlots;
template <std::size_t... I, typename... Fs>
struct FieldSlots<std::index_sequence<I...>, Fs...> : FieldSlot<I, Fs>... {
  constexpr explicit FieldSlots(const Fs&... fs) : FieldSlot<I, Fs>{fs}... {}
};

// Field I of a table: the slot's type is deduced from the one base numbered I, so a lookup costs
// one deduction, whatever the table's length.
template <std::size_t I, typename F>
constexpr const F& slot(const FieldSlot<I, F>& s) {
  return s.field;
}

}  // namespace detail

// A record's field table: its fields in table order, each stored once by its index. Kept apart
// from std::tuple on purpose: there are many tables with many fields each, and a tuple's
// constructor constraints and recursive storage cost far more to compile than this does.
template <typename... Fs>
struct FieldList : detail::FieldSlots<std::index_sequence_for<Fs...>, Fs...> {
  static constexpr std::size_t kSize = sizeof...(Fs);
  constexpr FieldList(const Fs&... fs) : detail::FieldSlots<std::index_sequence_for<Fs...>, Fs...>(fs...) {}
};
template <typename... Fs>
FieldList(Fs...) -> FieldList<Fs...>;

// One table of the fields of several, in order (for records that share runs of fields).
template <typename... A, typename... B, typename... Rest>
constexpr auto concat_fields(const FieldList<A...>& a, const FieldList<B...>& b, const Rest&... rest) {
  auto both = [&]<std::size_t... I, std::size_t... J>(std::index_sequence<I...>, std::index_sequence<J...>) {
    return FieldList<A..., B...>(detail::slot<I>(a)..., detail::slot<J>(b)...);
  }(std::index_sequence_for<A...>{}, std::index_sequence_for<B...>{});
  if constexpr (sizeof...(Rest) == 0) {
    return both;
  } else {
    return concat_fields(both, rest...);
  }
}

// ---- field access

template <Record T>
inline constexpr std::size_t kFieldCount = std::remove_cvref_t<decltype(kFields<T>)>::kSize;

template <Record T, std::size_t I>
constexpr const auto& field_at() {
  return detail::slot<I>(kFields<T>);
}

// Calls fn(field, std::integral_constant<std::size_t, I>{}) for every field in table order; the
// index gives a constant expression: field_at<T, decltype(index)::value>().
template <Record T, typename Fn>
constexpr void for_each_field(Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(detail::slot<I>(kFields<T>), std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
}

namespace detail {

template <typename>
inline constexpr bool kAlwaysFalse = false;

template <typename I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    if constexpr (sizeof(I) == 2) return "i16";
    if constexpr (sizeof(I) == 4) return "i32";
    if constexpr (sizeof(I) == 8) return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    if constexpr (sizeof(I) == 2) return "u16";
    if constexpr (sizeof(I) == 4) return "u32";
    if constexpr (sizeof(I) == 8) return "u64";
  }
}

template <Record T>
constexpr bool field_on_wire(std::size_t i) {
  bool result = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == i ? (result = detail::slot<I>(kFields<T>).on_wire() && !detail::slot<I>(kFields<T>).flatten)
             : false),
     ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
  return result;
}

template <Record T>
constexpr std::size_t field_position(std::size_t i) {
  std::size_t result = kNextPosition;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == i ? (result = detail::slot<I>(kFields<T>).position, 0) : 0), ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
  return result;
}

// The on-wire (not flattened) fields by position: their table indexes in order. Fields with a
// fixed place take it (a place beyond the last, or taken twice, does not compile); the others
// fill the free places in table order.
template <Record T>
constexpr auto wire_indexes() {
  constexpr std::size_t n = [] {
    std::size_t count = 0;
    for (std::size_t i = 0; i < kFieldCount<T>; ++i) count += field_on_wire<T>(i) ? 1 : 0;
    return count;
  }();
  std::array<std::size_t, n> out{};
  std::array<bool, n> taken{};
  for (std::size_t i = 0; i < kFieldCount<T>; ++i) {
    const std::size_t fixed = field_position<T>(i);
    if (!field_on_wire<T>(i) || fixed == kNextPosition) continue;
    if (taken.at(fixed)) throw "two fields fixed at one array position";
    out[fixed] = i;
    taken[fixed] = true;
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < kFieldCount<T>; ++i) {
    if (!field_on_wire<T>(i) || field_position<T>(i) != kNextPosition) continue;
    while (taken[k]) ++k;
    out[k] = i;
    taken[k] = true;
  }
  return out;
}

template <Record T>
inline constexpr auto kWireIndexes = wire_indexes<T>();

// (wire key, table index) of the on-wire fields, sorted by key for lookup.
template <Record T>
constexpr auto sorted_keys() {
  std::array<std::pair<std::string_view, std::size_t>, kWireIndexes<T>.size()> out{};
  std::size_t k = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((field_on_wire<T>(I) ? (out[k++] = {detail::slot<I>(kFields<T>).key, I}, 0) : 0), ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
  std::sort(out.begin(), out.end());
  return out;
}

template <Record T>
inline constexpr auto kSortedKeys = sorted_keys<T>();

template <Record T>
constexpr std::size_t find_key(std::string_view key) {
  const auto& keys = kSortedKeys<T>;
  auto it = std::lower_bound(keys.begin(), keys.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  return it != keys.end() && it->first == key ? it->second : kFieldCount<T>;
}

std::string positional_expectation(std::string_view name, std::size_t fields);

}  // namespace detail

template <typename M>
std::expected<M, JsonError> read_value(const Json& j);
template <Record T>
std::expected<T, JsonError> read_record(const Json& j);

template <typename I>
  requires std::is_integral_v<I>
std::expected<I, JsonError> read_integer(const Json& j) {
  constexpr std::string_view name = detail::integer_name<I>();
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return std::unexpected(JsonError::invalid_integer(v, name));
    }
    return static_cast<I>(v);
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (v < 0 ? (!std::is_signed_v<I> || v < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
              : static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return std::unexpected(JsonError::invalid_integer(v, name));
    }
    return static_cast<I>(v);
  }
  return std::unexpected(JsonError::invalid_type(j, name));
}

// Reads a value by its type (see the top of this file).
template <typename M>
std::expected<M, JsonError> read_value(const Json& j) {
  if constexpr (kIsOptional<M>) {
    if (j.is_null()) return M{};
    auto inner = read_value<typename M::value_type>(j);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return M(std::move(*inner));
  } else if constexpr (std::same_as<M, std::string>) {
    if (!j.is_string()) return std::unexpected(JsonError::invalid_type(j, "a string"));
    return j.get_ref<const std::string&>();
  } else if constexpr (std::same_as<M, bool>) {
    if (!j.is_boolean()) return std::unexpected(JsonError::invalid_type(j, "a boolean"));
    return j.get<bool>();
  } else if constexpr (std::is_integral_v<M>) {
    return read_integer<M>(j);
  } else if constexpr (std::is_floating_point_v<M>) {
    if (!j.is_number()) return std::unexpected(JsonError::invalid_type(j, sizeof(M) == 4 ? "f32" : "f64"));
    return static_cast<M>(j.get<double>());
  } else if constexpr (kIsVector<M>) {
    if (!j.is_array()) return std::unexpected(JsonError::invalid_type(j, "a sequence"));
    M out;
    out.reserve(j.size());
    for (const auto& element : j) {
      auto v = read_value<typename M::value_type>(element);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  } else if constexpr (std::same_as<M, Json>) {
    return j;
  } else if constexpr (Record<M>) {
    return read_record<M>(j);
  } else if constexpr (CodecReadable<M>) {
    return Codec<M>::read(j);
  } else {
    static_assert(detail::kAlwaysFalse<M>, "no JSON reader for this member type: give the field a reader");
  }
}

// A reader for fields that may be absent but must not be null: reads X, wraps it.
template <typename X>
std::expected<std::optional<X>, JsonError> read_non_null(const Json& j) {
  auto v = read_value<X>(j);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<X>(std::move(*v));
}

namespace detail {

template <Record T, std::size_t I>
std::expected<void, JsonError> read_field_into(T& out, const Json& value) {
  constexpr auto& f = detail::slot<I>(kFields<T>);
  using M = typename std::remove_cvref_t<decltype(f)>::Member;
  if constexpr (!f.on_wire()) {
    // A model-only field is never found by key or position; its type need not be readable.
    return {};
  } else {
    std::expected<M, JsonError> v = [&] {
      if constexpr (f.has_reader) {
        return f.reader(value);
      } else {
        return read_value<M>(value);
      }
    }();
    if (!v) return std::unexpected(std::move(v.error()));
    f.get(out) = std::move(*v);
    return {};
  }
}

template <Record T>
std::expected<void, JsonError> read_field_at(std::size_t index, T& out, const Json& value) {
  std::expected<void, JsonError> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == index ? (result = read_field_into<T, I>(out, value), 0) : 0), ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
  return result;
}

}  // namespace detail

template <Record T>
std::expected<T, JsonError> read_record(const Json& j) {
  constexpr auto& info = kRecord<T>;
  constexpr auto& wire = detail::kWireIndexes<T>;
  T out{};
  if (j.is_object()) {
    std::array<bool, kFieldCount<T>> seen{};
    for (const auto& [key, value] : j.get_ref<const Json::object_t&>()) {
      std::size_t index = detail::find_key<T>(key);
      if (index == kFieldCount<T>) continue;
      if (info.repeated_keys == RepeatedKeys::Refuse && repeats_key(j, key)) {
        return std::unexpected(JsonError::duplicate_field(key));
      }
      if (auto r = detail::read_field_at(index, out, value); !r) return std::unexpected(std::move(r.error()));
      seen[index] = true;
    }
    std::expected<void, JsonError> status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t K>() {
        constexpr auto& f = detail::slot<K>(kFields<T>);
        if (!status || !f.on_wire()) return;
        if constexpr (f.flatten) {
          status = detail::read_field_into<T, K>(out, j);
        } else if (!seen[K] && f.presence == Presence::Required) {
          status = std::unexpected(JsonError::missing_field(f.key));
        }
      };
      (one.template operator()<I>(), ...);
    }(std::make_index_sequence<kFieldCount<T>>{});
    if (!status) return std::unexpected(std::move(status.error()));
    return out;
  }
  if (j.is_array()) {
    const auto& array = j.get_ref<const Json::array_t&>();
    for (std::size_t pos = 0; pos < wire.size(); ++pos) {
      if (pos < array.size()) {
        if (auto r = detail::read_field_at(wire[pos], out, array[pos]); !r) {
          return std::unexpected(std::move(r.error()));
        }
        continue;
      }
      bool trailing_ok = false;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == wire[pos]
              ? (trailing_ok = detail::slot<I>(kFields<T>).presence == Presence::OptionalTrailing, 0)
              : 0),
         ...);
      }(std::make_index_sequence<kFieldCount<T>>{});
      if (!trailing_ok) {
        return std::unexpected(
            JsonError::invalid_length(pos, detail::positional_expectation(info.reader_name(), wire.size())));
      }
    }
    if (array.size() > wire.size()) {
      return std::unexpected(JsonError::invalid_length(array.size(), "fewer elements in array"));
    }
    return out;
  }
  return std::unexpected(JsonError::invalid_type(j, "struct " + std::string(info.reader_name())));
}

// Reads a record from JSON text by way of a parsed document: a syntax error or the record's reading
// error. read_record_direct (util/record_text_reader.h) gives the same without the document.
template <Record T>
std::expected<T, JsonError> parse_and_read_record(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  const ReleaseAtEnd release(*value);
  return read_record<T>(*value);
}

// ---- writing

template <Record T>
Json write_record(const T& record);

// Writes a value by its type; an absent optional is null here (a field leaves it out instead).
template <typename M>
Json write_value(const M& v) {
  if constexpr (kIsOptional<M>) {
    return v ? write_value(*v) : Json(nullptr);
  } else if constexpr (kIsVector<M>) {
    Json out = Json::array();
    for (const auto& element : v) out.push_back(write_value(element));
    return out;
  } else if constexpr (Record<M>) {
    return write_record(v);
  } else if constexpr (CodecWritable<M>) {
    return Codec<M>::write(v);
  } else if constexpr (std::same_as<M, std::string> || std::same_as<M, bool> || std::is_arithmetic_v<M> ||
                       std::same_as<M, Json>) {
    return Json(v);
  } else {
    static_assert(detail::kAlwaysFalse<M>, "no JSON writer for this member type: give the field a writer");
  }
}

template <Record T>
Json write_record(const T& record) {
  Json out = Json::object();
  for_each_field<T>([&](const auto&, auto index) {
    constexpr auto& f = detail::slot<decltype(index)::value>(kFields<T>);
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    if constexpr (f.on_wire()) {
      const M& member = f.get(record);
      std::optional<Json> value;
      if constexpr (f.has_writer) {
        value = f.writer(member);
      } else if constexpr (kIsOptional<M>) {
        if (member) value = write_value(*member);
      } else {
        value = write_value(member);
      }
      if (!value) return;
      if (f.flatten) {
        if (value->is_object()) {
          for (auto& [k, v] : value->template get_ref<Json::object_t&>()) out[k] = std::move(v);
        }
      } else {
        out[std::string(f.key)] = std::move(*value);
      }
    }
  });
  return out;
}

}  // namespace kavro::util
