#pragma once
// Text rules shared by the error forms, the record text forms and the reader messages:
// quoting with escapes, the three float text forms, and UTF-8 walking; and the two character rules
// of the order inputs' own texts (cutting to whole characters, finding what is not alphanumeric).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavro::util {

// Appends `text` between double quotes: `"` `\` tab CR LF NUL as \" \\ \t \r \n \0; other control,
// non-printable and combining characters as \u{hex} (lowercase, no leading zeros); everything
// else, CJK included, unchanged. A byte that is not valid UTF-8 is written as U+FFFD.
void append_quoted(std::string& out, std::string_view text);
std::string quoted_text(std::string_view text);

// Appends `text` unquoted with its control characters (C0, DEL and U+0080 to U+009F), the line and
// paragraph separators (U+2028, U+2029) and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) escaped as append_quoted writes them (\0 \t \n \r, others
// \u{hex}); every other byte, a backslash or a byte that is not UTF-8 included, as it is. What it
// writes is one line for any reader that splits lines on Unicode line ends, and reads in the order
// it was written.
void append_control_escaped(std::string& out, std::string_view text);

// Appends `text` as a JSON string the way the gateway's own writer prints it: `"` `\` and the
// control characters escaped (\b \t \n \f \r, others as \u00hh), every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

// Float forms. All use the shortest decimal digits that read back as the same double.
// float_text:       always a fractional part; exponent form ("1e16", "1.5e-5") when the magnitude
//                   is at least 1e16 or, other than zero, below 1e-4. "NaN", "inf", "-inf", "-0.0".
// float_plain_text: never an exponent, no fractional part when whole ("100", "0.00000015",
//                   1e21 as "1000000000000000000000"); "-0" for negative zero.
// float_json_text:  like float_text but decimal down to 1e-5 ("0.00001", "1e-6"); the form the
//                   JSON reader's messages use for a number found.
std::string float_text(double value);
std::string float_plain_text(double value);
std::string float_json_text(double value);

// Decodes one UTF-8 character at `pos`; returns its length in bytes (1 for an invalid byte, whose
// code point is reported as U+FFFD).
std::size_t utf8_decode(std::string_view text, std::size_t pos, char32_t& code_point);

// The longest prefix of whole UTF-8 characters that is at most 10 bytes long.
std::string truncate_utf8_to_10_bytes(std::string_view text);

// (accepted, offending): the text itself when it holds only ASCII letters and digits, else the
// offending characters in input order (repeats kept). Exactly one of the two is present.
std::pair<std::optional<std::string>, std::optional<std::string>> collect_non_alphanumeric(
    std::string_view text);

}  // namespace kavro::util
