#pragma once
// Reading a record straight from JSON text: the same value or error text as
// read_record<T>(parse_json(text)), without building the document in between.
//
// The text is read once, front to back. Each member of an object that the record's table names is
// read as it comes: a nested record by the same reader, a text member into its string, and any
// other value through the field's own reader on a small JSON value made from the text (a number, a
// literal, a string; a container is parsed alone). Its outcome is kept per field and the object's
// verdict is drawn when it closes, in the order read_record draws it: present fields in key order
// (a repeated key of a record that refuses them first), then missing fields in table order.
//
// The reader accepts only text that the JSON parser would accept: strict grammar, valid UTF-8,
// paired surrogate escapes, finite numbers, nesting within kMaxJsonDepth. Whatever it is not sure
// of (an error of syntax, a leading byte-order mark, a number it does not convert itself, a value
// that is not an object at the top) sends the whole text down the document path, so that errors
// of syntax and every rare form keep their text exactly.
//
// Pure functions; safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/json.h"
#include "util/record.h"

namespace kavro::util {

namespace text_reader {

// One scalar token, or the start of a container.
struct Token {
  enum class Kind : std::uint8_t { Null, True, False, Unsigned, Integer, Float, String, Object, Array };
  Kind kind = Kind::Null;
  std::string_view raw;  // a string: the text between its quotes; a number: its text
  bool escaped = false;  // a string that holds escapes
  std::uint64_t unsigned_value = 0;
  std::int64_t integer_value = 0;
  double float_value = 0;
};

// A cursor over one JSON text that was found valid UTF-8. Every method returns false when the text
// is not JSON, or is of a form this reader leaves to the parser; the caller then gives up.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : t_(text) {}

  // Reads the token of the next value; for a container, only its opening bracket.
  bool token(Token& out);
  // After a container's opening bracket: true with `key` set (decoded into `key_buffer` when it
  // holds escapes) for the next member, or true with `done` at the closing brace.
  bool next_key(bool first, std::string_view& key, std::string& key_buffer, bool& done);
  // After an array's opening bracket, or after an element: `done` at the closing bracket.
  bool next_element(bool first, bool& done) { return separator(first, ']', done); }
  // Skips the rest of a container whose opening bracket was read (`object`: '{').
  bool skip_container(bool object);
  // Skips a value whose token was read.
  bool skip_rest(const Token& token) {
    return token.kind == Token::Kind::Object  ? skip_container(true)
           : token.kind == Token::Kind::Array ? skip_container(false)
                                              : true;
  }
  // Enters and leaves a container (nesting is capped as the parser caps it).
  bool enter() { return ++depth_ <= kMaxJsonDepth; }
  void leave() { --depth_; }
  // Only white space is left.
  bool at_end();
  std::size_t position() const { return pos_; }
  std::string_view text() const { return t_; }

 private:
  void skip_space();
  // Before a container's next member or element: `done` at `close`, else past the comma that
  // follows an earlier one.
  bool separator(bool first, char close, bool& done);
  bool string(Token& out);
  bool number(Token& out);

  std::string_view t_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

// A string token's value (escapes decoded; the token was checked when it was read).
std::string decode_string(const Token& token);

// The token as a JSON value; a container (whose bracket was read) is read to its end and parsed
// alone. nullopt: the text is not JSON.
std::optional<Json> token_json(Cursor& cursor, const Token& token);

template <Record T>
constexpr bool has_flattened_field() {
  bool any = false;
  for_each_field<T>([&](const auto& f, auto) { any = any || f.flatten; });
  return any;
}

// What reading one value gives: the field's outcome, or (nullopt from the reader functions) a
// text that is not JSON, or one left to the parser.
using Outcome = std::expected<void, JsonError>;

template <Record T>
std::optional<std::expected<T, JsonError>> read_object(Cursor& cursor);

// The members of an object after its opening brace, to its closing brace: on_member(key, token)
// for each, which reads or skips the value and returns false when that fails. False when the text
// is not JSON.
template <typename OnMember>
bool for_each_member(Cursor& cursor, OnMember&& on_member) {
  if (!cursor.enter()) return false;
  std::string key_buffer;
  for (bool first = true;; first = false) {
    std::string_view key;
    bool done = false;
    if (!cursor.next_key(first, key, key_buffer, done)) return false;
    if (done) break;
    Token token;
    if (!cursor.token(token) || !on_member(key, token)) return false;
  }
  cursor.leave();
  return true;
}

// Reads the value that `token` starts into `out` as an M by its type, as read_value<M> would.
template <typename M>
std::optional<Outcome> read_member(Cursor& cursor, const Token& token, M& out) {
  if constexpr (kIsOptional<M>) {
    if (token.kind == Token::Kind::Null) {
      out.reset();
      return Outcome{};
    }
    typename M::value_type inner{};
    auto r = read_member(cursor, token, inner);
    if (r && *r) out = std::move(inner);
    return r;
  } else if constexpr (std::same_as<M, std::string>) {
    if (token.kind == Token::Kind::String) {
      out = decode_string(token);
      return Outcome{};
    }
  } else if constexpr (Record<M>) {
    if (token.kind == Token::Kind::Object && !has_flattened_field<M>()) {
      auto record = read_object<M>(cursor);
      if (!record) return std::nullopt;
      if (!*record) return Outcome(std::unexpected(std::move(record->error())));
      out = std::move(**record);
      return Outcome{};
    }
  }
  auto value = token_json(cursor, token);
  if (!value) return std::nullopt;
  auto read = read_value<M>(*value);
  if (!read) return Outcome(std::unexpected(std::move(read.error())));
  out = std::move(*read);
  return Outcome{};
}

template <Record T, std::size_t I>
std::optional<Outcome> read_field(Cursor& cursor, const Token& token, T& out) {
  constexpr auto& f = detail::slot<I>(kFields<T>);
  if constexpr (!f.on_wire()) {
    return cursor.skip_rest(token) ? std::optional<Outcome>(Outcome{}) : std::nullopt;
  } else if constexpr (f.has_reader) {
    auto value = token_json(cursor, token);
    if (!value) return std::nullopt;
    auto read = f.reader(*value);
    if (!read) return Outcome(std::unexpected(std::move(read.error())));
    f.get(out) = std::move(*read);
    return Outcome{};
  } else {
    return read_member(cursor, token, f.get(out));
  }
}

template <Record T>
std::optional<Outcome> read_field_at(std::size_t index, Cursor& cursor, const Token& token, T& out) {
  std::optional<Outcome> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == index ? (result = read_field<T, I>(cursor, token, out), 0) : 0), ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
  return result;
}

// The object's members after its opening brace, to its closing brace.
template <Record T>
std::optional<std::expected<T, JsonError>> read_object(Cursor& cursor) {
  using Result = std::expected<T, JsonError>;
  if constexpr (has_flattened_field<T>()) {
    // A flattened field reads the whole object: left to the document.
    Token token;
    token.kind = Token::Kind::Object;
    auto value = token_json(cursor, token);
    if (!value) return std::nullopt;
    return read_record<T>(*value);
  } else {
    constexpr auto& info = kRecord<T>;
    T out{};
    std::array<bool, kFieldCount<T>> seen{};
    std::array<bool, kFieldCount<T>> repeated{};
    std::array<std::optional<JsonError>, kFieldCount<T>> failed{};
    const bool read = for_each_member(cursor, [&](std::string_view key, const Token& token) {
      const std::size_t index = detail::find_key<T>(key);
      if (index == kFieldCount<T>) return cursor.skip_rest(token);
      repeated[index] = repeated[index] || seen[index];
      seen[index] = true;
      auto outcome = read_field_at(index, cursor, token, out);
      if (!outcome) return false;
      if (*outcome) {
        failed[index].reset();
      } else {
        failed[index] = std::move(outcome->error());
      }
      return true;
    });
    if (!read) return std::nullopt;
    // The verdict, in read_record's order: present fields by key, then absent required ones.
    for (const auto& [key, index] : detail::kSortedKeys<T>) {
      if (!seen[index]) continue;
      if (info.repeated_keys == RepeatedKeys::Refuse && repeated[index])
        return Result(std::unexpected(JsonError::duplicate_field(key)));
      if (failed[index]) return Result(std::unexpected(std::move(*failed[index])));
    }
    std::optional<JsonError> missing;
    for_each_field<T>([&](const auto& f, auto index) {
      if (!missing && f.on_wire() && !seen[decltype(index)::value] && f.presence == Presence::Required)
        missing = JsonError::missing_field(f.key);
    });
    if (missing) return Result(std::unexpected(std::move(*missing)));
    return Result(std::move(out));
  }
}

// The cursor over `text` when it can be read directly: valid UTF-8 whose value is an object.
bool open_object_text(std::string_view text, Cursor& cursor);

}  // namespace text_reader

// What parse_and_read_record<T>(text) gives, value or error text, read straight from the text
// without a document where it can (anything it is not sure of goes the document's way).
template <Record T>
std::expected<T, JsonError> read_record_direct(std::string_view text) {
  text_reader::Cursor cursor(text);
  if (text_reader::open_object_text(text, cursor)) {
    auto read = text_reader::read_object<T>(cursor);
    if (read && cursor.at_end()) return std::move(*read);
  }
  return parse_and_read_record<T>(text);
}

// The members of a JSON object's text that a caller wants, as the text of their values (the last
// value of a repeated key, as the parsed object keeps it). nullopt when the text is not an object
// read directly (see above): the caller then goes by the parsed document.
template <std::size_t N>
struct MemberTexts {
  std::array<std::optional<std::string_view>, N> values{};
};
template <std::size_t N>
std::optional<MemberTexts<N>> object_member_texts(std::string_view text,
                                                  const std::array<std::string_view, N>& keys) {
  text_reader::Cursor cursor(text);
  if (!text_reader::open_object_text(text, cursor)) return std::nullopt;
  MemberTexts<N> out;
  using Kind = text_reader::Token::Kind;
  const bool read =
      text_reader::for_each_member(cursor, [&](std::string_view key, const text_reader::Token& token) {
        const std::size_t start = token.kind == Kind::String
                                      ? static_cast<std::size_t>(token.raw.data() - text.data()) - 1
                                  : token.kind == Kind::Object || token.kind == Kind::Array
                                      ? cursor.position() - 1
                                      : static_cast<std::size_t>(token.raw.data() - text.data());
        if (!cursor.skip_rest(token)) return false;
        for (std::size_t k = 0; k < N; ++k) {
          if (key == keys[k]) out.values[k] = text.substr(start, cursor.position() - start);
        }
        return true;
      });
  if (!read) return std::nullopt;
  if (!cursor.at_end()) return std::nullopt;
  return out;
}

}  // namespace kavro::util
