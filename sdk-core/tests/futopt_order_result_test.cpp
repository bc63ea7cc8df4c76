// Reading futures/options order records: the market-type, status, pre-order, error-text and
// last-time rules, the change records and their wrapper, the value kinds that fail a record, the
// positional form, the text form and the single reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/models/futopt/order_result.h"
#include "logging/log.h"
#include "util/text_form.h"

namespace kavro::models::futopt {
namespace {

// Four of the five required keys, without braces. The fifth, domn, is left to each case because
// the market rules depend on it. A case must not repeat one of these keys, since a duplicate fails
// the record.
const std::string kBase = R"("date":"2025/03/10","txse":"7","comp":6460,"sett":"7654321")";

// Completes the base with the case's own members and reads the result. The comma is added only
// when there are members, and they must form valid JSON because the parsed value is dereferenced
// directly.
std::expected<FutOptOrderResult, util::JsonError> read(const std::string& fields) {
  return deserialize_futopt_order_result(
      *util::parse_json("{" + kBase + (fields.empty() ? "" : ",") + fields + "}"));
}

// One attribute of a read record, in its bare text form, or the reader's message.
std::string shown(const std::string& fields, const std::string& attribute) {
  auto result = read(fields);
  if (!result) return "error: " + result.error().message;
  // Stays in place when no field has the requested name, so a misspelt attribute fails its case.
  std::string out = "?";
  util::for_each_field<FutOptOrderResult>([&](const auto& field, auto) {
    if (field.name == attribute) {
      // The multi-line text of a one-field view: take the field's line from the whole text.
      const std::string text = util::multi_line(*result, util::TextFlavor::Python);
      // A line break and exactly four spaces match only the order's own fields. Fields of a change
      // record, some with the same names such as status, are indented further and don't match.
      const std::string key = "\n    " + std::string(attribute) + ": ";
      const auto at = text.find(key);
      // Cuts from the end of the key to the next comma at a line end, so "\n    lot: 1,\n" gives
      // "1". A filled details list has such commas inside and would be cut short, which is why
      // it's tested separately.
      out = text.substr(at + key.size(), text.find(",\n", at + key.size()) - at - key.size());
    }
  });
  return out;
}

// Each row reads one small record and checks one attribute as text, plus a log line where the
// market type can't be named.
TEST(FutOptOrderResult, Rules) {
  log::ScopedCapture capture;
  struct Case {
    const char* fields;
    const char* attribute;
    std::string expected;
    std::string log_line = {};
  };
  // Where two keys can supply a value, the order is fixed: ttst before txst for status, tttm
  // before txtm for the last time, txec before ttec for the error. Code "9090" replaces both error
  // texts, but only as an exact match: "9090 " and "09090" don't count. Strikes are in tenths, so
  // 155 reads as 15.5. An empty change list stays an empty list, while a missing, null or
  // unreadable one gives None and the order still reads.
  const std::vector<Case> cases = {
      {R"("domn":2,"lino":1,"sess":0)", "market_type", "Future"},
      {R"("domn":2,"lino":32)", "market_type", "OptionNight"},
      {R"("domn":2,"lino":12,"sess":0)", "market_type", "UnSupported",
       "unsupported MarketType. domn=2, lino=12, sess=0"},
      {R"("domn":7,"lino":1,"sess":61)", "market_type", "UnSupported",
       "unsupported MarketType. domn=7, lino=1, sess=61"},
      {R"("domn":7,"lino":1,"sess":63)", "market_type", "UnDefined",
       "undefined FutOptMarketType. domn=7, lino=1, sess=63"},
      {R"("domn":2)", "market_type", "UnDefined", "undefined FutOptMarketType. domn=2, lino=0, sess=0"},
      {R"("domn":2,"lino":1,"ttst":14,"txst":1)", "status", "4"},
      {R"("domn":2,"lino":1,"ttst":-4)", "status", "-4"},
      {R"("domn":2,"lino":1,"ttst":7,"txst":30)", "status", "7"},
      {R"("domn":2,"lino":1,"txst":30)", "status", "30"},
      {R"("domn":2,"lino":1)", "status", "None"},
      {R"("domn":2,"lino":1,"txst":0)", "is_pre_order", "true"},
      {R"("domn":2,"lino":1,"txst":1)", "is_pre_order", "false"},
      {R"("domn":2,"lino":1,"ttck":"9090","txec":"a","ttec":"b")", "error_message",
       "\"交易所穩定價格機制啟動，剩餘口數已取消\""},
      {R"("domn":2,"lino":1,"ttck":"9090 ","txec":"a","ttec":"b")", "error_message", "\"a\""},
      {R"("domn":2,"lino":1,"ttck":"09090","ttec":"b")", "error_message", "\"b\""},
      {R"("domn":2,"lino":1,"tttm":"t2","txtm":"t1")", "last_time", "\"t2\""},
      {R"("domn":2,"lino":1,"txtm":"t1")", "last_time", "\"t1\""},
      {R"("domn":2,"lino":1)", "last_time", "\"\""},
      {R"("domn":2,"lino":2,"stpr":123450)", "strike_price", "12345"},
      {R"("domn":2,"lino":2,"sesp":155)", "strike_price_leg2", "15.5"},
      {R"("domn":2,"lino":1)", "branch_no", "\"6460\""},
      {R"("domn":2,"lino":1,"exdt":202412)", "expiry_date", "\"202412\""},
      {R"("domn":2,"lino":1,"capu":2,"sels":2)", "call_put", "Put"},
      {R"("domn":2,"lino":1,"XBFTXSTTS":{"XBFTXSTTS":[]})", "details", "[]"},
      {R"("domn":2,"lino":1,"XBFTXSTTS":{"XBFTXSTTS":null})", "details", "None"},
      {R"("domn":2,"lino":1,"XBFTXSTTS":{})", "details", "None"},
      {R"("domn":2,"lino":1,"XBFTXSTTS":{"XBFTXSTTS":[{"tttp":10}]})", "details", "None"},
      {R"("domn":2,"lino":1,"XBFTXSTTS":[[{"tttm":"t"}],1])", "details", "None"},
      {R"("domn":2,"lino":1,"exdt":2024.5)", "expiry_date",
       "error: invalid type: floating point `2024.5`, expected i64"},
      {R"("domn":2,"lino":1,"capu":5)", "call_put", "error: 5 parse CallPut to Enum error"},
      {R"("domn":null)", "market_type", "error: invalid type: null, expected i32"},
      // Repeated keys: the record fails on its own keys; a change record that repeats one, or a
      // wrapper that repeats its inner key, only loses the details.
      {R"("domn":2,"lino":1,"txsh":1,"txsh":2)", "lot", "error: duplicate field `txsh`"},
      {R"("domn":2,"lino":1,"zz":1,"zz":2)", "lot", "None"},
      {R"("domn":2,"lino":1,"XBFTXSTTS":{"XBFTXSTTS":[{"tttm":"t","tttm":"u"}]})", "details", "None"},
      {R"("domn":2,"lino":1,"XBFTXSTTS":{"XBFTXSTTS":[],"XBFTXSTTS":[]})", "details", "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " " + c.attribute);
    EXPECT_EQ(shown(c.fields, c.attribute), c.expected);
    // Only rows that name a log line are checked. The capture collects over all rows, so each
    // expected line has its own combination of numbers and can't be satisfied by an earlier row.
    if (!c.log_line.empty()) {
      EXPECT_TRUE(capture.sink().contains(c.log_line, "sdk_core::kavro::models::futopt::order_result"));
    }
  }
  // Required keys: named by the reader in the order domn, date, txse, comp, sett.
  auto missing =
      deserialize_futopt_order_result(*util::parse_json(R"({"domn":2,"date":"d","txse":"7","comp":1})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `sett`");
  auto text_comp = deserialize_futopt_order_result(
      *util::parse_json(R"({"domn":2,"date":"d","txse":"7","comp":"6460","sett":"1"})"));
  // The branch must arrive as a number; the same digits as text refuse the record.
  EXPECT_FALSE(text_comp);
}

// Checks the values derived from a change record: the prices before and after, the filled money
// and the two error texts.
TEST(FutOptOrderResult, ChangeRecords) {
  struct Case {
    const char* detail;
    std::vector<std::optional<double>> prices;  // before, after, filled money
    std::optional<std::string> error_message;
    std::optional<std::string> err_msg;
  };
  // For type 50 the amounts are totals and are divided by their lots: 40000 over 2 and 60000 over
  // 3 both give 20000, and the undivided 60000 is the filled money. Type 10 keeps 40000 and 60000
  // as prices and has no filled money. Without a lot the amount stays whole, as with 300 in the
  // third row. Code "9090" sets error_message while err_msg keeps the gateway's text. The array
  // form has nine values and follows the same rules.
  const std::vector<Case> cases = {
      {R"({"tttp":50,"tttm":"t","ttov":2,"ttor":40000,"ttva":3,"ttra":60000})",
       {20000, 20000, 60000},
       {},
       {}},
      {R"({"tttp":10,"tttm":"t","ttov":2,"ttor":40000,"ttva":3,"ttra":60000})", {40000, 60000, {}}, {}, {}},
      {R"({"tttp":50,"tttm":"t","ttor":300,"ttra":500,"ttva":2})", {300, 250, 500}, {}, {}},
      {R"({"tttm":"t","ttck":"9090","ttec":"x"})", {{}, {}, {}}, std::string(kPriceStabilisationText), "x"},
      {R"({"tttm":"t","ttck":"9091"})", {{}, {}, {}}, {}, {}},
      {R"([50,"t",2,2,300,500,null,1,null])", {150, 250, 500}, {}, {}},
      // A lot of 0 has no price per lot (never an infinity or NaN).
      {R"({"tttp":50,"tttm":"t","ttov":0,"ttor":300,"ttva":0,"ttra":0})", {{}, {}, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    auto result = read(std::string(R"("domn":2,"lino":1,"XBFTXSTTS":{"XBFTXSTTS":[)") + c.detail + "]}");
    ASSERT_TRUE(result) << result.error().message;
    // An unreadable change record empties the details without failing the order, so a good order
    // alone proves nothing about them.
    ASSERT_TRUE(result->details);
    ASSERT_EQ(result->details->size(), 1u);
    const FutOptOrderDetail& d = result->details->front();
    // Compares optionals, so a missing price differs from a price of 0, which the zero-lot row
    // relies on.
    EXPECT_EQ((std::vector{d.before_price, d.after_price, d.filled_money}), c.prices);
    EXPECT_EQ(d.error_message, c.error_message);
    EXPECT_EQ(d.err_msg, c.err_msg);
  }
  // A detail array of eight or ten values does not read: no details, the order still reads.
  for (const char* detail : {R"([50,"t",2,2,300,500,null,1])", R"([50,"t",2,2,300,500,null,1,null,1])"}) {
    SCOPED_TRACE(detail);
    auto result = read(std::string(R"("domn":2,"lino":1,"XBFTXSTTS":{"XBFTXSTTS":[)") + detail + "]}");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->details);
  }
}

// An order may also arrive as an array, where position replaces the key. Both 43 and 44 values
// read, because the last one, the change records, may be left off.
TEST(FutOptOrderResult, PositionalForm) {
  std::string values = R"(0,2,"d",1,0,"7",6460,"26")";
  // Eight values are written out and indexes 8 to 42 add 35 nulls, which makes 43.
  for (int i = 8; i < 43; ++i) values += ",null";
  auto full = deserialize_futopt_order_result(*util::parse_json("[" + values + "]"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->market_type, FutOptMarketType::Future);
  EXPECT_EQ(full->account, "26");
  // The 44th value is the wrapper of the change records, itself in array form: an outer array
  // holding one empty list.
  EXPECT_TRUE(deserialize_futopt_order_result(*util::parse_json("[" + values + ",[[]]]")));
  // Removes the last five characters, one ",null", and so leaves 42 values. The message still
  // speaks of 44 elements, because it counts the optional last one.
  auto short_one =
      deserialize_futopt_order_result(*util::parse_json("[" + values.substr(0, values.size() - 5) + "]"));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().message,
            "invalid length 42, expected struct FutOptOrderResultHidden with 44 elements");
  // Two more values make 45, one past the longest accepted form, and the message differs from the
  // one for a short array.
  auto long_one = deserialize_futopt_order_result(*util::parse_json("[" + values + ",null,1]"));
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error().message, "invalid length 45, expected fewer elements in array");
  auto neither = deserialize_futopt_order_result(*util::parse_json("7"));
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().message, "invalid type: integer `7`, expected struct FutOptOrderResultHidden");
}

// Pins the full text of an order with one nested change record, so the deeper indentation and the
// closing brackets are covered as well.
TEST(FutOptOrderResult, TextForm) {
  auto result =
      read(R"("domn":2,"lino":1,"_oxtp":0,"comm":"C1","symb":"FITX","losh":1,"txpt":0,"txpr":20000.0,)"
           R"("txsh":1,"txcn":0,"txtr":2,"txst":0,"ttst":10,"clor":"a\"b","XBFTXSTTS":{"XBFTXSTTS":)"
           R"([{"tttp":50,"tttm":"t","ttra":19.5}]})");
  ASSERT_TRUE(result) << result.error().message;
  // The absent last time prints as an empty text and not as None, unlike the other absent fields.
  // Whole prices print without a decimal, 20000.0 as 20000. The change record has type 50 but no
  // lot, so 19.5 appears undivided as the price after and again as the filled money.
  EXPECT_EQ(
      util::multi_line(*result, util::TextFlavor::Python),
      "FutOptOrderResult {\n"
      "    function_type: 0,\n    date: \"2025/03/10\",\n    seq_no: \"7\",\n    branch_no: \"6460\",\n"
      "    account: \"7654321\",\n    order_no: \"C1\",\n    asset_type: None,\n    market: None,\n"
      "    market_type: Future,\n    symbol: \"FITX\",\n    unit: None,\n    currency: None,\n"
      "    expiry_date: None,\n    strike_price: None,\n    call_put: None,\n    buy_sell: Buy,\n"
      "    symbol_leg2: None,\n    expiry_date_leg2: None,\n    strike_price_leg2: None,\n"
      "    call_put_leg2: None,\n    buy_sell_leg2: None,\n    price_type: Limit,\n    price: 20000,\n"
      "    after_price: None,\n    lot: 1,\n    after_lot: None,\n    time_in_force: ROD,\n"
      "    order_type: Auto,\n    status: 10,\n    is_pre_order: true,\n    after_price_type: None,\n"
      "    filled_lot: None,\n    filled_money: None,\n    before_lot: None,\n    before_price: None,\n"
      "    user_def: \"a\\\"b\",\n    last_time: \"\",\n"
      "    details: [\n"
      "        FutOptOrderDetail {\n"
      "            function_type: 50,\n            modified_time: \"t\",\n            before_lot: None,\n"
      "            after_lot: None,\n            before_price: None,\n            after_price: 19.5,\n"
      "            filled_money: 19.5,\n            error_message: None,\n            status: None,\n"
      "            err_msg: None,\n"
      "        },\n"
      "    ],\n"
      "    error_message: None,\n"
      "}");
}

// Covers a reply that holds one order under a singular key: a readable order, no such key, and an
// order that fails to read.
TEST(FutOptOrderResult, SingleReply) {
  const std::string record = "{" + kBase + R"(,"domn":2,"lino":1})";
  auto ok = futopt_order_result_from_reply(*util::parse_json(R"({"XBFTXORD":)" + record + "}"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->seq_no, "7");
  auto empty = futopt_order_result_from_reply(*util::parse_json(R"({"TAStatus":{}})"));
  ASSERT_FALSE(empty);
  // A reply without the order's key counts as no data, not as a format error.
  EXPECT_EQ(empty.error().display(), "查無資料");
  auto unreadable = futopt_order_result_from_reply(*util::parse_json(R"({"XBFTXORD":{"domn":2}})"));
  ASSERT_FALSE(unreadable);
  // Searches for the reason instead of comparing the whole text, because the reader's message is
  // embedded in a longer one. Of the missing keys, date is the first to be named.
  EXPECT_TRUE(unreadable.error().display().find("missing field `date`") != std::string::npos)
      << unreadable.error().display();
}

}  // namespace
}  // namespace kavro::models::futopt
