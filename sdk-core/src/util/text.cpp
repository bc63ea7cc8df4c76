#include "util/text.h"

#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kavro::util {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kEscapedRanges[] = {
#include "util/unicode_escape_table.inc"
};

// What a log line shows escaped: the control characters (C0, DEL, U+0080 to U+009F), the line and
// paragraph separators (U+2028, U+2029) and the bidirectional controls, that is the marks (U+061C,
// U+200E, U+200F), the embeddings and overrides (U+202A to U+202E) and the isolates (U+2066 to
// U+2069). A reader that splits lines on one of them, or lets one reorder what it shows, would
// see a text other than the one logged. Sorted, like the table above.
constexpr CodeRange kLogEscapedRanges[] = {
    {0x00, 0x1F}, {0x7F, 0x9F}, {0x061C, 0x061C}, {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069},
};

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                    [](char32_t c, const CodeRange& r) { return c < r.first; });
  if (it == std::begin(ranges)) return false;
  --it;
  return cp <= it->last;
}

bool needs_unicode_escape(char32_t cp) {
  return in_ranges(kEscapedRanges, cp);
}

// The first bytes of the UTF-8 forms of kLogEscapedRanges. Any other byte starts no character that
// a log line escapes, and is never a later byte of one: the log's escaping decodes only at these.
constexpr auto kLogEscapeLeads = [] {
  std::array<bool, 256> leads{};
  for (const auto& range : kLogEscapedRanges) {
    for (char32_t cp = range.first; cp <= range.last; ++cp) {
      const char32_t lead = cp < 0x80      ? cp
                            : cp < 0x800   ? 0xC0 | cp >> 6
                            : cp < 0x10000 ? 0xE0 | cp >> 12
                                           : 0xF0 | cp >> 18;
      leads[lead] = true;
    }
  }
  return leads;
}();

// A finite double as its shortest digits d1d2...dn and the position kk of the decimal point:
// value = 0.d1d2...dn * 10^kk. Zero gives "0" and kk = 1.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int point = 1;
};

ShortestDigits decompose(double value) {
  ShortestDigits d;
  d.negative = std::signbit(value);
  double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    d.digits = "0";
    d.point = 1;
    return d;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "d.ddde+XX"
  auto e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  d.point = exponent + 1;
  return d;
}

std::string decimal_form(const ShortestDigits& d, bool force_fraction) {
  std::string out = d.negative ? "-" : "";
  int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
    if (force_fraction) out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

std::string exponent_form(const ShortestDigits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.point - 1);
  return out;
}

bool non_finite(double value, std::string& out) {
  if (std::isnan(value)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out = value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

}  // namespace

std::size_t utf8_decode(std::string_view text, std::size_t pos, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  code_point = 0xFFFD;
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 1;
  }
  if (pos + len > text.size()) return 1;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  code_point = cp;
  return len;
}

namespace {

// The escape of a character that a text form never shows as it is: \t \r \n \0, others \u{hex}.
void append_char_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case 0:
      out += "\\0";
      return;
    default:
      break;
  }
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
  out += "\\u{";
  out.append(buf, res.ptr);
  out += '}';
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len = utf8_decode(text, pos, cp);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
      case '\r':
      case '\n':
      case 0:
        append_char_escape(out, cp);
        break;
      default:
        if (needs_unicode_escape(cp)) {
          append_char_escape(out, cp);
        } else if (len == 1 && cp == 0xFFFD) {
          append_utf8(out, cp);  // an invalid byte
        } else {
          out.append(text.substr(pos, len));
        }
    }
    pos += len;
  }
  out += '"';
}

void append_control_escaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;  // start of the run not yet appended
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!kLogEscapeLeads[static_cast<unsigned char>(text[pos])]) {
      ++pos;
      continue;
    }
    char32_t cp;
    // A byte that is not UTF-8 decodes as U+FFFD, which is not escaped: it is written as it is.
    const std::size_t len = utf8_decode(text, pos, cp);
    if (in_ranges(kLogEscapedRanges, cp)) {
      out.append(text.substr(plain, pos - plain));
      append_char_escape(out, cp);
      plain = pos + len;
    }
    pos += len;
  }
  out.append(text.substr(plain));
}

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string float_text(double value) {
  std::string out;
  if (non_finite(value, out)) return out;
  ShortestDigits d = decompose(value);
  bool exponent = value != 0.0 && (d.point >= 17 || d.point <= -4);
  return exponent ? exponent_form(d) : decimal_form(d, true);
}

std::string float_plain_text(double value) {
  std::string out;
  if (non_finite(value, out)) return out;
  return decimal_form(decompose(value), false);
}

std::string float_json_text(double value) {
  std::string out;
  if (non_finite(value, out)) return out;
  ShortestDigits d = decompose(value);
  bool exponent = value != 0.0 && (d.point >= 17 || d.point <= -5);
  return exponent ? exponent_form(d) : decimal_form(d, true);
}

std::string truncate_utf8_to_10_bytes(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len = utf8_decode(text, pos, cp);
    if (pos + len > 10) break;
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

std::pair<std::optional<std::string>, std::optional<std::string>> collect_non_alphanumeric(
    std::string_view text) {
  std::string offending;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len = utf8_decode(text, pos, cp);
    bool accepted = (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    if (!accepted) offending.append(text.substr(pos, len));
    pos += len;
  }
  if (offending.empty()) return {std::string(text), std::nullopt};
  return {std::nullopt, std::move(offending)};
}

}  // namespace kavro::util
