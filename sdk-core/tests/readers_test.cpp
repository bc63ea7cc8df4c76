// The reply field readers on JSON values, and the enumerations as field kinds of a record:
// read from a reply, written into a request, shown in a text form.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/models/enum_codec.h"
#include "kavro/models/readers.h"
#include "logging/log.h"
#include "util/json.h"
#include "util/record.h"
#include "util/text.h"
#include "util/text_form.h"

namespace {

using namespace kavro;
using namespace kavro::models;
using kavro::log::ScopedCapture;
using util::Json;

// Every reader's outcome as one comparable text: a member name, a quoted text, a number,
// "None" for the absent value, or "error: <message>".
std::string render(std::string_view v) {
  // The quotes keep an empty text apart from an absent value: a reader giving "" shows as two
  // quote characters, an empty optional as None.
  return util::quoted_text(v);
}
// A double keeps its decimal part in this form, so 7 read as f64 shows as 7.0 and cannot pass for
// the integer result 7.
std::string render(double v) {
  return util::float_text(v);
}
// The two integer overloads stand side by side because a 32-bit value would otherwise convert
// equally well to double and to the 64-bit type, and the call would be ambiguous.
std::string render(std::int64_t v) {
  return std::to_string(v);
}
std::string render(std::int32_t v) {
  return std::to_string(v);
}
// The constraint matters: an unconstrained template would be an exact match for std::string and
// win over the std::string_view overload, which needs a conversion.
template <TabledEnum E>
std::string render(E v) {
  return std::string(member_name(v));
}
// Unwraps one level and hands the value back to the overload set, so optional numbers, texts and
// enumerations need no overloads of their own.
template <typename T>
std::string render(const std::optional<T>& v) {
  return v ? render(*v) : "None";
}
// Has to come after the overload for std::optional: for a type such as std::optional<double>,
// argument-dependent lookup does not search this namespace, so only overloads declared above are
// found. A Read of an optional goes through here, then the optional overload, then the scalar one,
// giving "error: ...", "None" or the value.
template <typename T>
std::string render(const Read<T>& r) {
  return r ? render(*r) : "error: " + r.error().message;
}

// Maps the name used in a test row to a function from JSON to rendered text. The readers return
// different types, so each lambda renders its own result and the table can hold them under one
// signature. A key that is a type name goes through read_value for that type; the other keys name
// the function they call.
const std::map<std::string_view, std::function<std::string(const Json&)>>& readers() {
  // Built on the first call and kept until the program ends, so the returned reference and the
  // iterators taken from it stay valid. The keys are views of string literals and own nothing.
  static const std::map<std::string_view, std::function<std::string(const Json&)>> table = {
      {"BSAction", [](const Json& j) { return render(kavro::util::read_value<BSAction>(j)); }},
      {"std::optional<BSAction>",
       [](const Json& j) { return render(kavro::util::read_value<std::optional<BSAction>>(j)); }},
      {"std::optional<TimeInForce>",
       [](const Json& j) { return render(kavro::util::read_value<std::optional<TimeInForce>>(j)); }},
      {"OrderType", [](const Json& j) { return render(kavro::util::read_value<OrderType>(j)); }},
      {"std::optional<OrderType>",
       [](const Json& j) { return render(kavro::util::read_value<std::optional<OrderType>>(j)); }},
      {"FutOptOrderType", [](const Json& j) { return render(kavro::util::read_value<FutOptOrderType>(j)); }},
      {"std::optional<FutOptOrderType>",
       [](const Json& j) { return render(kavro::util::read_value<std::optional<FutOptOrderType>>(j)); }},
      {"std::optional<PriceType>",
       [](const Json& j) { return render(kavro::util::read_value<std::optional<PriceType>>(j)); }},
      {"std::optional<FutOptPriceType>",
       [](const Json& j) { return render(kavro::util::read_value<std::optional<FutOptPriceType>>(j)); }},
      {"std::optional<CallPut>",
       [](const Json& j) { return render(kavro::util::read_value<std::optional<CallPut>>(j)); }},
      {"parse_call_put_strict", [](const Json& j) { return render(parse_call_put_strict(j)); }},
      {"deserialize_market", [](const Json& j) { return render(deserialize_market(j)); }},
      {"number_to_string", [](const Json& j) { return render(number_to_string(j)); }},
      {"number_or_null_to_string", [](const Json& j) { return render(number_or_null_to_string(j)); }},
      {"optional_integer_to_string", [](const Json& j) { return render(optional_integer_to_string(j)); }},
      {"optional_number_to_f64", [](const Json& j) { return render(optional_number_to_f64(j)); }},
      {"optional_tenths_to_f64", [](const Json& j) { return render(optional_tenths_to_f64(j)); }},
      {"optional_i32", [](const Json& j) { return render(optional_i32(j)); }},
      {"optional_i64", [](const Json& j) { return render(optional_i64(j)); }},
      {"optional_string", [](const Json& j) { return render(optional_string(j)); }},
  };
  return table;
}

// One row of a table test. The members are views, so a row has to be filled from string literals
// or other text that outlives the run.
struct Case {
  std::string_view reader;
  std::string_view json;
  std::string_view want;
  std::string_view log = {};  // the one info line expected, if any
};

// Runs each row through parsing, lookup and reading, then compares the rendered text and the log.
// A mismatch in the result lets the later rows run, while a failed ASSERT leaves this function and
// skips the rest of the list.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The rows share the same assertion lines, so the trace is what tells which reader and input
    // failed.
    SCOPED_TRACE(std::string(c.reader) + "(" + std::string(c.json) + ")");
    auto json = util::parse_json(c.json);
    // Checked before the dereference further down; a row whose JSON does not parse is a mistake in
    // the row and not a reader outcome.
    ASSERT_TRUE(json.has_value());
    auto reader = readers().find(c.reader);
    // Stops on a reader name that is not in the table, since the end iterator must not be
    // dereferenced.
    ASSERT_NE(reader, readers().end());
    // A new capture in each round keeps the lines of one row from being counted against the next.
    // It has to exist before the reader is called.
    ScopedCapture capture;
    EXPECT_EQ(reader->second(*json), c.want);
    const auto lines = capture.sink().lines();
    // An empty text demands silence and does not mean "not checked": a row whose reader logs fails
    // unless it states the line.
    if (c.log.empty()) {
      // The streamed part is evaluated only when the expectation fails, which means there is at
      // least one line, so front() is never called on an empty list.
      EXPECT_TRUE(lines.empty()) << lines.front().message;
    } else {
      // The count is asserted first because the lines below index element 0.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, kavro::log::Level::Info);
      EXPECT_EQ(lines[0].target, "sdk_core::kavro::models::utils");
      EXPECT_EQ(lines[0].message, c.log);
    }
  }
}

// The kind of the JSON value is judged before the code: 1.0 is refused although it is integral,
// and so is "1". The limit is the 64-bit range: 9223372036854775807 is still read, as an unknown
// code, and one more is an error. A bare enumeration refuses null, an optional one gives None. A
// code without a member of its own gives UnSupported or UnDefined with one info line, and which of
// the two depends on the enumeration: 15 is RangeMarket for FutOptPriceType but UnSupported for
// PriceType.
TEST(ReplyCodeReaders, CodesFallbacksAndMalformedValues) {
  // The strict call/put reader departs from the plain one in two places. Code 0 gives UnSupported
  // without a log line, where the plain reader gives UnDefined and logs. Code 3 is an error
  // instead of UnDefined, yet the info line of the plain fallback still appears, so those rows
  // state both.
  run_cases({
      {"BSAction", "1", "Buy"},
      {"BSAction", "101", "UnSupported", "101, parse BSAction UnSupported Enum"},
      {"BSAction", "-1", "UnDefined", "-1, parse BSAction Undefined Enum"},
      {"BSAction", "1.0", "error: invalid type: floating point `1.0`, expected i64"},
      {"BSAction", "\"1\"", "error: invalid type: string \"1\", expected i64"},
      {"BSAction", "null", "error: invalid type: null, expected i64"},
      {"BSAction", "true", "error: invalid type: boolean `true`, expected i64"},
      {"BSAction", "[1]", "error: invalid type: sequence, expected i64"},
      {"BSAction", "9223372036854775807", "UnDefined", "9223372036854775807, parse BSAction Undefined Enum"},
      {"BSAction", "-9223372036854775808", "UnDefined",
       "-9223372036854775808, parse BSAction Undefined Enum"},
      {"BSAction", "9223372036854775808",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {"std::optional<BSAction>", "null", "None"},
      {"std::optional<BSAction>", "2", "Sell"},
      {"std::optional<BSAction>", "12", "UnSupported", "12, parse BSAction UnSupported Enum"},
      {"std::optional<TimeInForce>", "20", "IOC"},
      {"std::optional<TimeInForce>", "100", "UnSupported", "100, parse TimeInForce UnSupported Enum"},
      {"std::optional<TimeInForce>", "30", "UnDefined", "30, parse TimeInForce Undefined Enum"},
      {"std::optional<TimeInForce>", "null", "None"},
      {"OrderType", "6", "SBL"},
      {"OrderType", "null", "error: invalid type: null, expected i64"},
      {"std::optional<OrderType>", "14", "UnSupported", "14, parse OrderType UnSupported Enum"},
      {"FutOptOrderType", "2", "Auto"},
      {"FutOptOrderType", "6", "UnDefined", "6, parse FutOptOrderType Undefined Enum"},
      {"FutOptOrderType", "null", "error: invalid type: null, expected i64"},
      {"std::optional<FutOptOrderType>", "null", "None"},
      {"std::optional<FutOptOrderType>", "3", "UnSupported", "3, parse FutOptOrderType UnSupported Enum"},
      {"std::optional<PriceType>", "15", "UnSupported", "15, parse PriceType UnSupported Enum"},
      {"std::optional<PriceType>", "null", "None"},
      {"std::optional<FutOptPriceType>", "15", "RangeMarket"},
      {"std::optional<FutOptPriceType>", "1", "UnSupported", "1, parse FutOptPriceType UnSupported Enum"},
      {"std::optional<CallPut>", "0", "UnDefined", "0, parse CallPut Undefined Enum"},
      {"std::optional<CallPut>", "null", "None"},
      {"parse_call_put_strict", "0", "UnSupported"},
      {"parse_call_put_strict", "2", "Put"},
      {"parse_call_put_strict", "null", "None"},
      {"parse_call_put_strict", "3", "error: 3 parse CallPut to Enum error",
       "3, parse CallPut Undefined Enum"},
      {"parse_call_put_strict", "-1", "error: -1 parse CallPut to Enum error",
       "-1, parse CallPut Undefined Enum"},
      {"parse_call_put_strict", "\"1\"", "error: invalid type: string \"1\", expected i64"},
  });
}

// A market comes as a text or as an object whose only key is the name and whose value is null.
// Names match exactly, so "taiex" is not TAIEX, and an unknown name gives Unsupported in either
// form without a log line. No key, two keys or a value other than null is an error.
TEST(ReplyCodeReaders, MarketFromTextOrSingleKeyObject) {
  run_cases({
      {"deserialize_market", "\"TAISDAQ\"", "Taisdaq"},
      {"deserialize_market", "\"TAIMEX\"", "Unsupported"},
      {"deserialize_market", "\"taiex\"", "Unsupported"},
      {"deserialize_market", "{\"TAIEMG\":null}", "Taiemg"},
      {"deserialize_market", "{\"OTHER\":null}", "Unsupported"},
      {"deserialize_market", "1", "error: invalid type: integer `1`, expected string or map"},
      {"deserialize_market", "null", "error: invalid type: null, expected string or map"},
      {"deserialize_market", "{}", "error: invalid value: map, expected map with a single key"},
      {"deserialize_market", "{\"TAIEX\":null,\"TAIEMG\":null}",
       "error: invalid value: map, expected map with a single key"},
      {"deserialize_market", "{\"TAIEX\":1}", "error: invalid type: integer `1`, expected unit variant"},
  });
}

// Some coercions lose digits, and the rows fix where. number_to_string goes through a double and
// prints it without an exponent: 18446744073709551615 becomes 18446744073709552000.
// optional_integer_to_string first demands an integer within 64 bits, then shows the same
// rounding: 9007199254740993, which is 2^53 + 1, becomes 9007199254740992. Tenths are divided by
// ten, so 125 gives 12.5. On null, number_or_null_to_string gives an empty text, while the
// optional readers give None.
TEST(ValueCoercions, NumbersTextsAndRanges) {
  run_cases({
      {"number_to_string", "100", "\"100\""},
      {"number_to_string", "100.0", "\"100\""},
      {"number_to_string", "12.5", "\"12.5\""},
      {"number_to_string", "-3", "\"-3\""},
      {"number_to_string", "0.1", "\"0.1\""},
      {"number_to_string", "1e21", "\"1000000000000000000000\""},
      {"number_to_string", "1.5e-7", "\"0.00000015\""},
      {"number_to_string", "18446744073709551615", "\"18446744073709552000\""},
      {"number_to_string", "null", "error: invalid type: null, expected f64"},
      {"number_to_string", "\"12\"", "error: invalid type: string \"12\", expected f64"},
      {"number_to_string", "true", "error: invalid type: boolean `true`, expected f64"},
      {"number_or_null_to_string", "null", "\"\""},
      {"number_or_null_to_string", "6460", "\"6460\""},
      {"number_or_null_to_string", "{}", "error: invalid type: map, expected f64"},
      {"optional_integer_to_string", "42", "\"42\""},
      {"optional_integer_to_string", "-7", "\"-7\""},
      {"optional_integer_to_string", "9007199254740993", "\"9007199254740992\""},
      {"optional_integer_to_string", "null", "None"},
      {"optional_integer_to_string", "2.5", "error: invalid type: floating point `2.5`, expected i64"},
      {"optional_integer_to_string", "9223372036854775808",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {"optional_number_to_f64", "7", "7.0"},
      {"optional_number_to_f64", "-0.25", "-0.25"},
      {"optional_number_to_f64", "null", "None"},
      {"optional_number_to_f64", "\"7\"", "error: invalid type: string \"7\", expected f64"},
      {"optional_tenths_to_f64", "125", "12.5"},
      {"optional_tenths_to_f64", "-5", "-0.5"},
      {"optional_tenths_to_f64", "175.0", "17.5"},
      {"optional_tenths_to_f64", "null", "None"},
      {"optional_tenths_to_f64", "[]", "error: invalid type: sequence, expected f64"},
      {"optional_i32", "-2147483648", "-2147483648"},
      {"optional_i32", "2147483647", "2147483647"},
      {"optional_i32", "2147483648", "error: invalid value: integer `2147483648`, expected i32"},
      {"optional_i32", "-2147483649", "error: invalid value: integer `-2147483649`, expected i32"},
      {"optional_i32", "1.5", "error: invalid type: floating point `1.5`, expected i32"},
      {"optional_i32", "null", "None"},
      {"optional_i64", "-9223372036854775808", "-9223372036854775808"},
      {"optional_i64", "9223372036854775808",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {"optional_i64", "null", "None"},
      {"optional_string", "\"\"", "\"\""},
      {"optional_string", "\"台積電\"", "\"台積電\""},
      {"optional_string", "null", "None"},
      {"optional_string", "5", "error: invalid type: integer `5`, expected a string"},
  });
}

// A reply record and a request record built only from field tables, the way the order and query
// records of the SDK are.
struct ReplyRow {
  // Not optional, so a reply with null under its key fails as a whole; the initial value is no
  // fallback for that.
  BSAction buy_sell = BSAction::UnDefined;
  std::optional<PriceType> price_type;
  std::optional<CallPut> call_put;
  std::optional<Market> market;
  // Held as text although the reply carries a number; the reader set in the field table converts
  // 6460.0 to "6460".
  std::string branch_no;
  // Holds the value after scaling: the reply states tenths, so 125 arrives here as 12.5.
  std::optional<double> price;
};

// The three optional members differ in what absence does to the request: buy_sell is written as
// null, call_put is left out, and trigger is not written even when it has a value.
struct RequestRow {
  Oxtp oxtp = Oxtp::NewOrder;
  MarketType market_type = MarketType::Common;
  std::optional<BSAction> buy_sell;
  std::optional<CallPut> call_put;
  std::optional<TriggerContent> trigger;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses the template's own, which the
// unnamed namespace does not, so that one is closed above and opened again below. It also has to
// precede the first use of the record. The text given here is the name that single_line prints.
template <>
inline constexpr auto kavro::util::kRecord<ReplyRow> = kavro::util::RecordInfo{"ReplyRow"};
// Each entry ties a reply key to the name shown in text form and to a member; the order of the
// entries is the order of the text form. kOptional lets the key be missing, also where read_with
// sets a reader. read_with replaces the reading that the member's type would get: without it, 0
// under "capu" would give UnDefined and log, instead of a silent UnSupported.
template <>
inline constexpr auto kavro::util::kFields<ReplyRow> = kavro::util::FieldList{
    kavro::util::field("losh", "buy_sell", &ReplyRow::buy_sell),
    kavro::util::field("txpt", "price_type", &ReplyRow::price_type, kavro::util::kOptional),
    kavro::util::field("capu", "call_put", &ReplyRow::call_put, kavro::util::kOptional)
        .read_with(&kavro::models::parse_call_put_strict),
    kavro::util::field("mark", "market", &ReplyRow::market, kavro::util::kOptional),
    kavro::util::field("comp", "branch_no", &ReplyRow::branch_no).read_with(&kavro::models::number_to_string),
    kavro::util::field("txpr", "price", &ReplyRow::price, kavro::util::kOptional)
        .read_with(&kavro::models::optional_tenths_to_f64),
};

template <>
inline constexpr auto kavro::util::kRecord<RequestRow> = kavro::util::RecordInfo{"RequestRow"};
// The order here sets the text form but not the JSON, whose keys come out sorted: _oxtp, capu,
// lino, losh. write_with changes what an empty buy_sell gives, from no key to a null. attr has no
// key, so trigger appears in the text form alone.
template <>
inline constexpr auto kavro::util::kFields<RequestRow> = kavro::util::FieldList{
    kavro::util::field("_oxtp", "oxtp", &RequestRow::oxtp),
    kavro::util::field("lino", "market_type", &RequestRow::market_type),
    kavro::util::field("losh", "buy_sell", &RequestRow::buy_sell, kavro::util::kOptional)
        .write_with(&kavro::write_code_or_null<kavro::BSAction>),
    kavro::util::field("capu", "call_put", &RequestRow::call_put, kavro::util::kOptional),
    kavro::util::attr("trigger", &RequestRow::trigger),
};

namespace {

// One reply exercises default and replaced readers together: 102 falls back to UnSupported, 0
// takes the strict call/put path, 6460.0 becomes text, 125 is scaled to 12.5, and the unknown key
// "extra" is passed over.
TEST(EnumFields, ReadThroughTheRecordReader) {
  ScopedCapture capture;
  auto row = util::parse_and_read_record<ReplyRow>(
      R"({"losh":102,"txpt":null,"capu":0,"mark":"TAIEX","comp":6460.0,"txpr":125,"extra":"x"})");
  ASSERT_TRUE(row.has_value()) << row.error().message;
  EXPECT_EQ(row->buy_sell, BSAction::UnSupported);
  EXPECT_EQ(row->price_type, std::nullopt);
  EXPECT_EQ(row->call_put, CallPut::UnSupported);
  EXPECT_EQ(row->market, Market::Taiex);
  EXPECT_EQ(row->branch_no, "6460");
  EXPECT_EQ(row->price, 12.5);
  // Looks only for the presence of this line; the exact number of lines per reader is checked by
  // run_cases.
  EXPECT_TRUE(
      capture.sink().contains("102, parse BSAction UnSupported Enum", "sdk_core::kavro::models::utils"));
  // Shows the text form's rules: an optional is None or Some(...), an enumeration is its bare
  // member name and a text is quoted.
  EXPECT_EQ(
      util::single_line(*row),
      "ReplyRow { buy_sell: UnSupported, price_type: None, call_put: Some(UnSupported), market: Some(Taiex), "
      "branch_no: \"6460\", price: Some(12.5) }");

  // A field reader's failure fails the whole record with its message.
  struct Bad {
    std::string_view json;
    std::string_view error;
  };
  // A missing required key is reported by its reply key, comp, not by the member name branch_no.
  // The other messages are the reader's own and do not say which field failed.
  for (const Bad& bad : std::vector<Bad>{
           {R"({"losh":1,"comp":1,"capu":7})", "7 parse CallPut to Enum error"},
           {R"({"losh":"1","comp":1})", "invalid type: string \"1\", expected i64"},
           {R"({"losh":1,"comp":1,"mark":1})", "invalid type: integer `1`, expected string or map"},
           {R"({"losh":1})", "missing field `comp`"},
           {R"({"losh":null,"comp":1})", "invalid type: null, expected i64"},
       }) {
    SCOPED_TRACE(bad.json);
    auto failed = util::parse_and_read_record<ReplyRow>(bad.json);
    ASSERT_FALSE(failed.has_value());
    // Compared whole, so a field name or position added to the message would fail here.
    EXPECT_EQ(failed.error().message, bad.error);
  }
}

// Codes go out as quoted text, while the reply readers take numbers and refuse "1", so a written
// request is not valid input for a reply record with the same keys.
TEST(EnumFields, WrittenAsRequestCodes) {
  RequestRow request;
  request.oxtp = Oxtp::BatchOrderDetail;
  request.market_type = MarketType::IntradayOdd;
  request.trigger = TriggerContent::AskPrice;
  // Absent: "losh" is written as null by its writer, "capu" left out by the default.
  EXPECT_EQ(util::dump_json(util::write_record(request)), R"({"_oxtp":"100","lino":"20","losh":null})");

  request.buy_sell = BSAction::Sell;
  request.call_put = CallPut::UnDefined;
  // With both optionals set, "capu" appears and "losh" changes from null to "2". The code written
  // for CallPut::UnDefined is its name, not a number.
  EXPECT_EQ(util::dump_json(util::write_record(request)),
            R"({"_oxtp":"100","capu":"UnDefined","lino":"20","losh":"2"})");
  // trigger shows here although the JSON above has no trace of it.
  EXPECT_EQ(util::single_line(request),
            "RequestRow { oxtp: BatchOrderDetail, market_type: IntradayOdd, buy_sell: Some(Sell), "
            "call_put: Some(UnDefined), trigger: Some(AskPrice) }");
  // Written straight as JSON text, a member is its quoted code.
  EXPECT_EQ(util::dump_json(util::write_value(OrderType::DayTrade)), "\"10\"");
}

// The checks run at compile time, so a codec gained or lost breaks the build of this file and not
// a test run. The negative ones count as much: a new codec would let a type be read or written
// where it could not be before.
TEST(EnumFields, CodecsOnlyWhereTheGatewayHasCodes) {
  static_assert(util::CodecReadable<BSAction> && util::CodecReadable<Market> && util::CodecReadable<CallPut>);
  static_assert(!util::CodecReadable<MarketType> && !util::CodecReadable<Oxtp> &&
                !util::CodecReadable<StockType>);
  static_assert(!util::CodecReadable<TriggerContent>);
  static_assert(util::CodecWritable<Oxtp> && util::CodecWritable<FutOptMarketType>);
  // Market can be read but not written; StockType can be neither, though the last assertion shows
  // that it still has names for the text form.
  static_assert(!util::CodecWritable<Market> && !util::CodecWritable<StockType> &&
                !util::CodecWritable<Direction>);
  static_assert(util::CodecNamed<Direction> && util::CodecNamed<StockType> && util::CodecNamed<Market>);
}

// Three outcomes have to stay apart: null is a successful reading of no record, an object is a
// record, and an object lacking a required key is an error. Leading blanks are skipped.
TEST(ReplyCodeReaders, NullableRecordFromText) {
  // Hides the Case of the enclosing namespace within this test; the rows here need no reader name.
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  for (const Case& c : std::vector<Case>{
           {"   null", "None"},
           {" {\"losh\":1,\"comp\":2}",
            "ReplyRow { buy_sell: Buy, price_type: None, call_put: None, market: None, "
            "branch_no: \"2\", price: None }"},
           {"{\"losh\":1}", "error: missing field `comp`"},
       }) {
    SCOPED_TRACE(c.text);
    // Passed by reference as the reading position, so it starts again at 0 for each text.
    std::size_t pos = 0;
    auto read = optional_record_from_text<ReplyRow>(c.text, pos);
    // The result has two layers, so the error is tested before the inner optional is looked at;
    // both have to hold a value before the double dereference.
    const std::string got = !read    ? "error: " + read.error().message
                            : !*read ? "None"
                                     : util::single_line(**read);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
