/*
 * Checks the JSON layer and the record tables built on it. Small record types are declared first,
 * then a table for each gives its keys, names, optional flags and custom readers or writers; the
 * tests at the end run texts through the parser and those tables. Text goes through parse_json or
 * next_json_value to a Json value, then read_record turns that into a struct, and write_record
 * with dump_json goes back. Many expectations are exact message texts, so a change of wording in
 * the reader shows up here.
 */
#include "util/json.h"
#include "util/record.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_records {

// Neither field is marked optional in its table, so the default of a is no fallback: {"b":"y"}
// fails with "missing field `a`". The array form [1,"b"] fills a and then b.
struct Pair {
  std::int32_t a = 0;
  std::string b;
};

// A price the gateway may send as a number or as a text; read into text.
std::expected<std::string, kavro::util::JsonError> number_as_text(const kavro::util::Json& j) {
  // A text is taken as it stands and an integer is written out in digits, so 460 becomes "460". A
  // fraction, null, boolean, array or object falls through to the custom error, which reaches the
  // caller of read_record unchanged.
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_integer() || j.is_number_unsigned()) return j.dump();
  return std::unexpected(kavro::util::JsonError::custom("price is neither text nor an integer"));
}

// One member for each kind of value the reader tells apart. The eleven entries of its table are
// what the message "expected struct Kinds with 11 elements" counts.
struct Kinds {
  // The one field not marked optional, which is why nearly every case below carries "s":"x" and
  // why {} is refused.
  std::string s;
  std::optional<std::int32_t> i;
  std::optional<std::int64_t> l;
  std::optional<std::uint64_t> u;
  std::optional<double> f;
  std::optional<bool> b;
  std::optional<Pair> n;
  // Optional in the table though not a std::optional: the key may be absent. A value of the wrong
  // shape still fails, as {} does where a sequence is expected.
  std::vector<Pair> v;
  kavro::util::Json j;
  std::string price;
  // The key may be left out, but an explicit null is refused, because its table entry reads with
  // read_non_null. A null for the field i is accepted.
  std::optional<std::int32_t> not_null;
};

// Its two optional fields differ in the array form: last may be dropped from the end, while middle
// must hold its place, with null if need be.
struct Tail {
  std::string head;
  std::optional<std::string> middle;
  std::optional<std::int32_t> last;
};

struct Single {
  std::optional<std::vector<Pair>> items;
};

// Pair and a list of them, for a record that refuses repeated keys inside one that does not.
struct StrictPair {
  std::int32_t a = 0;
  std::string b;
};
// The outer record lets the last of repeated keys win while its elements refuse them, which shows
// that the rule belongs to each record and not to the whole read.
struct StrictList {
  std::optional<std::vector<StrictPair>> items;
};

// A request record: written only.
struct Common {
  std::string domn;
  // An absent value leaves the key out, whereas 0 is a value and is written as "_asyn":0.
  std::optional<std::int32_t> asyn;
};
struct Request {
  std::string user;
  std::string addr;
  std::optional<std::string> nonce;
  // Not optional, so "_json":1 is written even when the caller sets nothing.
  std::int32_t is_json = 1;
  // Flattened: its keys stand beside the request's own in the written object, with no "common" key
  // around them.
  Common common;
};

// Returning nullopt makes the writer leave the key out altogether, so an empty addr gives no
// "_addr" rather than an empty text.
std::optional<kavro::util::Json> text_unless_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return kavro::util::Json(s);
}

}  // namespace test_records

namespace kavro::util {
using namespace test_records;
// A specialization has to stand in a namespace enclosing its primary template and come before the
// first use that would instantiate it. Hence these tables are in kavro::util and ahead of the
// tests.
template <>
inline constexpr auto kRecord<Pair> = RecordInfo{"Pair"};
template <>
inline constexpr auto kFields<Pair> = FieldList{field("a", "a", &Pair::a), field("b", "b", &Pair::b)};

template <>
inline constexpr auto kRecord<Kinds> = RecordInfo{"Kinds"};
// The first argument is the key in the JSON and the second the field's name, as with "txpr" and
// "price". The order of entries gives the positions in the array form; an object is read in key
// order instead, so b is checked before i although i is listed first.
template <>
inline constexpr auto kFields<Kinds> = FieldList{
    field("s", "s", &Kinds::s),
    field("i", "i", &Kinds::i, kOptional),
    field("l", "l", &Kinds::l, kOptional),
    field("u", "u", &Kinds::u, kOptional),
    field("f", "f", &Kinds::f, kOptional),
    field("b", "b", &Kinds::b, kOptional),
    field("n", "n", &Kinds::n, kOptional),
    field("v", "v", &Kinds::v, kOptional),
    field("j", "j", &Kinds::j, kOptional),
    field("txpr", "price", &Kinds::price, kOptional).read_with(&number_as_text),
    field("nn", "not_null", &Kinds::not_null, kOptional).read_with(&read_non_null<std::int32_t>),
};

template <>
inline constexpr auto kRecord<Tail> = RecordInfo{"Tail"};
template <>
inline constexpr auto kFields<Tail> = FieldList{
    field("head", "head", &Tail::head),
    field("mid", "middle", &Tail::middle, kOptional),
    field("last", "last", &Tail::last, kOptionalTrailing),
};

// The text given here is what messages print, not the C++ type's name: reading [] into Single
// reports "expected struct Wrapper with 1 element".
template <>
inline constexpr auto kRecord<Single> = RecordInfo{"Wrapper"};
template <>
inline constexpr auto kFields<Single> = FieldList{field("XBFTXSTTS", "items", &Single::items, kOptional)};

// The third argument makes a repeated a or b an error. The name stays "Pair", and the fields match
// those of the lenient Pair, so the two differ in their answer to repeated keys.
template <>
inline constexpr auto kRecord<StrictPair> = RecordInfo{"Pair", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<StrictPair> =
    FieldList{field("a", "a", &StrictPair::a), field("b", "b", &StrictPair::b)};
template <>
inline constexpr auto kRecord<StrictList> = RecordInfo{"Wrapper"};
template <>
inline constexpr auto kFields<StrictList> =
    FieldList{field("XBFTXSTTS", "items", &StrictList::items, kOptional)};

template <>
inline constexpr auto kRecord<Common> = RecordInfo{"StockCommon"};
template <>
inline constexpr auto kFields<Common> = FieldList{
    field("domn", "domain", &Common::domn),
    field("_asyn", "async_flag", &Common::asyn, kOptional),
};

template <>
inline constexpr auto kRecord<Request> = RecordInfo{"Request"};
// The order here does not show in the output, which is sorted by key bytes: "ptid" is listed first
// and written last.
template <>
inline constexpr auto kFields<Request> = FieldList{
    field("ptid", "user", &Request::user),
    field("_addr", "addr", &Request::addr).write_with(&text_unless_empty),
    field("nonce", "nonce", &Request::nonce, kOptional),
    field("_json", "is_json", &Request::is_json),
    field("", "common", &Request::common).flattened(),
};
}  // namespace kavro::util

namespace {

using kavro::util::Json;
using kavro::util::JsonError;
using test_records::Kinds;
using test_records::Pair;

// Uses EXPECT because a gtest ASSERT returns without a value and so cannot stand in a function
// that returns one. On a failed parse the caller goes on with a default Json, and the failure is
// already recorded with its text.
Json parse(std::string_view text) {
  auto j = kavro::util::parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

TEST(Json, ParseKeepsNumberKindsAndNeverThrows) {
  // The value of u is 2^64 - 1, the largest that fits an unsigned 64-bit integer; big is one more
  // and turns into a floating-point number instead of failing. A whole number written 1.0 stays
  // floating point.
  Json j = parse(R"({"u": 18446744073709551615, "n": -1, "f": 1.0, "big": 18446744073709551616})");
  EXPECT_TRUE(j["u"].is_number_unsigned());
  EXPECT_TRUE(j["n"].is_number_integer());
  EXPECT_TRUE(j["f"].is_number_float());
  EXPECT_TRUE(j["big"].is_number_float());

  // The last text is built with an explicit length of 5, since a plain C string would end at its
  // NUL byte and test an unterminated string instead.
  const std::string bad[] = {"",
                             "   ",
                             "{",
                             "{\"a\":}",
                             "[1,]",
                             "nul",
                             "{\"a\":1} x",
                             "1e400",
                             "\"\xff\"",
                             "{\"a\" 1}",
                             std::string("\"a\0b\"", 5)};
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    auto r = kavro::util::parse_json(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, JsonError::Kind::Syntax);
    EXPECT_FALSE(r.error().message.empty());
  }
}

// A syntax error names what was wrong and where, never the input it stopped at: that input may be
// a nonce or a token, and these texts reach log lines and error messages.
TEST(Json, SyntaxErrorsNameTheFaultAndTheOffsetButNeverTheInput) {
  // The field secret is the part of the input that must not show up in the message; it stays empty
  // where the text holds nothing of the kind.
  struct Case {
    const char* name;
    std::string text;
    std::string secret;
    std::string description;  // what follows the offset
  };
  const std::vector<Case> cases = {
      {"unterminated string", R"({"nonce":"s3cret-n0nce)", "s3cret-n0nce",
       "syntax error while parsing value - invalid string: missing closing quote"},
      {"bare word", R"({"auth":tok3n-value})", "tok3n", "syntax error while parsing value - invalid literal"},
      {"number out of range", R"({"auth":1e99999})", "99999", "number overflow"},
      {"missing colon", R"({"a" 1})", "",
       "syntax error while parsing object separator - unexpected number literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = kavro::util::parse_json(c.text);
    ASSERT_FALSE(r.has_value());
    const std::string& message = r.error().message;
    ASSERT_TRUE(message.starts_with("parse error at byte ")) << message;
    const std::size_t colon = message.find(": ");
    ASSERT_NE(colon, std::string::npos) << message;
    EXPECT_TRUE(message.substr(colon + 2).starts_with(c.description)) << message;
    // An empty search text is found at position 0 of every string, so without this condition the
    // case that has no secret would fail.
    if (!c.secret.empty()) {
      EXPECT_EQ(message.find(c.secret), std::string::npos) << message;
    }
    EXPECT_EQ(message.find("last read"), std::string::npos) << message;
    // The prefix "parse error at byte " is 20 characters long, so the digits run from there to the
    // colon. The upper bound is one past the size because a text that breaks off is faulted at its
    // end.
    const std::size_t offset = std::stoul(message.substr(20, colon - 20));
    EXPECT_GT(offset, 0u);
    EXPECT_LE(offset, c.text.size() + 1);
  }
}

TEST(Json, NestingIsCappedSoWritingCannotOverflow) {
  // An array nested 100,000 deep, properly closed, so that only its depth can be the reason for
  // the refusal.
  std::string deep(100000, '[');
  auto r = kavro::util::parse_json(deep + std::string(100000, ']'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");

  // Exactly kMaxJsonDepth levels must pass and one more pair of brackets must fail, which pins the
  // limit from both sides.
  std::string ok =
      std::string(kavro::util::kMaxJsonDepth, '[') + std::string(kavro::util::kMaxJsonDepth, ']');
  ASSERT_TRUE(kavro::util::parse_json(ok).has_value());
  std::string over = "[" + ok + "]";
  EXPECT_FALSE(kavro::util::parse_json(over).has_value());
}

TEST(Json, DumpIsCompactSortedAndReplacesBadUtf8) {
  // Byte order puts "B" (0x42) before "_a" (0x5F), then "b" (0x62), then the key beyond ASCII.
  // Each of the two bad bytes in the second value becomes its own replacement character, EF BF BD.
  Json j = parse(R"({"b": 1, "_a": [true, null], "B": "x", "中": 2})");
  EXPECT_EQ(kavro::util::dump_json(j), R"({"B":"x","_a":[true,null],"b":1,"中":2})");
  Json bad = Json::object();
  bad["k"] = std::string("ok\xff\xfe end");
  EXPECT_EQ(kavro::util::dump_json(bad), "{\"k\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD end\"}");
}

TEST(Json, StreamOfValues) {
  struct Case {
    std::string text;
    std::vector<std::string> values;  // compact forms read in order
    bool ends_with_error;
  };
  // Values may follow each other with or without white space, and a brace or an escaped quote
  // inside a string must not end a value. Values read before a fault still count: the second text
  // yields two and then the error.
  const Case cases[] = {
      {R"({"a":1}{"b":[1,"}"]})", {R"({"a":1})", R"({"b":[1,"}"]})"}, false},
      {" \n{\"a\":\"x\\\"}\"}\t [1] trailing", {R"({"a":"x\"}"})", "[1]"}, true},
      {"   \n ", {}, false},
      {R"({"a":1} {"b":)", {R"({"a":1})"}, true},
      {"12 true \"s\"", {"12", "true", "\"s\""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t pos = 0;
    std::vector<std::string> got;
    bool error = false;
    while (true) {
      // The call moves pos past the value it read, so pos must live outside the loop. The result
      // has three states: an error, success without a value at the end of the text, and success
      // with one.
      auto v = kavro::util::next_json_value(c.text, pos);
      if (!v) {
        error = true;
        break;
      }
      if (!*v) break;
      got.push_back(kavro::util::dump_json(**v));
    }
    EXPECT_EQ(got, c.values);
    EXPECT_EQ(error, c.ends_with_error);
  }
}

// The quick check of a text of values (for log lines) agrees with the parser on what is JSON, and
// finds a wanted key at any depth, also one written with escapes.
TEST(Json, ScanOfValuesAgreesWithTheParser) {
  using kavro::util::JsonScan;
  struct Case {
    std::string text;
    JsonScan expected;
  };
  // At 128 levels both the scan and the parser accept the text, and at 129 both refuse it. Were
  // their limits to drift apart, one of these two cases would fail.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  const Case cases[] = {
      {R"({"_requestID":"1"}{"ordn":"x","list":[1,-2.5e+3,true,false,null,{}],"e":[]})", JsonScan::Plain},
      {" {\"a\" : [ 1 , { \"b\" : \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\" } ] }\n\t1 \"x\" ", JsonScan::Plain},
      {"{\"a\":{\"b\":[{\"nonce\":1}]}}", JsonScan::KeyWanted},
      {"{\"\\u006eonce\":1}", JsonScan::KeyWanted},  // a key with escapes counts as wanted
      {"{\"x\":\"nonce\"}", JsonScan::Plain},        // a value is not a key
      {"\"王小明\"", JsonScan::Plain},
      {deep, JsonScan::Plain},
      {too_deep, JsonScan::NotJson},
      {"", JsonScan::NotJson},
      {"  \n", JsonScan::NotJson},
      {"{\"a\":1}x", JsonScan::NotJson},
      {"{\"a\":1,}", JsonScan::NotJson},
      {"[1,]", JsonScan::NotJson},
      {"{\"a\" 1}", JsonScan::NotJson},
      {"{1:2}", JsonScan::NotJson},
      {"[01]", JsonScan::NotJson},
      {"[1.]", JsonScan::NotJson},
      {"[.5]", JsonScan::NotJson},
      {"[1e]", JsonScan::NotJson},
      {"[-]", JsonScan::NotJson},
      {"[tru]", JsonScan::NotJson},
      {"[\"a\tb\"]", JsonScan::NotJson},
      {"[\"\\x\"]", JsonScan::NotJson},
      {"[\"\\u12g4\"]", JsonScan::NotJson},
      {"[\"open]", JsonScan::NotJson},
      {"[1}", JsonScan::NotJson},
      {"{\"a\":[1]]", JsonScan::NotJson},
      {"[\"\xff\"]", JsonScan::NotJson},
      {std::string("[1]\0", 4), JsonScan::NotJson},
  };
  // The scan asks this about keys, not about values. A key written with escapes is reported as
  // wanted without being matched by its plain spelling.
  auto wanted = [](std::string_view key) { return key == "nonce"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kavro::util::scan_json_values(c.text, wanted), c.expected);
    // The parser reads the same texts, value after value, to the end.
    bool parses = false;
    std::size_t pos = 0;
    // The flag ends up true only if at least one value was read and no error followed. An empty or
    // blank text leaves it false, matching NotJson, and {"a":1}x sets it and then clears it at the
    // stray x.
    for (;;) {
      auto value = kavro::util::next_json_value(c.text, pos);
      if (!value) {
        parses = false;
        break;
      }
      if (!*value) break;
      parses = true;
    }
    EXPECT_EQ(parses, c.expected != JsonScan::NotJson);
  }
}

TEST(Record, ReadsEveryKindAndReportsTheReaderMessages) {
  struct Case {
    std::string json;
    std::string error;  // empty: the read succeeds
  };
  // The integer cases sit on the edges of each type: 2147483647 is the last i32, so 2147483648 is
  // an invalid value, while -2147483648 still fits. A number of the wrong kind, such as 1.0 for an
  // i32, is an invalid type instead.
  const Case cases[] = {
      {R"({"s":"x","zzz":[1,{}],"S":5})", ""},  // unknown keys (case counts) are skipped
      {R"({})", "missing field `s`"},
      {R"({"s":1})", "invalid type: integer `1`, expected a string"},
      {R"({"s":null})", "invalid type: null, expected a string"},
      {R"({"s":"x","i":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"s":"x","i":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"s":"x","i":-2147483648,"l":-9223372036854775808,"u":18446744073709551615})", ""},
      {R"({"s":"x","i":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"s":"x","i":"1"})", R"(invalid type: string "1", expected i32)"},
      {R"({"s":"x","i":null,"n":null,"f":null})", ""},
      {R"({"s":"x","l":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"s":"x","u":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"s":"x","f":true})", "invalid type: boolean `true`, expected f64"},
      {R"({"s":"x","f":1e300,"b":false})", ""},
      {R"({"s":"x","b":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"s":"x","n":"p"})", R"(invalid type: string "p", expected struct Pair)"},
      {R"({"s":"x","n":[]})", "invalid length 0, expected struct Pair with 2 elements"},
      {R"({"s":"x","n":[1,"b",3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"s":"x","n":{"b":"y"}})", "missing field `a`"},
      {R"({"s":"x","v":{}})", "invalid type: map, expected a sequence"},
      {R"({"s":"x","v":[{"a":1,"b":"y"},{"a":1.5,"b":"y"}]})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"s":"x","txpr":[]})", "price is neither text nor an integer"},
      {R"({"s":"x","nn":null})", "invalid type: null, expected i32"},
      {R"({"s":"tab\t\"q\"","i":"中"})", R"(invalid type: string "中", expected i32)"},
      {R"({"s":"x","i":1e-7})", "invalid type: floating point `1e-7`, expected i32"},
      // Present fields are read in key order before absent ones are missed.
      {R"({"b":"no","i":"no"})", R"(invalid type: string "no", expected a boolean)"},
      {"[]", R"(invalid length 0, expected struct Kinds with 11 elements)"},
      {"7", "invalid type: integer `7`, expected struct Kinds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = kavro::util::read_record<Kinds>(parse(c.json));
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      // This has to be an ASSERT: error() on a result that holds a value is undefined behaviour.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(Record, ReadValuesLandInTheirMembers) {
  // Mixes the two forms in one text: n comes as an array, filling a with 3 and b with "p", while
  // the element of v comes as an object. An integer 12 is accepted for the double, and l is left
  // out to show that it stays empty.
  auto r = kavro::util::read_record<Kinds>(parse(
      R"({"s":"x","i":-5,"u":18446744073709551615,"f":12,"b":true,"n":[3,"p"],"v":[{"a":1,"b":"q"}],"j":{"k":[1]},"txpr":460})"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->s, "x");
  EXPECT_EQ(r->i, -5);
  EXPECT_EQ(r->l, std::nullopt);
  EXPECT_EQ(r->u, 18446744073709551615ull);
  EXPECT_EQ(r->f, 12.0);
  EXPECT_EQ(r->b, true);
  ASSERT_TRUE(r->n.has_value());
  EXPECT_EQ(r->n->a, 3);
  EXPECT_EQ(r->n->b, "p");
  ASSERT_EQ(r->v.size(), 1u);
  EXPECT_EQ(r->v[0].b, "q");
  EXPECT_EQ(kavro::util::dump_json(r->j), R"({"k":[1]})");
  EXPECT_EQ(r->price, "460");
}

TEST(Record, PositionalForm) {
  using test_records::Single;
  using test_records::Tail;
  struct Case {
    std::string json;
    std::string error;
  };
  // Three elements are the full form and two the shortest allowed. With one, middle has no place
  // and the length is reported against the full three; with four, the surplus is refused.
  const Case cases[] = {
      {R"(["h", null, 3])", ""},
      {R"(["h", "m"])", ""},  // only the trailing field may be left off
      {R"(["h"])", "invalid length 1, expected struct Tail with 3 elements"},
      {R"(["h", null, 3, 4])", "invalid length 4, expected fewer elements in array"},
      {R"([1, null, 3])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = kavro::util::read_record<Tail>(parse(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  auto full = kavro::util::read_record<Tail>(parse(R"(["h", "m", 3])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->middle, "m");
  EXPECT_EQ(full->last, 3);

  EXPECT_EQ(kavro::util::read_record<Single>(parse("[]")).error().message,
            "invalid length 0, expected struct Wrapper with 1 element");
  // The outer array is the record itself in its array form, and the inner one is the list that
  // fills items.
  auto one = kavro::util::read_record<Single>(parse(R"([[{"a":1,"b":"x"}]])"));
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->items);
  EXPECT_EQ(one->items->size(), 1u);
}

// "a/b" of a record read from a text, or the reading error.
template <typename T>
std::string read_outcome(std::string_view text) {
  // Reads from the text in one step. Any record with a number a and a text b fits, so the strict
  // and the lenient pair can share the same comparisons.
  auto r = kavro::util::parse_and_read_record<T>(text);
  if (!r) return r.error().message;
  return std::to_string(r->a) + "/" + r->b;
}

TEST(Record, RepeatedKeysFailOnlyForRecordsThatRefuseThem) {
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // Only keys in the record's own table count. The repeated "zz" is unknown to it, and the
  // repeated "a" inside "o" belongs to another object, so both texts read as 1/x.
  const Case cases[] = {
      {"refused key of the table", read_outcome<test_records::StrictPair>(R"({"a":1,"b":"x","a":2})"),
       "duplicate field `a`"},
      {"repeated key outside the table",
       read_outcome<test_records::StrictPair>(R"({"a":1,"b":"x","zz":1,"zz":2})"), "1/x"},
      {"record that lets the last win", read_outcome<Pair>(R"({"a":1,"b":"x","b":"y"})"), "1/y"},
      {"repeated key in another object",
       read_outcome<test_records::StrictPair>(R"({"a":1,"b":"x","o":{"a":1,"a":2}})"), "1/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
  // A refusing record nested in one that lets the last win.
  auto nested = kavro::util::parse_and_read_record<test_records::StrictList>(
      R"({"XBFTXSTTS":[{"a":1,"b":"x","b":"y"}]})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "duplicate field `b`");
}

TEST(Json, RepeatedKeysAreMarkedInTheValueItself) {
  // The second "o" replaces the first, so "o" is marked as repeated in the outer object, while the
  // surviving {"a":3} has no mark for "a". The object inside "p" carries its own mark for "b".
  auto parsed = kavro::util::parse_json(R"({"o":{"a":1,"a":2},"o":{"a":3},"p":[{"b":1,"b":2}]})");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(kavro::util::repeats_key(*parsed, "o"));
  EXPECT_FALSE(kavro::util::repeats_key(*parsed, "p"));
  // A replaced value takes its own marks with it.
  EXPECT_FALSE(kavro::util::repeats_key((*parsed)["o"], "a"));
  EXPECT_TRUE(kavro::util::repeats_key((*parsed)["p"][0], "b"));
  // The mark travels with copies and moves (replies cross threads as values), and stays out of
  // the written text.
  Json copy = (*parsed)["p"][0];
  Json moved = std::move(copy);
  EXPECT_TRUE(kavro::util::repeats_key(moved, "b"));
  EXPECT_EQ(kavro::util::dump_json(*parsed), R"({"o":{"a":3},"p":[{"b":2}]})");
  // No text can name the mark: the nearest key in valid JSON is another key, and raw bytes that
  // are not UTF-8 do not parse (the error text itself stays UTF-8).
  auto lookalike = kavro::util::parse_json("{\"\\u00ffrepeated\":[\"a\"],\"a\":1}");
  ASSERT_TRUE(lookalike);
  EXPECT_FALSE(kavro::util::repeats_key(*lookalike, "a"));
  auto raw = kavro::util::parse_json("{\"\xFFrepeated\":[\"a\"],\"a\":1}");
  ASSERT_FALSE(raw);
  EXPECT_TRUE(kavro::util::is_valid_utf8(raw.error().message)) << raw.error().message;
}

TEST(Record, WritesKeysInByteOrderAndLeavesOutAbsentValues) {
  // The empty addr, the absent nonce and the absent asyn are all left out, by the custom writer in
  // the first case and by the empty optional in the other two.
  test_records::Request req{"A123", "", std::nullopt, 1, {"1", std::nullopt}};
  EXPECT_EQ(kavro::util::dump_json(kavro::util::write_record(req)),
            R"({"_json":1,"domn":"1","ptid":"A123"})");
  req.addr = "10.0.0.1";
  req.nonce = "n-1";
  req.common.asyn = 0;
  EXPECT_EQ(kavro::util::dump_json(kavro::util::write_record(req)),
            R"({"_addr":"10.0.0.1","_asyn":0,"_json":1,"domn":"1","nonce":"n-1","ptid":"A123"})");
  // Writing then reading gives the record back.
  Kinds k;
  k.s = "x";
  k.i = -3;
  k.n = Pair{1, "p"};
  k.v = {Pair{2, "q"}};
  k.price = "10";
  auto back = kavro::util::read_record<Kinds>(kavro::util::write_record(k));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->i, -3);
  EXPECT_EQ(back->n->b, "p");
  EXPECT_EQ(back->v[0].a, 2);
}

TEST(Record, FieldVisitorSeesTheTable) {
  std::vector<std::string> names, keys;
  // The index is passed as a type whose value is known at compile time, so the visitor can look up
  // the same entry with field_at in a constant expression. Fields come in table order, and the
  // flattened common counts as one field with an empty key; its inner fields are not visited.
  kavro::util::for_each_field<test_records::Request>([&](const auto& f, auto index) {
    constexpr auto& same = kavro::util::field_at<test_records::Request, decltype(index)::value>();
    static_assert(same.name.size() > 0);
    names.emplace_back(f.name);
    keys.emplace_back(f.key);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"user", "addr", "nonce", "is_json", "common"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"ptid", "_addr", "nonce", "_json", ""}));
}

}  // namespace
