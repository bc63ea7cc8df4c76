/*
 * Scans JSON text front to back with a cursor and turns its tokens into strings or Json values,
 * refusing malformed input by returning false or nullopt. The cursor hands out views into the
 * text, so that text must outlive the tokens. An opening bracket is consumed alone, and the caller
 * then walks or skips the members. Grammar is checked during the scan, which lets the later string
 * decoding work without checks of its own. A failed call leaves the position and depth wherever
 * they were, so the cursor must be dropped after it.
 */
#include "util/record_text_reader.h"

#include <charconv>
#include <system_error>

#include "util/utf8.h"

namespace kavro::util::text_reader {
namespace {

// JSON allows just these four; std::isspace would also accept vertical tab and form feed.
bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `at`, or -1.
int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_digit(s[at + k]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

void Cursor::skip_space() {
  while (pos_ < t_.size() && is_json_space(t_[pos_])) ++pos_;
}

bool Cursor::at_end() {
  skip_space();
  return pos_ == t_.size();
}

bool Cursor::token(Token& out) {
  skip_space();
  if (pos_ >= t_.size()) return false;
  const char c = t_[pos_];
  switch (c) {
    case '{':
      ++pos_;
      out.kind = Token::Kind::Object;
      return true;
    case '[':
      ++pos_;
      out.kind = Token::Kind::Array;
      return true;
    case '"':
      return string(out);
    case 't':
    case 'f':
    case 'n': {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      // Near the end of the text substr gives a shorter view, so "tru" mismatches without reading
      // past the end. In "truex" the word matches, and the x is refused by whatever reads next.
      if (t_.substr(pos_, word.size()) != word) return false;
      out.kind = c == 't' ? Token::Kind::True : c == 'f' ? Token::Kind::False : Token::Kind::Null;
      out.raw = t_.substr(pos_, word.size());
      pos_ += word.size();
      return true;
    }
    default:
      // Stray characters such as ']' or ',' also land here and fail for lack of a digit, which is
      // how the trailing comma in [1,] is refused.
      return number(out);
  }
}

bool Cursor::string(Token& out) {
  const std::size_t start = ++pos_;
  out.kind = Token::Kind::String;
  out.escaped = false;
  while (pos_ < t_.size()) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and fail the control
    // character test below.
    const auto c = static_cast<unsigned char>(t_[pos_]);
    if (c == '"') {
      out.raw = t_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c < 0x20) return false;
    ++pos_;
    if (c != '\\') continue;
    out.escaped = true;
    if (pos_ >= t_.size()) return false;
    const char e = t_[pos_++];
    if (e != 'u') {
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
      continue;
    }
    const int unit = hex4(t_, pos_);
    // A low surrogate is valid only as the second half of a pair, which the branch below consumes,
    // so one met here stands alone.
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    pos_ += 4;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed by the escape of a low one.
      if (t_.substr(pos_, 2) != "\\u") return false;
      const int low = hex4(t_, pos_ + 2);
      // The -1 that hex4 gives for bad digits is below 0xDC00 and is refused here too.
      if (low < 0xDC00 || low > 0xDFFF) return false;
      pos_ += 6;
    }
  }
  return false;
}

bool Cursor::number(Token& out) {
  const std::size_t start = pos_;
  const auto digit = [&] { return pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9'; };
  const auto digits = [&] {
    const std::size_t from = pos_;
    while (digit()) ++pos_;
    return pos_ > from;
  };
  const bool negative = pos_ < t_.size() && t_[pos_] == '-';
  if (negative) ++pos_;
  // A leading zero ends the integer part: for 01 the token is 0, and the 1 then fails where a
  // comma or closing bracket is due.
  if (pos_ < t_.size() && t_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    return false;
  }
  bool integer = true;
  if (pos_ < t_.size() && t_[pos_] == '.') {
    ++pos_;
    integer = false;
    if (!digits()) return false;
  }
  if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
    ++pos_;
    integer = false;
    if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
    if (!digits()) return false;
  }
  out.raw = t_.substr(start, pos_ - start);
  const char* first = out.raw.data();
  const char* last = first + out.raw.size();
  // An integer beyond 64 bits, or a number out of double's range either way, is left to the
  // parser (which turns the one into a floating value and refuses the other).
  if (integer && negative) {
    out.kind = Token::Kind::Integer;
    auto [end, ec] = std::from_chars(first, last, out.integer_value);
    return ec == std::errc() && end == last;
  }
  if (integer) {
    out.kind = Token::Kind::Unsigned;
    auto [end, ec] = std::from_chars(first, last, out.unsigned_value);
    return ec == std::errc() && end == last;
  }
  out.kind = Token::Kind::Float;
  auto [end, ec] = std::from_chars(first, last, out.float_value);
  return ec == std::errc() && end == last;
}

bool Cursor::separator(bool first, char close, bool& done) {
  skip_space();
  if (pos_ >= t_.size()) return false;
  done = t_[pos_] == close;
  if (done) {
    ++pos_;
    return true;
  }
  // Nothing is consumed before the first item, so a comma there, as in [,1], is left for the next
  // read to refuse.
  if (first) return true;
  if (t_[pos_] != ',') return false;
  ++pos_;
  return true;
}

bool Cursor::next_key(bool first, std::string_view& key, std::string& key_buffer, bool& done) {
  if (!separator(first, '}', done)) return false;
  if (done) return true;
  skip_space();
  if (pos_ >= t_.size() || t_[pos_] != '"') return false;
  Token token;
  if (!string(token)) return false;
  // An escaped key is viewed through key_buffer, so it lasts only until the buffer is next
  // written; a plain key points into the text.
  if (token.escaped) {
    key_buffer = decode_string(token);
    key = key_buffer;
  } else {
    key = token.raw;
  }
  skip_space();
  if (pos_ >= t_.size() || t_[pos_] != ':') return false;
  ++pos_;
  return true;
}

bool Cursor::skip_container(bool object) {
  if (object)
    return for_each_member(*this, [this](std::string_view, const Token& token) { return skip_rest(token); });
  // Each nested container recurses through skip_rest, so this depth cap also bounds the call
  // stack.
  if (!enter()) return false;
  for (bool first = true;; first = false) {
    bool done = false;
    if (!next_element(first, done)) return false;
    if (done) break;
    Token token;
    if (!this->token(token) || !skip_rest(token)) return false;
  }
  leave();
  return true;
}

// Relies on the checks made in Cursor::string: a backslash has a valid escape after it, and a high
// surrogate has its partner.
std::string decode_string(const Token& token) {
  const std::string_view raw = token.raw;
  if (!token.escaped) return std::string(raw);
  std::string out;
  // Decoding never lengthens the text: a six-character escape gives at most three bytes, a
  // twelve-character pair four.
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    const char e = raw[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto cp = static_cast<char32_t>(hex4(raw, i));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = static_cast<char32_t>(hex4(raw, i + 2));
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:  // '"', '\\', '/'
        out += e;
        break;
    }
  }
  return out;
}

std::optional<Json> token_json(Cursor& cursor, const Token& token) {
  switch (token.kind) {
    case Token::Kind::Null:
      return Json(nullptr);
    case Token::Kind::True:
      return Json(true);
    case Token::Kind::False:
      return Json(false);
    case Token::Kind::Unsigned:
      return Json(token.unsigned_value);
    case Token::Kind::Integer:
      return Json(token.integer_value);
    case Token::Kind::Float:
      return Json(token.float_value);
    case Token::Kind::String:
      return Json(decode_string(token));
    case Token::Kind::Object:
    case Token::Kind::Array:
      break;
  }
  // The bracket was the last character consumed, so the container's text starts one back. Skipping
  // first finds its end and counts its nesting on top of the enclosing containers, which parsing
  // the slice alone could not do.
  const std::size_t start = cursor.position() - 1;
  if (!cursor.skip_container(token.kind == Token::Kind::Object)) return std::nullopt;
  auto value = parse_json(cursor.text().substr(start, cursor.position() - start));
  if (!value) return std::nullopt;
  return std::move(*value);
}

// On success the cursor stands just past the opening brace, where for_each_member starts. Text
// after the object isn't looked at, so callers check at_end themselves.
bool open_object_text(std::string_view text, Cursor& cursor) {
  if (!is_valid_utf8(text)) return false;
  Token token;
  return cursor.token(token) && token.kind == Token::Kind::Object;
}

}  // namespace kavro::util::text_reader
