#include "util/json.h"

#include "util/text.h"
#include "util/utf8.h"

#include <array>
#include <cctype>
#include <new>
#include <vector>

namespace kavro::util {
namespace {

// Builds the value tree from parser events, refusing nesting beyond kMaxJsonDepth and marking
// repeated object keys.
class TreeBuilder {
 public:
  TreeBuilder() = default;
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;
  // What a parse that failed (or found no memory) built goes without allocating.
  ~TreeBuilder() { release(root_); }

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    auto& object = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = object.try_emplace(k);
    if (!inserted) {
      it->second = nullptr;  // the later value replaces the earlier one
      // Map insertion leaves `it` valid.
      Json& mark = object[std::string(kRepeatedKeysMember)];
      if (!mark.is_array()) mark = Json::array();
      mark.push_back(k);
    }
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = utf8_lossy(describe_parse_error(position, ex.what()));
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  template <typename V>
  Json* place(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& array = top->get_ref<Json::array_t&>();
      array.emplace_back(std::forward<V>(v));
      return &array.back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }
  template <typename V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(Json::value_t type) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(place(type));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  std::string error_;
};

// The parser's checks without the tree: the same refusals, at the same event, as TreeBuilder.
class CheckOnly {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool key(Json::string_t&) { return true; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = utf8_lossy(describe_parse_error(position, ex.what()));
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  bool open() {
    if (depth_ >= kMaxJsonDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace

std::string describe_parse_error(std::size_t position, std::string_view what) {
  // The library's text quotes the input it stopped at ("last read: '...'", "number overflow
  // parsing '...'"), which may be a nonce or a token: keep its fixed wording only.
  if (auto close = what.find("] "); what.starts_with('[') && close != what.npos)
    what.remove_prefix(close + 2);
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != what.npos) what.remove_prefix(colon + 2);
  }
  if (auto token = what.find("; last read:"); token != what.npos) what = what.substr(0, token);
  if (what.starts_with("number overflow")) what = "number overflow";
  std::string out = "parse error at byte ";
  out += std::to_string(position);
  out += ": ";
  out += what;
  return out;
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the value that starts at `start` (not white space): matching brackets outside
// strings for a container, the closing quote for a string, the next delimiter for a literal.
// Broken input ends wherever the scan stops; the parser then reports it.
std::size_t value_end(std::string_view text, std::size_t start) {
  char first = text[start];
  std::size_t pos = start;
  if (first == '{' || first == '[' || first == '"') {
    std::size_t depth = 0;
    bool in_string = false;
    for (; pos < text.size(); ++pos) {
      char c = text[pos];
      if (in_string) {
        if (c == '\\') {
          ++pos;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return pos + 1;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return pos + 1;
      }
    }
    return text.size();
  }
  while (pos < text.size() && !is_space(text[pos]) && text[pos] != '{' && text[pos] != '[' &&
         text[pos] != '"' && text[pos] != '}' && text[pos] != ']' && text[pos] != ',' && text[pos] != ':') {
    ++pos;
  }
  return pos == start ? start + 1 : pos;
}

std::string expected_integer_text(std::string_view prefix, std::string_view value,
                                  std::string_view expected) {
  std::string out(prefix);
  out += value;
  out += "`, expected ";
  out += expected;
  return out;
}

}  // namespace

JsonError JsonError::missing_field(std::string_view key) {
  return {Kind::MissingField, "missing field `" + std::string(key) + "`"};
}

JsonError JsonError::duplicate_field(std::string_view key) {
  return {Kind::DuplicateField, "duplicate field `" + std::string(key) + "`"};
}

JsonError JsonError::invalid_type(const Json& found, std::string_view expected) {
  return {Kind::InvalidType,
          "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected)};
}

JsonError JsonError::invalid_integer(std::int64_t value, std::string_view expected) {
  return {Kind::InvalidValue,
          expected_integer_text("invalid value: integer `", std::to_string(value), expected)};
}

JsonError JsonError::invalid_integer(std::uint64_t value, std::string_view expected) {
  return {Kind::InvalidValue,
          expected_integer_text("invalid value: integer `", std::to_string(value), expected)};
}

JsonError JsonError::invalid_length(std::size_t length, std::string_view expected) {
  return {Kind::InvalidLength,
          "invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_json_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

bool repeats_key(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto& members = object.get_ref<const Json::object_t&>();
  auto mark = members.find(kRepeatedKeysMember);
  if (mark == members.end() || !mark->second.is_array()) return false;
  for (const auto& repeated : mark->second.get_ref<const Json::array_t&>()) {
    if (repeated.is_string() && repeated.get_ref<const std::string&>() == key) return true;
  }
  return false;
}

void release(Json& document) noexcept {
  if (auto* array = document.get_ptr<Json::array_t*>()) {
    for (auto& child : *array) release(child);
    array->clear();  // each child holds no child any more: freeing it allocates nothing
  } else if (auto* object = document.get_ptr<Json::object_t*>()) {
    for (auto& member : *object) release(member.second);
    object->clear();
  }
}

std::expected<Json, JsonError> parse_json(std::string_view text) {
  try {
    TreeBuilder builder;
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
      return std::unexpected(JsonError::syntax(builder.error()));
    }
    return std::move(builder.root());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::unexpected(JsonError::syntax(utf8_lossy(e.what())));
  }
}

std::expected<std::optional<Json>, JsonError> next_json_value(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  if (pos >= text.size()) return std::optional<Json>();
  std::size_t end = value_end(text, pos);
  auto value = parse_json(text.substr(pos, end - pos));
  if (!value) return std::unexpected(std::move(value.error()));
  pos = end;
  return std::optional<Json>(std::move(*value));
}

std::expected<std::optional<std::string_view>, JsonError> next_json_text(std::string_view text,
                                                                         std::size_t& pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  if (pos >= text.size()) return std::optional<std::string_view>();
  const std::size_t end = value_end(text, pos);
  const std::string_view value = text.substr(pos, end - pos);
  try {
    CheckOnly checker;
    if (!Json::sax_parse(value.begin(), value.end(), &checker)) {
      return std::unexpected(JsonError::syntax(checker.error()));
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::unexpected(JsonError::syntax(utf8_lossy(e.what())));
  }
  pos = end;
  return std::optional<std::string_view>(value);
}

namespace {

// Checks JSON text the way the parser reads it (RFC 8259, nesting up to kMaxJsonDepth; the text's
// UTF-8 is checked apart) without building anything or converting a number: a log line wants to
// know whether a text is JSON and names a secret, and the parser takes several times as long.
class JsonChecker {
 public:
  JsonChecker(std::string_view text, bool (*key_wanted)(std::string_view))
      : t_(text), key_wanted_(key_wanted) {}

  // Reads the values one after another to the end of the text; false at the first fault.
  bool values() {
    bool any = false;
    for (skip_space(); pos_ < t_.size(); skip_space()) {
      if (!value()) return false;
      any = true;
    }
    return any;
  }
  bool found() const { return found_; }

 private:
  void skip_space() {
    while (pos_ < t_.size() && is_space(t_[pos_])) ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (pos_ >= t_.size() || t_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }
  bool number() {
    if (t_[pos_] == '-') ++pos_;
    if (pos_ < t_.size() && t_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (pos_ < t_.size() && t_[pos_] == '.' && (++pos_, !digits())) return false;
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }
  // At the opening quote. `escaped` tells whether the text held an escape.
  bool string(std::string_view& raw, bool& escaped) {
    const std::size_t start = ++pos_;
    escaped = false;
    while (pos_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        raw = t_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      ++pos_;
      if (c != '\\') continue;
      escaped = true;
      if (pos_ >= t_.size()) return false;
      const char e = t_[pos_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++pos_) {
          if (pos_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[pos_]))) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  bool word(std::string_view w) {
    if (t_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  // One value with everything inside it; containers are followed with a stack, not recursion.
  bool value() {
    std::array<char, kMaxJsonDepth> open{};  // '{' or '[' of each container entered
    std::size_t depth = 0;
    for (;;) {
      // A value starts here.
      skip_space();
      if (pos_ >= t_.size()) return false;
      const char c = t_[pos_];
      std::string_view raw;
      bool escaped = false;
      if (c == '{' || c == '[') {
        if (depth == open.size()) return false;
        ++pos_;
        if (take(c == '{' ? '}' : ']')) {
          // empty: a complete value
        } else {
          open[depth++] = c;
          if (c == '{' && !key()) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string(raw, escaped)) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number()) return false;
      } else if (!word("true") && !word("false") && !word("null")) {
        return false;
      }
      // A value ended: close the containers it completes, then a comma leads to the next one.
      for (;;) {
        if (depth == 0) return true;
        const char container = open[depth - 1];
        if (take(',')) {
          if (container == '{' && !key()) return false;
          break;
        }
        if (!take(container == '{' ? '}' : ']')) return false;
        --depth;
      }
    }
  }
  // A member's key and its colon.
  bool key() {
    skip_space();
    std::string_view raw;
    bool escaped = false;
    if (pos_ >= t_.size() || t_[pos_] != '"' || !string(raw, escaped)) return false;
    // A key written with escapes may spell a wanted one: counted as found, the caller reads it.
    found_ = found_ || escaped || key_wanted_(raw);
    return take(':');
  }

  std::string_view t_;
  bool (*key_wanted_)(std::string_view);
  std::size_t pos_ = 0;
  bool found_ = false;
};

}  // namespace

JsonScan scan_json_values(std::string_view text, bool (*key_wanted)(std::string_view key)) {
  if (!is_valid_utf8(text)) return JsonScan::NotJson;
  JsonChecker checker(text, key_wanted);
  if (!checker.values()) return JsonScan::NotJson;
  return checker.found() ? JsonScan::KeyWanted : JsonScan::Plain;
}

namespace {

void drop_repeat_marks(Json& value) {
  if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    if (auto mark = members.find(kRepeatedKeysMember); mark != members.end()) members.erase(mark);
    for (auto& [key, member] : members) drop_repeat_marks(member);
  } else if (value.is_array()) {
    for (auto& element : value.get_ref<Json::array_t&>()) drop_repeat_marks(element);
  }
}

}  // namespace

const Json& null_json() {
  static const Json* const null = new Json;
  return *null;
}

std::string dump_json(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // A mark's key is written with U+FFFD for its first byte; only a text that shows one is
  // written again without the marks.
  if (text.find("\"\xEF\xBF\xBDrepeated\":") == std::string::npos) return text;
  Json copy = value;
  drop_repeat_marks(copy);
  return copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kavro::util
