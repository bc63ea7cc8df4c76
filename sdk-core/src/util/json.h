#pragma once
// The JSON facility: one value type (nlohmann::json, whose objects keep their keys in byte order),
// a parser that never throws and caps nesting, a compact writer that never throws on bad UTF-8,
// a reader for a stream of values in one text (the gateway's header-then-body messages), and the
// error value shared by parsing and record reading.
//
// Error texts follow the conventional JSON-reader wording that the gateway layer reports as is:
//   missing field `x`            duplicate field `x`
//   invalid type: string "1", expected i64
//   invalid value: integer `2147483648`, expected i32
//   invalid length 3, expected struct Reply with 2 elements | fewer elements in array
//
// Pure functions; safe from any thread.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavro::util {

using Json = nlohmann::json;

// A null value that lives as long as the process (never destroyed), for readers that need one to
// point at.
const Json& null_json();

// Deeper nesting than this is refused by the parser, so that writing or logging a parsed value
// can never exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonError {
  enum class Kind : std::uint8_t {
    Syntax,  // not JSON (or nested too deeply)
    MissingField,
    DuplicateField,
    InvalidType,
    InvalidValue,
    InvalidLength,
    Custom,  // a field reader's own text
  };
  Kind kind = Kind::Custom;
  std::string message;

  static JsonError syntax(std::string message) { return {Kind::Syntax, std::move(message)}; }
  static JsonError missing_field(std::string_view key);
  static JsonError duplicate_field(std::string_view key);
  // "invalid type: <what was found>, expected <expected>"
  static JsonError invalid_type(const Json& found, std::string_view expected);
  // "invalid value: integer `<value>`, expected <expected>"
  static JsonError invalid_integer(std::int64_t value, std::string_view expected);
  static JsonError invalid_integer(std::uint64_t value, std::string_view expected);
  static JsonError invalid_length(std::size_t length, std::string_view expected);
  static JsonError custom(std::string message) { return {Kind::Custom, std::move(message)}; }

  bool operator==(const JsonError&) const = default;
};

// The text of a syntax error: the parser's description of what was wrong and the byte offset
// where it stopped, never the input itself ("parse error at byte 17: syntax error while parsing
// value - invalid string: missing closing quote"). `what` is the JSON library's exception text.
std::string describe_parse_error(std::size_t position, std::string_view what);

// How a JSON value is named in reader messages: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const Json& value);

// Object keys that a parsed text carried more than once. The parsed object keeps the last value of
// such a key and lists the key, once per repetition, in an array under kRepeatedKeysMember: a key
// that no JSON text can name, since it is not UTF-8 and the parser refuses a string that is not.
// The mark travels with the value (copies, moves, other threads); records that refuse repeated
// keys read it (util/record.h), and dump_json leaves it out.
inline constexpr std::string_view kRepeatedKeysMember = "\xFFrepeated";

// True when `object` is an object whose text repeated `key`.
bool repeats_key(const Json& object, std::string_view key);

// Frees the children of `document` bottom-up and leaves it an empty array or object (a scalar stays
// as it is), allocating nothing. A document that still holds children when it is destroyed is first
// flattened by nlohmann::json into a vector that it allocates, and a destructor that finds no
// memory ends the process: a document that may die on a path that must survive running out of
// memory is released first (ReleaseAtEnd). Recurses as deep as the document (parse_json caps that).
void release(Json& document) noexcept;

// Releases `document` as the scope ends, however it ends.
class ReleaseAtEnd {
 public:
  explicit ReleaseAtEnd(Json& document) noexcept : document_(&document) {}
  // The document held now, if any.
  explicit ReleaseAtEnd(std::optional<Json>& document) noexcept
      : document_(document ? &*document : nullptr) {}
  ReleaseAtEnd(const ReleaseAtEnd&) = delete;
  ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;
  ~ReleaseAtEnd() {
    if (document_ != nullptr) release(*document_);
  }

 private:
  Json* document_;
};

// Parses one whole JSON text (white space around it allowed), marking repeated object keys.
// Error texts are valid UTF-8 even for input that is not. No memory for the document is no fault of
// the text: std::bad_alloc goes on to the caller (a reply that could not be read must not pass for
// one that was broken).
std::expected<Json, JsonError> parse_json(std::string_view text);

// Reads the next value of a text that holds JSON values one after another, with optional white
// space before and between them. Returns nullopt when only white space is left; advances `pos`
// past the value read. Text after the value is not looked at.
std::expected<std::optional<Json>, JsonError> next_json_value(std::string_view text, std::size_t& pos);

// next_json_value without building the value: the value's text, checked as the parser reads it
// (the same errors).
std::expected<std::optional<std::string_view>, JsonError> next_json_text(std::string_view text,
                                                                         std::size_t& pos);

// What a text of JSON values one after another (white space before, between and after them)
// holds, found without building the values.
enum class JsonScan : std::uint8_t {
  NotJson,    // no value, or a value that does not parse (or is nested beyond kMaxJsonDepth)
  Plain,      // JSON values, none with an object key that `key_wanted` picks
  KeyWanted,  // JSON values, with at least one such key (at any depth)
};
JsonScan scan_json_values(std::string_view text, bool (*key_wanted)(std::string_view key));

// Compact text, object keys in byte order; a string holding invalid UTF-8 is written with U+FFFD
// in place of the bad bytes; the marks of repeated keys are left out.
std::string dump_json(const Json& value);

}  // namespace kavro::util
