/*
 * Pins the exact text that kavro::util prints for floats, quoted strings and whole records. The
 * structs in text_records carry only data; the kRecord and kFields specialisations give their
 * shown name, field order and print styles, and Codec names the enum's values. The tests fill
 * these structs and compare single_line, multi_line and one_line with literal strings, so a
 * changed space, comma or quote fails. The specialisations must come before the tests, because a
 * template may not be specialised after a use has already instantiated it.
 */
#include "util/text_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace text_records {

// Printed by the name from Codec<Side>, never in quotes: Buy in a bare record, Some(Sell) in a
// wrapped one.
enum class Side { Buy, Sell };

// Tests fill this and the other structs by position, as in {"1", "2330", 1000}, so reordering the
// members changes what those initialisers mean.
struct ReserveStockRecord {
  std::string seq_no;
  std::string stock_no;
  std::int64_t reserved_share = 0;
};

// Has a required text beside two optionals, so one record shows both a plain value and the
// Some(...) or None wrapping.
struct PriceChange {
  std::string order_no;
  std::optional<std::string> new_price;
  std::optional<Side> side;
};

// The element type of Result::details, used to check how records nest inside a list.
struct Detail {
  std::optional<std::int32_t> status;
  std::string modified_time;
};

// price and filled_avg are both doubles, but only price is optional. With 10.0 in each, the text
// reads "price: 10, filled_avg: 10.0".
struct Result {
  std::string date;
  std::optional<std::string> order_no;
  std::optional<double> price;
  double filled_avg = 0;
  std::optional<Side> buy_sell;
  bool is_pre_order = false;
  std::optional<std::vector<Detail>> details;
};

struct Empty {};

// Nests one record behind an optional and another directly, which shows that only the optional one
// gains a Some(...) layer.
struct Command {
  std::optional<ReserveStockRecord> account;
  Empty data;
  std::int32_t is_json = 1;
};

// Holds a required secret and an optional one, since an absent secret prints differently from a
// masked one.
struct Login {
  std::string personal_id;
  std::string password;
  std::optional<std::string> nonce;
  std::optional<std::string> api_key;
};

struct Split {
  std::int64_t interval = 0;
  std::optional<std::int64_t> total_quantity;
  std::optional<std::string> end_time;
};

struct Tpsl {
  std::optional<ReserveStockRecord> tp;
  std::optional<bool> intraday;
  std::vector<Side> sides;
};

// Tests put the same number in both members, so a difference in the text can come only from the
// optional.
struct Floats {
  double value = 0;
  std::optional<double> bare;
};

}  // namespace text_records

namespace kavro::util {
using namespace text_records;

// The conditional covers just the two enumerators. A third would print as "Sell" until it gets its
// own branch.
template <>
struct Codec<Side> {
  static std::string_view name(Side s) { return s == Side::Buy ? "Buy" : "Sell"; }
};

template <>
inline constexpr auto kRecord<ReserveStockRecord> = RecordInfo{"ReserveStockRecord"};
// field() takes two names, and the text shows the second: "seq_no" appears in the expected
// strings, "seqn" does not. attr() takes a single name, which is the one shown.
template <>
inline constexpr auto kFields<ReserveStockRecord> = FieldList{
    field("seqn", "seq_no", &ReserveStockRecord::seq_no),
    field("symb", "stock_no", &ReserveStockRecord::stock_no),
    field("shar", "reserved_share", &ReserveStockRecord::reserved_share),
};

// The shown name comes from here and not from the C++ type, so PriceChange prints as ModifyPrice.
// With no OptionalStyle given, optionals are wrapped: Some("10.5") or None.
template <>
inline constexpr auto kRecord<PriceChange> = RecordInfo{"ModifyPrice"};
template <>
inline constexpr auto kFields<PriceChange> = FieldList{
    attr("order_no", &PriceChange::order_no),
    attr("new_price", &PriceChange::new_price),
    attr("side", &PriceChange::side),
};

// Bare drops the wrapping from optionals, so a status of 4 prints as "4" and not "Some(4)"; an
// unset one is still None.
template <>
inline constexpr auto kRecord<Detail> = RecordInfo{"OrderDetail", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<Detail> = FieldList{
    attr("status", &Detail::status),
    attr("modified_time", &Detail::modified_time),
};

template <>
inline constexpr auto kRecord<Result> = RecordInfo{"OrderResult", OptionalStyle::Bare};
// MultiLine on details keeps a filled list broken over lines even when the rest of the record is
// on one line. An empty list stays "[]".
template <>
inline constexpr auto kFields<Result> = FieldList{
    attr("date", &Result::date),
    attr("order_no", &Result::order_no),
    attr("price", &Result::price),
    attr("filled_avg", &Result::filled_avg),
    attr("buy_sell", &Result::buy_sell),
    attr("is_pre_order", &Result::is_pre_order),
    attr("details", &Result::details).printed(Print::MultiLine),
};

template <>
inline constexpr auto kRecord<Empty> = RecordInfo{"RecoverEvent"};
template <>
inline constexpr auto kFields<Empty> = FieldList{};

template <>
inline constexpr auto kRecord<Command> = RecordInfo{"Command"};
template <>
inline constexpr auto kFields<Command> = FieldList{
    attr("account", &Command::account),
    attr("data", &Command::data),
    attr("is_json", &Command::is_json),
};

template <>
inline constexpr auto kRecord<Login> = RecordInfo{"AuthenticatePhase1"};
// secret() replaces a present value with *** and no quotes or Some(...). An unset optional secret
// still prints None, so the text tells whether a key was set but not what it is.
template <>
inline constexpr auto kFields<Login> = FieldList{
    field("ptid", "personal_id", &Login::personal_id),
    field("auin", "password", &Login::password).secret(),
    field("nonce", "nonce", &Login::nonce, kOptional),
    field("auak", "api_key", &Login::api_key, kOptional).secret(),
};

template <>
inline constexpr auto kRecord<Split> = RecordInfo{"SplitDescription", OptionalStyle::Bare};
// Wrapped overrides the record's Bare style field by field: total_quantity prints as Some(5000),
// spread over lines in the multi-line form, while an unset end_time is None.
template <>
inline constexpr auto kFields<Split> = FieldList{
    attr("interval", &Split::interval),
    attr("total_quantity", &Split::total_quantity).printed(Print::Wrapped),
    attr("end_time", &Split::end_time).printed(Print::Wrapped),
};

template <>
inline constexpr auto kRecord<Tpsl> = RecordInfo{"TPSLWrapper", OptionalStyle::Bare};
// OneLine keeps tp on a single line inside a multi-line record, and PyBool prints True where a
// plain bool prints in lower case. sides has no override and follows the layout around it.
template <>
inline constexpr auto kFields<Tpsl> = FieldList{
    attr("tp", &Tpsl::tp).printed(Print::OneLine),
    attr("intraday", &Tpsl::intraday).printed(Print::PyBool),
    attr("sides", &Tpsl::sides),
};

template <>
inline constexpr auto kRecord<Floats> = RecordInfo{"Floats", OptionalStyle::Bare};
template <>
inline constexpr auto kFields<Floats> = FieldList{attr("value", &Floats::value), attr("bare", &Floats::bare)};

}  // namespace kavro::util

namespace {

using namespace text_records;
using kavro::util::multi_line;
using kavro::util::single_line;
using kavro::util::TextFlavor;

// The three forms differ in when they turn to an exponent. float_text does so at 1e16 and at 1e-5,
// float_plain_text in none of these rows, and float_json_text at 1e16 but, for small values,
// between 1.5e-5 and 1.5e-7.
TEST(FloatText, ThreeForms) {
  struct Case {
    double value;
    std::string text, plain, json;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Two rows need arithmetic. 9007199254740993 is 2^53 + 1, which a double can't hold, so the
  // literal itself becomes ...992. In -2.5e-300 the digit 2 stands at the 300th decimal place,
  // hence 299 zeros before "25".
  const Case cases[] = {
      {100.0, "100.0", "100", "100.0"},
      {12.5, "12.5", "12.5", "12.5"},
      {0.1, "0.1", "0.1", "0.1"},
      {-3.0, "-3.0", "-3", "-3.0"},
      {0.0, "0.0", "0", "0.0"},
      {-0.0, "-0.0", "-0", "-0.0"},
      {1e16, "1e16", "10000000000000000", "1e16"},
      {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
      {1.234e20, "1.234e20", "123400000000000000000", "1.234e20"},
      {1e21, "1e21", "1000000000000000000000", "1e21"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {0.00001, "1e-5", "0.00001", "0.00001"},
      {1.5e-5, "1.5e-5", "0.000015", "0.000015"},
      {1.5e-7, "1.5e-7", "0.00000015", "1.5e-7"},
      {-2.5e-300, "-2.5e-300", "-0." + std::string(299, '0') + "25", "-2.5e-300"},
      {9007199254740993.0, "9007199254740992.0", "9007199254740992", "9007199254740992.0"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {std::nan(""), "NaN", "NaN", "NaN"},
      {inf, "inf", "inf", "inf"},
      {-inf, "-inf", "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kavro::util::float_text(c.value), c.text);
    EXPECT_EQ(kavro::util::float_plain_text(c.value), c.plain);
    EXPECT_EQ(kavro::util::float_json_text(c.value), c.json);
  }
}

TEST(TextForm, QuotedTextEscapes) {
  struct Case {
    std::string text, quoted;
  };
  const Case cases[] = {
      {"plain 台積電", "\"plain 台積電\""},
      {"q\"b\\t\tr\rn\n", R"("q\"b\\t\tr\rn\n")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"it's", "\"it's\""},
      {"e\xCC\x81", R"("e\u{301}")"},           // combining acute accent
      {"zw\xE2\x80\x8B", R"("zw\u{200b}")"},    // zero-width space (format character)
      {"nb\xC2\xA0sp", R"("nb\u{a0}sp")"},      // a space other than U+0020
      {"del\x7f\x1b", R"("del\u{7f}\u{1b}")"},  // controls
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},       // invalid UTF-8 shows U+FFFD
      {"emoji \xF0\x9F\x98\x80", "\"emoji \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(kavro::util::quoted_text(c.text), c.quoted);
  }
}

TEST(TextForm, WrappedRecordLayouts) {
  ReserveStockRecord r{"1", "2330", 1000};
  EXPECT_EQ(single_line(r), R"(ReserveStockRecord { seq_no: "1", stock_no: "2330", reserved_share: 1000 })");
  EXPECT_EQ(multi_line(r),
            "ReserveStockRecord {\n"
            "    seq_no: \"1\",\n"
            "    stock_no: \"2330\",\n"
            "    reserved_share: 1000,\n"
            "}");

  PriceChange m{"A1", std::nullopt, Side::Sell};
  EXPECT_EQ(single_line(m), R"(ModifyPrice { order_no: "A1", new_price: None, side: Some(Sell) })");
  m.new_price = "10.5";
  EXPECT_EQ(single_line(m), R"(ModifyPrice { order_no: "A1", new_price: Some("10.5"), side: Some(Sell) })");
  // Some( opens a level of its own: its content moves four spaces further in and ends with a
  // comma. The single-line form has no trailing comma.
  EXPECT_EQ(multi_line(m),
            "ModifyPrice {\n"
            "    order_no: \"A1\",\n"
            "    new_price: Some(\n"
            "        \"10.5\",\n"
            "    ),\n"
            "    side: Some(\n"
            "        Sell,\n"
            "    ),\n"
            "}");
}

TEST(TextForm, OneLineArgumentsWriteTheSingleLineForm) {
  // Several in one line, both flavors, and one long enough that the thread's buffer is given
  // back after it: each argument shows exactly its own single-line form.
  Result r{"2024/03/05", "quo\"te", 10.0, 10.0, Side::Buy, false, std::vector<Detail>{{4, "10:00"}}};
  const PriceChange m{"A1", "10.5", Side::Sell};
  const std::string long_text(40 * 1024, 'x');
  const PriceChange long_one{long_text, std::nullopt, std::nullopt};
  // The second round formats the short records again after the 40960-character one, so it also
  // covers the state that the long text leaves behind.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // All three arguments are alive in one format call, so text left over from one would show up
    // in another.
    EXPECT_EQ(fmt::format("a={},b={}|{}", kavro::util::one_line(r), kavro::util::one_line(m),
                          kavro::util::one_line(r, TextFlavor::Python)),
              "a=" + single_line(r) + ",b=" + single_line(m) + "|" + single_line(r, TextFlavor::Python));
    // The short record straight after the long one must print without any remainder of it.
    EXPECT_EQ(fmt::format("{}", kavro::util::one_line(long_one)), single_line(long_one));
    EXPECT_EQ(fmt::format("{}", kavro::util::one_line(m)), single_line(m));
  }
}

TEST(TextForm, BareRecordsInBothFlavors) {
  Result r{"2024/03/05", std::nullopt, 10.0, 10.0, Side::Buy, false, std::nullopt};
  EXPECT_EQ(
      single_line(r),
      R"(OrderResult { date: "2024/03/05", order_no: None, price: 10, filled_avg: 10.0, buy_sell: Buy, )"
      R"(is_pre_order: false, details: None })");
  // In the default single-line flavor a present bare text loses its quotes, giving order_no:
  // A0001, while the required date keeps them.
  r.order_no = "A0001";
  r.details = std::vector<Detail>{};
  EXPECT_EQ(
      single_line(r),
      R"(OrderResult { date: "2024/03/05", order_no: A0001, price: 10, filled_avg: 10.0, buy_sell: Buy, )"
      R"(is_pre_order: false, details: [] })");
  // Python shows a present optional text quoted.
  EXPECT_EQ(multi_line(r),
            "OrderResult {\n"
            "    date: \"2024/03/05\",\n"
            "    order_no: \"A0001\",\n"
            "    price: 10,\n"
            "    filled_avg: 10.0,\n"
            "    buy_sell: Buy,\n"
            "    is_pre_order: false,\n"
            "    details: [],\n"
            "}");
  // The details list keeps the multi-line layout even inside a single-line form.
  r.details = std::vector<Detail>{{std::nullopt, "09:00"}, {4, "10:\"00"}};
  // The embedded quote tells the flavors apart: single_line writes it raw as quo"te, and
  // multi_line, which quotes the text, escapes it.
  r.order_no = "quo\"te";
  EXPECT_EQ(
      single_line(r),
      "OrderResult { date: \"2024/03/05\", order_no: quo\"te, price: 10, filled_avg: 10.0, buy_sell: Buy, "
      "is_pre_order: false, details: [\n"
      "    OrderDetail {\n"
      "        status: None,\n"
      "        modified_time: \"09:00\",\n"
      "    },\n"
      "    OrderDetail {\n"
      "        status: 4,\n"
      "        modified_time: \"10:\\\"00\",\n"
      "    },\n"
      "] }");
  // Here the list sits one level down, so its records start at 8 spaces; inside the single-line
  // form above they start at 4.
  EXPECT_EQ(multi_line(r),
            "OrderResult {\n"
            "    date: \"2024/03/05\",\n"
            "    order_no: \"quo\\\"te\",\n"
            "    price: 10,\n"
            "    filled_avg: 10.0,\n"
            "    buy_sell: Buy,\n"
            "    is_pre_order: false,\n"
            "    details: [\n"
            "        OrderDetail {\n"
            "            status: None,\n"
            "            modified_time: \"09:00\",\n"
            "        },\n"
            "        OrderDetail {\n"
            "            status: 4,\n"
            "            modified_time: \"10:\\\"00\",\n"
            "        },\n"
            "    ],\n"
            "}");
  // Asking single_line for the Python flavor brings the quotes back, so quoting follows the flavor
  // and not the layout.
  EXPECT_NE(single_line(r, TextFlavor::Python).find("order_no: \"quo\\\"te\","), std::string::npos);
}

// A required double takes the float_text form and a bare optional the float_plain_text form: 1e16
// prints as "1e16" in one and in full digits in the other.
TEST(TextForm, FloatsByPlacement) {
  struct Case {
    double value;
    std::string required, bare;
  };
  const Case cases[] = {
      {0.00001, "1e-5", "0.00001"},
      {1e16, "1e16", "10000000000000000"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {100.0, "100.0", "100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.required);
    Floats f{c.value, c.value};
    EXPECT_EQ(single_line(f), "Floats { value: " + c.required + ", bare: " + c.bare + " }");
  }
}

// A record without fields prints as its name alone, with no braces, in both layouts and also when
// nested.
TEST(TextForm, EmptyRecordsSecretsAndSpecialFields) {
  EXPECT_EQ(single_line(Empty{}), "RecoverEvent");
  EXPECT_EQ(multi_line(Empty{}), "RecoverEvent");
  Command cmd{std::nullopt, {}, 1};
  EXPECT_EQ(single_line(cmd), "Command { account: None, data: RecoverEvent, is_json: 1 }");
  cmd.account = ReserveStockRecord{"1", "2", 3};
  EXPECT_EQ(multi_line(cmd),
            "Command {\n"
            "    account: Some(\n"
            "        ReserveStockRecord {\n"
            "            seq_no: \"1\",\n"
            "            stock_no: \"2\",\n"
            "            reserved_share: 3,\n"
            "        },\n"
            "    ),\n"
            "    data: RecoverEvent,\n"
            "    is_json: 1,\n"
            "}");

  Login login{"A123456789", "hunter2", "n-1", std::nullopt};
  // Both layouts are searched, since a mask applied in only one of them would still leak the
  // password through the other.
  for (const auto& text : {single_line(login), multi_line(login)}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("password: ***"), std::string::npos);
    EXPECT_NE(text.find("api_key: None"), std::string::npos);
  }
  // Once set, the optional secret prints as a bare ***, whereas the ordinary optional nonce beside
  // it keeps its Some(...).
  login.api_key = "key-secret";
  EXPECT_EQ(
      single_line(login),
      R"(AuthenticatePhase1 { personal_id: "A123456789", password: ***, nonce: Some("n-1"), api_key: *** })");

  Split split{30, 5000, std::nullopt};
  EXPECT_EQ(multi_line(split),
            "SplitDescription {\n"
            "    interval: 30,\n"
            "    total_quantity: Some(\n"
            "        5000,\n"
            "    ),\n"
            "    end_time: None,\n"
            "}");

  Tpsl tpsl{ReserveStockRecord{"1", "2", 3}, true, {Side::Buy, Side::Sell}};
  EXPECT_EQ(multi_line(tpsl),
            "TPSLWrapper {\n"
            "    tp: ReserveStockRecord { seq_no: \"1\", stock_no: \"2\", reserved_share: 3 },\n"
            "    intraday: True,\n"
            "    sides: [\n"
            "        Buy,\n"
            "        Sell,\n"
            "    ],\n"
            "}");
  // With nothing set, the OneLine and PyBool styles make no difference: both fields fall back to
  // None, and the empty list prints as [].
  tpsl = Tpsl{std::nullopt, std::nullopt, {}};
  EXPECT_EQ(single_line(tpsl), "TPSLWrapper { tp: None, intraday: None, sides: [] }");
}

}  // namespace
