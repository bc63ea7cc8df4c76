// Reading stock order records (replies, batch replies, pushed reports) and fill records, and their
// Python text forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kavro/models/futopt/order_result.h"
#include "kavro/models/stock/filled.h"
#include "kavro/models/stock/order_result.h"
#include "kavro/push_records.h"
#include "logging/log.h"
#include "util/text_form.h"

namespace {

using kavro::BSAction;
using kavro::KavroError;
using kavro::MarketType;
using kavro::OrderType;
using kavro::PriceType;
using kavro::TimeInForce;
using kavro::models::stock::deserialize_order_result;
using kavro::models::stock::OrderDetail;
using kavro::models::stock::OrderResult;
using kavro::util::Json;

// A text that does not parse is reported as a test failure, and a null value is returned so the
// caller can carry on. Repeated keys pass this step: the duplicate-field tests rely on the parsed
// value still letting the record readers notice them.
Json parse(const std::string& text) {
  auto value = kavro::util::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// The five required keys plus what the case adds.
Json record(const std::string& extra = "") {
  // The extra text must be bare members such as "lino":0, without a leading or trailing comma,
  // since the comma is added here when the text is not empty. Repeating one of the base keys makes
  // the record fail as a duplicate, which one test below does on purpose.
  return parse(R"({"domn":1,"date":"20250102","txse":"00000000007","comp":6460,"sett":"26")" +
               (extra.empty() ? "" : "," + extra) + "}");
}

// Compares the whole record with a default one in which just the expected members are set, so an
// optional that is filled in by mistake also fails. The numeric comp 6460 becomes the text "6460",
// and the leading zeros of txse survive because it is text throughout.
TEST(StockOrderResult, MinimalRecordReadsWithEverythingOptionalAbsent) {
  auto result = deserialize_order_result(record());
  ASSERT_TRUE(result) << result.error().message;
  OrderResult expected;
  expected.date = "20250102";
  expected.seq_no = "00000000007";
  expected.branch_no = "6460";
  expected.account = "26";
  expected.market_type = MarketType::UnSupported;  // neither lino nor sess
  EXPECT_EQ(*result, expected);
}

// Sets both sources wherever a member can come from two keys, so the checks below also show which
// source wins. The unknown key "extra" holds an array and is passed over without an error.
TEST(StockOrderResult, FullRecordMapsEveryKey) {
  auto result = deserialize_order_result(record(
      R"("_oxtp":0,"lino":0,"sess":0,"comm":"x0001","asty":1,"mark":"TAIEX","symb":"2881","losh":2,"txpt":0,)"
      R"("txpr":66.5,"txsh":2000,"txcn":10,"txst":0,"ttst":14,"txtr":3,"ttpt":1,"txvp":67,"txun":1000,)"
      R"("txvs":1000,"txex":1000,"txem":66500.5,"ttov":2000,"ttor":66,"clor":"note","tttm":"09:01:02.000",)"
      R"("txtm":"09:00:00.000","ttec":"second","txec":"first","extra":[1,2])"));
  ASSERT_TRUE(result) << result.error().message;
  const OrderResult& r = *result;
  EXPECT_EQ(r.function_type, 0);
  EXPECT_EQ(r.order_no, "x0001");
  EXPECT_EQ(r.asset_type, 1);
  EXPECT_EQ(r.market, "TAIEX");
  EXPECT_EQ(r.market_type, MarketType::Common);
  EXPECT_EQ(r.stock_no, "2881");
  EXPECT_EQ(r.buy_sell, BSAction::Sell);
  EXPECT_EQ(r.price_type, PriceType::Limit);
  EXPECT_EQ(r.price, 66.5);
  EXPECT_EQ(r.quantity, 2000);
  EXPECT_EQ(r.time_in_force, TimeInForce::FOK);
  EXPECT_EQ(r.order_type, OrderType::Margin);
  // Comes from txst being 0, even though the status itself is taken from ttst.
  EXPECT_TRUE(r.is_pre_order);
  // ttst 14 wins over txst 0, and a positive ttst whose last digit is 4 is reduced to 4.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.after_price_type, PriceType::LimitUp);
  EXPECT_EQ(r.after_price, 67.0);
  EXPECT_EQ(r.unit, 1000);
  EXPECT_EQ(r.after_qty, 1000);
  EXPECT_EQ(r.filled_qty, 1000);
  // txem 66500.5 is rounded to a whole amount, with the half going away from zero.
  EXPECT_EQ(r.filled_money, 66501);
  EXPECT_EQ(r.before_qty, 2000);
  EXPECT_EQ(r.before_price, 66.0);
  EXPECT_EQ(r.user_def, "note");
  // tttm is preferred; the earlier txtm is used when tttm is absent or null.
  EXPECT_EQ(r.last_time, "09:01:02.000");
  EXPECT_EQ(r.details, std::nullopt);
  // txec is preferred over ttec, the other way round from the time and status pairs, where the tt
  // key comes first.
  EXPECT_EQ(r.error_message, "first");
}

// Covers the members worked out from one or two wire keys. Each row adds a few keys to the minimal
// record and lists the five derived members in full, so a key that disturbs an unrelated member is
// caught as well.
TEST(StockOrderResult, DerivedAttributes) {
  struct Case {
    const char* name;
    std::string extra;
    std::optional<std::int32_t> status;
    bool is_pre_order;
    std::string last_time;
    std::optional<std::string> error_message;
    std::optional<std::int64_t> filled_money;
  };
  // A ttst of 24 or 104 ends in 4 and becomes 4. In C++ -4 % 10 is -4, not 4, so a negative code
  // stays as it is. Without ttst the status is txst, and txst 0 marks a pre-order either way.
  // Money rounds half away from zero, 12.5 to 13 and -2.5 to -3, and amounts too large for 64 bits
  // stop at the limits, because converting such a double directly is undefined behaviour.
  const std::vector<Case> cases = {
      {"ttst 24 is 4", R"("ttst":24)", 4, false, "", std::nullopt, std::nullopt},
      {"ttst 104 is 4", R"("ttst":104)", 4, false, "", std::nullopt, std::nullopt},
      {"ttst 30 stays", R"("ttst":30)", 30, false, "", std::nullopt, std::nullopt},
      {"negative ending in 4 stays", R"("ttst":-4)", -4, false, "", std::nullopt, std::nullopt},
      {"txst 0 alone", R"("txst":0)", 0, true, "", std::nullopt, std::nullopt},
      {"txst 0 with ttst 2", R"("txst":0,"ttst":2)", 2, true, "", std::nullopt, std::nullopt},
      {"txst 10", R"("txst":10)", 10, false, "", std::nullopt, std::nullopt},
      {"txtm only", R"("txtm":"09:00")", std::nullopt, false, "09:00", std::nullopt, std::nullopt},
      {"tttm null falls back", R"("tttm":null,"txtm":"09:00")", std::nullopt, false, "09:00", std::nullopt,
       std::nullopt},
      {"ttec only", R"("ttec":"bad")", std::nullopt, false, "", "bad", std::nullopt},
      {"txem half up", R"("txem":12.5)", std::nullopt, false, "", std::nullopt, 13},
      {"txem half away below zero", R"("txem":-2.5)", std::nullopt, false, "", std::nullopt, -3},
      {"txem below half", R"("txem":2.4)", std::nullopt, false, "", std::nullopt, 2},
      {"txem beyond range", R"("txem":1e300)", std::nullopt, false, "", std::nullopt, INT64_MAX},
      {"txem beyond range below", R"("txem":-1e300)", std::nullopt, false, "", std::nullopt, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize_order_result(record(c.extra));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->is_pre_order, c.is_pre_order);
    EXPECT_EQ(r->last_time, c.last_time);
    EXPECT_EQ(r->error_message, c.error_message);
    EXPECT_EQ(r->filled_money, c.filled_money);
  }
}

// The market comes from domn, sess and lino, after which the mark TAIEMG can replace it. Log lines
// are checked together with the result because the two can differ: the line is written from the
// codes before the mark or a missing lino changes the outcome.
TEST(StockOrderResult, MarketTypeRuleAndItsLogLines) {
  struct Case {
    const char* name;
    std::string keys;  // domn and the rest
    MarketType expected;
    std::string log;  // "" for none
  };
  // With domn 1 and sess 0, lino 0, 20 and 30 give Common, IntradayOdd and Fixing; with sess 1,
  // lino 20 gives Odd. The mark turns lino 20 into EmgOdd and the other lino values tried here, 0
  // and 11, into Emg, and it matches in capitals only. Without sess the answer is UnSupported with
  // no line, even with the mark. Without lino it is also UnSupported, but the codes are still
  // logged with lino as 0, so that line says "undefined".
  const std::vector<Case> cases = {
      {"common", R"("domn":1,"sess":0,"lino":0)", MarketType::Common, ""},
      {"intraday odd", R"("domn":1,"sess":0,"lino":20)", MarketType::IntradayOdd, ""},
      {"fixing", R"("domn":1,"sess":0,"lino":30)", MarketType::Fixing, ""},
      {"emg odd", R"("domn":1,"sess":0,"lino":20,"mark":"TAIEMG")", MarketType::EmgOdd, ""},
      {"emg", R"("domn":1,"sess":0,"lino":0,"mark":"TAIEMG")", MarketType::Emg, ""},
      {"odd", R"("domn":1,"sess":1,"lino":20)", MarketType::Odd, ""},
      {"sess 1 lino 30", R"("domn":1,"sess":1,"lino":30)", MarketType::UnDefined,
       "undefined MarketType. domn=1, lino=30, sess=1"},
      {"sess 0 lino 40", R"("domn":1,"sess":0,"lino":40)", MarketType::UnSupported,
       "unsupported MarketType. domn=1, lino=40, sess=0"},
      {"negative sess", R"("domn":1,"sess":-1,"lino":0)", MarketType::UnDefined,
       "undefined MarketType. domn=1, lino=0, sess=-1"},
      {"futures domain", R"("domn":2,"sess":0,"lino":11)", MarketType::UnSupported,
       "unsupported MarketType. domn=2, lino=11, sess=0"},
      {"futures domain, emg mark wins, line stays", R"("domn":2,"sess":0,"lino":11,"mark":"TAIEMG")",
       MarketType::Emg, "unsupported MarketType. domn=2, lino=11, sess=0"},
      {"domain 3", R"("domn":3,"sess":0,"lino":0)", MarketType::UnDefined,
       "undefined MarketType. domn=3, lino=0, sess=0"},
      {"sess 61 whatever domn", R"("domn":1,"sess":61,"lino":0)", MarketType::UnSupported,
       "unsupported MarketType. domn=1, lino=0, sess=61"},
      {"sess 50 and emg mark", R"("domn":1,"sess":50,"lino":20,"mark":"TAIEMG")", MarketType::EmgOdd,
       "unsupported MarketType. domn=1, lino=20, sess=50"},
      {"mark in lower case", R"("domn":1,"sess":0,"lino":0,"mark":"taiemg")", MarketType::Common, ""},
      {"no sess, even with emg mark", R"("domn":1,"lino":0,"mark":"TAIEMG")", MarketType::UnSupported, ""},
      {"no lino logs it as 0", R"("domn":1,"sess":1)", MarketType::UnSupported,
       "undefined MarketType. domn=1, lino=0, sess=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created inside the loop so that the line count belongs to this case alone.
    kavro::log::ScopedCapture capture;
    // Built by hand and not with record(), because that helper already writes domn and the case's
    // own domn would then be a duplicate field.
    auto r = deserialize_order_result(parse(R"({"date":"d","txse":"1","comp":1,"sett":"2",)" + c.keys + "}"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->market_type, c.expected);
    auto lines = capture.sink().lines();
    // A recognised combination must log nothing at all, whatever the target or level.
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, kavro::log::Level::Info);
      EXPECT_EQ(lines[0].target, "sdk_core::kavro::models::stock::order_result");
      EXPECT_EQ(lines[0].message, c.log);
    }
  }
}

// Checks the exact message for required keys that are absent or null and for values of the wrong
// type or range. Numbers and texts are not converted into each other, so "6460" is refused for
// comp and 2881 for symb.
TEST(StockOrderResult, RecordsThatFailToRead) {
  struct Case {
    const char* name;
    Json value;
    std::string message;
  };
  // An absent key and a null one give different messages: "missing field" against "invalid type:
  // null". Key names match by case, so DOMN counts as missing domn. 2147483648 is one more than a
  // 32-bit integer holds and is reported as an invalid value, not an invalid type.
  const std::vector<Case> cases = {
      {"no comp", parse(R"({"domn":1,"date":"d","txse":"1","sett":"2"})"), "missing field `comp`"},
      {"comp as text", parse(R"({"domn":1,"date":"d","txse":"1","comp":"6460","sett":"2"})"),
       R"(invalid type: string "6460", expected f64)"},
      {"domn null", parse(R"({"domn":null,"date":"d","txse":"1","comp":1,"sett":"2"})"),
       "invalid type: null, expected i32"},
      {"domn in capitals", parse(R"({"DOMN":1,"date":"d","txse":"1","comp":1,"sett":"2"})"),
       "missing field `domn`"},
      {"txem as text", record(R"("txem":"12")"), R"(invalid type: string "12", expected f64)"},
      {"lino with a fraction", record(R"("lino":1.5)"), "invalid type: floating point `1.5`, expected i32"},
      {"txex out of range", record(R"("txex":2147483648)"),
       "invalid value: integer `2147483648`, expected i32"},
      {"losh as text", record(R"("losh":"1")"), R"(invalid type: string "1", expected i64)"},
      {"symb as number", record(R"("symb":2881)"), "invalid type: integer `2881`, expected a string"},
      {"not a record", parse(R"("text")"),
       R"(invalid type: string "text", expected struct OrderResultHidden)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize_order_result(c.value);
    // The result must be known to hold an error before error() is read; calling it on a success
    // would be undefined behaviour.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// An unknown code must not fail the record, since a single new code would otherwise hide the whole
// order. It reads as UnSupported or UnDefined, depending on the table and the code, and leaves a
// log line. A null is no code at all and leaves the member empty.
TEST(StockOrderResult, CodesOutsideTheTablesReadAsFallbacks) {
  kavro::log::ScopedCapture capture;
  auto r = deserialize_order_result(record(R"("losh":101,"txpt":15,"txcn":30,"txtr":7,"ttpt":null)"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->buy_sell, BSAction::UnSupported);
  EXPECT_EQ(r->price_type, PriceType::UnSupported);
  EXPECT_EQ(r->time_in_force, TimeInForce::UnDefined);
  EXPECT_EQ(r->order_type, OrderType::UnDefined);
  EXPECT_EQ(r->after_price_type, std::nullopt);
  EXPECT_TRUE(
      capture.sink().contains("101, parse BSAction UnSupported Enum", "sdk_core::kavro::models::utils"));
  EXPECT_TRUE(capture.sink().contains("7, parse OrderType Undefined Enum"));
}

// A record may also arrive as a list whose values are matched by position. Eight given values plus
// 25 nulls make 33, the shortest form tried here; one more null is accepted, and a 35th value is
// refused.
TEST(StockOrderResult, ArrayFormTakes33Or34Values) {
  Json values = Json::array({0, 1, "20250102", 0, 0, "7", 6460, "26"});
  // The nulls stand for optional members. The required values and the codes that decide the market
  // all lie within the first eight places, which is why the record still comes out as Common.
  for (int i = 0; i < 25; ++i) values.push_back(nullptr);
  ASSERT_EQ(values.size(), 33u);
  auto r = deserialize_order_result(values);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->market_type, MarketType::Common);
  values.push_back(nullptr);
  EXPECT_TRUE(deserialize_order_result(values));
  values.push_back(nullptr);
  EXPECT_EQ(deserialize_order_result(values).error().message,
            "invalid length 35, expected fewer elements in array");
}

// Trouble inside the details must not cost the caller the order itself. Whatever stands under the
// key, the order still reads, and unreadable details are simply absent.
TEST(StockOrderResult, DetailsAreReadLeniently) {
  struct Case {
    const char* name;
    std::string value;
    std::optional<std::size_t> count;  // nullopt: details absent
  };
  // An empty list counts as details with 0 entries, while null, a missing inner key or a wrong
  // type leaves them absent. One entry without tttm drops the complete list, its readable
  // neighbour included. The wrapper may also be positional: in [[{...}]] the first element is the
  // detail list, and [] has no such element.
  const std::vector<Case> cases = {
      {"null", "null", std::nullopt},
      {"inner null", R"({"XBFTXSTTS":null})", std::nullopt},
      {"inner missing", R"({"other":1})", std::nullopt},
      {"empty list", R"({"XBFTXSTTS":[]})", 0},
      {"two details", R"({"XBFTXSTTS":[{"tttm":"a"},{"tttm":"b","tttp":10}]})", 2},
      {"detail without tttm", R"({"XBFTXSTTS":[{"tttm":"a"},{"tttp":10}]})", std::nullopt},
      {"inner not a list", R"({"XBFTXSTTS":"x"})", std::nullopt},
      {"a text", R"("x")", std::nullopt},
      {"array form of the wrapper", R"([[{"tttm":"a"}]])", 1},
      {"empty array form", "[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize_order_result(record(R"("XBFTXSTTS":)" + c.value));
    ASSERT_TRUE(r) << r.error().message;
    // Presence is asserted first, so the size check below does not dereference empty details.
    ASSERT_EQ(r->details.has_value(), c.count.has_value());
    if (c.count) {
      EXPECT_EQ(r->details->size(), *c.count);
    }
  }
}

// Kind 50 sends total amounts where other kinds send prices, so its amounts are divided by the
// matching quantity: ttor by ttov and ttra by ttva. The undivided ttra is kept as filled_money.
TEST(StockOrderResult, DetailPricesOfFillRecordsArePerUnit) {
  struct Case {
    const char* name;
    std::string detail;
    OrderDetail expected;
  };
  // In the first row 100 / 4 gives a before price of 25, and with no ttva the after price stays at
  // 200. In the second, 300 / 3 gives 100 while the filled money stays at 300. Kind 10 keeps 100
  // and 200 as prices and has no filled money, and a detail without a kind is treated the same
  // way. The expected values are positional and follow the member order of OrderDetail.
  const std::vector<Case> cases = {
      {"fill", R"({"tttp":50,"tttm":"t","ttor":100,"ttov":4,"ttra":200})",
       OrderDetail{50, "t", 4, std::nullopt, 25.0, 200.0, 200.0, std::nullopt, std::nullopt}},
      {"fill with after quantity", R"({"tttp":50,"tttm":"t","ttra":300,"ttva":3,"ttst":30,"ttec":"e"})",
       OrderDetail{50, "t", std::nullopt, 3, std::nullopt, 100.0, 300.0, 30, "e"}},
      {"not a fill", R"({"tttp":10,"tttm":"t","ttor":100,"ttov":4,"ttra":200})",
       OrderDetail{10, "t", 4, std::nullopt, 100.0, 200.0, std::nullopt, std::nullopt, std::nullopt}},
      {"no type", R"({"tttm":"t","ttor":1.5})",
       OrderDetail{std::nullopt, "t", std::nullopt, std::nullopt, 1.5, std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt}},
      // A zero quantity gives no per-unit price rather than inf or NaN.
      {"fill with zero quantities", R"({"tttp":50,"tttm":"t","ttor":100,"ttov":0,"ttra":200,"ttva":0})",
       OrderDetail{50, "t", 0, 0, std::nullopt, std::nullopt, 200.0, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize_order_result(record(R"("XBFTXSTTS":{"XBFTXSTTS":[)" + c.detail + "]}"));
    // The conditions are checked left to right and stop at the first that fails, so neither an
    // error result nor absent details are dereferenced.
    ASSERT_TRUE(r && r->details && r->details->size() == 1u);
    EXPECT_EQ(r->details->front(), c.expected);
  }
}

// Covers the step from a complete reply to records. A single reply holds its record directly under
// XBFTXORD; a batch reply holds a list under XBFTXORDS nested in itself.
TEST(StockOrderResult, ReplyReaders) {
  const std::string good = R"({"domn":1,"date":"d","txse":"1","comp":1,"sett":"2","lino":0,"sess":0})";
  auto single = kavro::models::stock::order_result_from_reply(parse(R"({"XBFTXORD":)" + good + "}"));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->market_type, MarketType::Common);

  struct Failure {
    const char* name;
    Json reply;
    std::string display;
  };
  // A reply without the record key, or one that is not an object, counts as no data. A record that
  // is there but does not read gives the parse error, with the reader's own message embedded in
  // the displayed text.
  const std::vector<Failure> single_failures = {
      {"no record", parse(R"({"TAStatus":{"date":"d","time":"t","code":0,"count":0}})"), "查無資料"},
      {"not an object", parse("[1]"), "查無資料"},
      {"unreadable record", parse(R"({"XBFTXORD":{"domn":1}})"),
       "回傳格式解析失敗: 原因 missing field `date` 請洽所屬營業員"},
  };
  for (const Failure& f : single_failures) {
    SCOPED_TRACE(f.name);
    auto r = kavro::models::stock::order_result_from_reply(f.reply);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().kavro_error().has_value());
    EXPECT_EQ(r.error().display(), f.display);
  }

  auto batch = kavro::models::stock::order_results_from_batch_reply(
      parse(R"({"XBFTXORDS":{"XBFTXORDS":[)" + good + "," + good + "]}}"));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 2u);
  // An empty list is a successful result with no orders, not the no-data error that a missing key
  // gives.
  auto empty =
      kavro::models::stock::order_results_from_batch_reply(parse(R"({"XBFTXORDS":{"XBFTXORDS":[]}})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // One unreadable element fails the batch even though the first element is good, so a caller does
  // not receive a partial list.
  const std::vector<Failure> batch_failures = {
      {"no outer", parse(R"({"XBFTXORD":{}})"), "查無資料"},
      {"no inner", parse(R"({"XBFTXORDS":{}})"), "查無資料"},
      {"one bad element", parse(R"({"XBFTXORDS":{"XBFTXORDS":[)" + good + R"(,{"domn":1}]}})"),
       "回傳格式解析失敗: 原因 missing field `date` 請洽所屬營業員"},
      {"not a list", parse(R"({"XBFTXORDS":{"XBFTXORDS":{}}})"),
       "回傳格式解析失敗: 原因 invalid type: map, expected a sequence 請洽所屬營業員"},
  };
  for (const Failure& f : batch_failures) {
    SCOPED_TRACE(f.name);
    auto r = kavro::models::stock::order_results_from_batch_reply(f.reply);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), f.display);
  }
}

// Pins the complete text, so a member that is added, renamed or moved changes the result. Optional
// values print bare or as None, without a Some(...) around them, and nested details are indented
// by another four spaces per level.
TEST(StockOrderResult, PythonTextForm) {
  OrderResult r;
  r.date = "20250102";
  r.seq_no = "7";
  r.branch_no = "6460";
  r.account = "26";
  r.order_no = "A0001";
  r.market_type = MarketType::Common;
  r.buy_sell = BSAction::Buy;
  // A whole price prints without a fraction, as 10, while 10.25 keeps its digits. Fill records
  // differ here: their text shows 35.0.
  r.price = 10.0;
  r.after_price = 10.25;
  r.filled_money = 13;
  r.last_time = "09:00";
  // The quote inside the time checks escaping: t"1 has to come out as "t\"1".
  r.details = std::vector<OrderDetail>{
      OrderDetail{50, "t\"1", 4, std::nullopt, 25.0, std::nullopt, 200.0, std::nullopt, std::nullopt}};
  EXPECT_EQ(kavro::util::multi_line(r),
            "OrderResult {\n"
            "    function_type: None,\n"
            "    date: \"20250102\",\n"
            "    seq_no: \"7\",\n"
            "    branch_no: \"6460\",\n"
            "    account: \"26\",\n"
            "    order_no: \"A0001\",\n"
            "    asset_type: None,\n"
            "    market: None,\n"
            "    market_type: Common,\n"
            "    stock_no: None,\n"
            "    buy_sell: Buy,\n"
            "    price_type: None,\n"
            "    price: 10,\n"
            "    quantity: None,\n"
            "    time_in_force: None,\n"
            "    order_type: None,\n"
            "    is_pre_order: false,\n"
            "    status: None,\n"
            "    after_price_type: None,\n"
            "    after_price: 10.25,\n"
            "    unit: None,\n"
            "    after_qty: None,\n"
            "    filled_qty: None,\n"
            "    filled_money: 13,\n"
            "    before_qty: None,\n"
            "    before_price: None,\n"
            "    user_def: None,\n"
            "    last_time: \"09:00\",\n"
            "    details: [\n"
            "        OrderDetail {\n"
            "            function_type: 50,\n"
            "            modified_time: \"t\\\"1\",\n"
            "            before_qty: 4,\n"
            "            after_qty: None,\n"
            "            before_price: 25,\n"
            "            after_price: None,\n"
            "            filled_money: 200,\n"
            "            status: None,\n"
            "            err_msg: None,\n"
            "        },\n"
            "    ],\n"
            "    error_message: None,\n"
            "}");
  // An empty list stays on one line as [], in contrast to absent details, which would print None.
  r.details = std::vector<OrderDetail>{};
  EXPECT_NE(kavro::util::multi_line(r).find("    details: [],\n"), std::string::npos);
}

// ---- fills

const std::string kFill =
    R"({"date":"20250102","comp":6460,"sett":"26","comm":"x0001","symb":"2881","losh":1,"txtr":0,)"
    R"("txse":"7","fxse":"f1","agpr":35.2,"agsh":1000,"fxpr":35,"fxtm":"09:00:01","clor":"n1","ttec":"push key"})";

// Reads the same kind of record from an object and from a list. The object's ttec is no member of
// a fill, so it is ignored; the integer 35 under fxpr becomes the double 35.0, and that form shows
// in the text as well.
TEST(StockFilled, ReadsObjectsAndArrays) {
  auto fill = kavro::models::stock::read_filled_data(parse(kFill));
  ASSERT_TRUE(fill) << fill.error().message;
  EXPECT_EQ(*fill, (kavro::models::stock::FilledData{"20250102", "6460", "26", "x0001", "2881", BSAction::Buy,
                                                     OrderType::Stock, "7", "f1", 35.2, 1000, 35.0,
                                                     "09:00:01", "n1"}));
  EXPECT_EQ(kavro::util::multi_line(*fill),
            "FilledData {\n"
            "    date: \"20250102\",\n"
            "    branch_no: \"6460\",\n"
            "    account: \"26\",\n"
            "    order_no: \"x0001\",\n"
            "    stock_no: \"2881\",\n"
            "    buy_sell: Buy,\n"
            "    order_type: Stock,\n"
            "    seq_no: \"7\",\n"
            "    filled_no: \"f1\",\n"
            "    filled_avg_price: 35.2,\n"
            "    filled_qty: 1000,\n"
            "    filled_price: 35.0,\n"
            "    filled_time: \"09:00:01\",\n"
            "    user_def: \"n1\",\n"
            "}");

  // The 14 values follow the member order of FilledData, with null in the eighth and last places
  // for the optional seq_no and user_def. The branch 15901.0 is written without its fraction.
  auto array = kavro::models::stock::read_filled_data(
      parse(R"(["d",15901.0,"26","x","2881",2,10,null,"f",35,1000,35,"t",null])"));
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->branch_no, "15901");
  EXPECT_EQ(array->buy_sell, BSAction::Sell);
  EXPECT_EQ(array->order_type, OrderType::DayTrade);
  EXPECT_EQ(array->seq_no, std::nullopt);
  // Thirteen values are refused although the missing last one could have been null: the list form
  // needs its full length, whereas the order record accepts two lengths.
  EXPECT_EQ(
      kavro::models::stock::read_filled_data(parse(R"(["d",1,"26","x","2881",2,10,null,"f",35,1000,35,"t"])"))
          .error()
          .message,
      "invalid length 13, expected struct FilledData with 14 elements");
}

// Starts from a good fill and replaces one piece of its text, so the message can be put down to
// that one change.
TEST(StockFilled, FieldFailures) {
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    std::string message;  // "" reads
  };
  // 1000.0 is refused for agsh even though it is a whole number, because it is written as a
  // floating point value. An unknown losh code such as 7 still reads, as it does for orders. The
  // rows that replace a number keep the key in the searched text, so the replacement cannot hit
  // another number.
  const std::vector<Case> cases = {
      {"no txse and clor", R"("txse":"7",)", "", ""},
      {"no fxtm", R"(,"fxtm":"09:00:01")", "", "missing field `fxtm`"},
      {"comp as text", R"("comp":6460)", R"("comp":"6460")", R"(invalid type: string "6460", expected f64)"},
      {"agsh as float", R"("agsh":1000)", R"("agsh":1000.0)",
       "invalid type: floating point `1000.0`, expected i32"},
      {"agsh too big", R"("agsh":1000)", R"("agsh":2147483648)",
       "invalid value: integer `2147483648`, expected i32"},
      {"losh unknown", R"("losh":1)", R"("losh":7)", ""},
      {"date null", R"("date":"20250102")", R"("date":null)", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, because the replacement changes the text in place.
    std::string text = kFill;
    // The searched piece must occur in kFill exactly as written. If it does not, find returns npos
    // and replace throws std::out_of_range, which ends the test in place of failing one row.
    text.replace(text.find(c.from), c.from.size(), c.to);
    auto fill = kavro::models::stock::read_filled_data(parse(text));
    EXPECT_EQ(fill ? "" : fill.error().message, c.message);
  }
}

// Separates three outcomes of a fill reply: a list that may be empty, the no-data error and the
// parse error.
TEST(StockFilled, FillHistoryReply) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::size_t> count;
    std::string display;
  };
  // A reply that is plain text succeeds with 0 fills, but an object without the outer key is no
  // data. Null means different things by level: as the outer value it is no data, as the inner one
  // it is a parse error, because the inner key is there and must hold a list.
  const std::vector<Case> cases = {
      {"two fills", R"({"XBFTXFILS":{"XBFTXFILS":[)" + kFill + "," + kFill + "]}}", 2, ""},
      {"empty", R"({"XBFTXFILS":{"XBFTXFILS":[]}})", 0, ""},
      {"no wrapper at all", R"("text")", 0, ""},
      {"no outer key", R"({"other":1})", std::nullopt, "查無資料"},
      {"outer null", R"({"XBFTXFILS":null})", std::nullopt, "查無資料"},
      {"no inner key", R"({"XBFTXFILS":{}})", std::nullopt, "查無資料"},
      {"second fill bad", R"({"XBFTXFILS":{"XBFTXFILS":[)" + kFill + R"(,{"date":"d"}]}})", std::nullopt,
       "回傳格式解析失敗: 原因 missing field `comp` 請洽所屬營業員"},
      {"inner not a list", R"({"XBFTXFILS":{"XBFTXFILS":null}})", std::nullopt,
       "回傳格式解析失敗: 原因 invalid type: null, expected a sequence 請洽所屬營業員"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fills = kavro::models::stock::filled_data_from_reply(parse(c.reply));
    // Asserting that both agree on success keeps the branches below from reading a value or an
    // error that is not there.
    ASSERT_EQ(fills.has_value(), c.count.has_value());
    if (fills) {
      EXPECT_EQ(fills->size(), *c.count);
    } else {
      EXPECT_EQ(fills.error().display(), c.display);
    }
  }
}

// Pushed reports and fills carry their own keys beside the record's; the records read through them.
TEST(StockPush, OrderReportsAndFillsReadAsStockRecords) {
  // The push's message is put together from two keys, txen in brackets followed by txec:
  // "rejected" and "E12" give "[rejected]E12". The record reads txec by itself as its
  // error_message.
  auto report = kavro::read_stock_order_push(
      record(R"("lino":0,"sess":0,"symb":"2881","txen":"rejected","txec":"E12")"));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->message, "[rejected]E12");
  EXPECT_EQ(report->record.stock_no, "2881");
  EXPECT_EQ(report->record.market_type, MarketType::Common);
  EXPECT_EQ(report->record.error_message, "E12");

  // A push whose record part does not read fails as a whole, with the record's own message, even
  // though txen is present.
  auto bad_report = kavro::read_stock_order_push(parse(R"({"domn":1,"txen":"x"})"));
  ASSERT_FALSE(bad_report);
  EXPECT_EQ(bad_report.error().message, "missing field `date`");

  auto fill = kavro::read_stock_fill_push(parse(kFill));
  ASSERT_TRUE(fill) << fill.error().message;
  EXPECT_EQ(fill->record.filled_qty, 1000);
  // The fill does carry a ttec text, yet no message is made from it.
  EXPECT_EQ(fill->message, std::nullopt);
}

// A key that a gateway record repeats fails the record, whichever value came last; repeated keys
// outside the record's table, and the leniently read details, do not.
TEST(StockRecords, RepeatedKeysAreDuplicateFields) {
  std::string twice_agsh = kFill;
  // 11 is the length of "agsh":1000 with its quotes, so the old member is replaced exactly by two
  // members. A different count would leave stray digits or cut into the next key.
  twice_agsh.replace(twice_agsh.find(R"("agsh":1000)"), 11, R"("agsh":1000,"agsh":2000)");
  struct Case {
    const char* name;
    std::string outcome;
    std::string expected;
  };
  // The three helpers reduce a result to one text, either a short summary or the error message, so
  // one table can compare successes and failures.
  const auto order = [](const Json& value) {
    auto r = deserialize_order_result(value);
    return r ? "order " + r->seq_no + " details:" + (r->details ? "yes" : "no") : r.error().message;
  };
  const auto fill = [](const Json& value) {
    auto r = kavro::models::stock::read_filled_data(value);
    return r ? "fill " + std::to_string(r->filled_qty) : r.error().message;
  };
  const auto pushed_fill = [](const Json& value) {
    auto r = kavro::read_stock_fill_push(value);
    return r ? "fill " + std::to_string(r->record.filled_qty) : r.error().message;
  };
  // The results are worked out while the table is built, so SCOPED_TRACE names just the
  // comparison. A repeated tttm, or a repeated inner details key, costs the order its details even
  // where the last value alone would read. The unknown key zz may repeat freely, and the final row
  // shows that the unchanged fill text reads.
  const std::vector<Case> cases = {
      {"order record", order(record(R"("txse":"00000000008")")), "duplicate field `txse`"},
      {"order record, key outside the table", order(record(R"("zz":1,"zz":2)")),
       "order 00000000007 details:no"},
      {"order record, repeated key inside its details",
       order(record(R"("XBFTXSTTS":{"XBFTXSTTS":[{"tttm":"a","tttm":"b"}]})")),
       "order 00000000007 details:no"},
      {"order record, details key twice",
       order(record(R"("XBFTXSTTS":{"XBFTXSTTS":[],"XBFTXSTTS":[{"tttm":"a"}]})")),
       "order 00000000007 details:no"},
      {"fill record", fill(parse(twice_agsh)), "duplicate field `agsh`"},
      {"pushed fill", pushed_fill(parse(twice_agsh)), "duplicate field `agsh`"},
      {"fill record, once", fill(parse(kFill)), "fill 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.outcome, c.expected);
  }
}

// Stock and futures/options records work their shown values out of the same wire values by the
// same rules, and a finished record keeps none of those wire values: it equals a record that shows
// the same. Fill records among the change records show prices per unit and their filled money.
TEST(OrderRecordFinish, BothKindsWorkOutTheSameValues) {
  struct Case {
    const char* name;
    std::string keys;
    std::optional<std::int32_t> status;
    bool is_pre_order;
    std::string last_time;
    std::optional<std::string> error_message;
  };
  const std::vector<Case> cases = {
      {"ttst ending in 4 over txst 0", R"("ttst":14,"txst":0)", 4, true, "", std::nullopt},
      {"txst alone", R"("txst":30)", 30, false, "", std::nullopt},
      {"tttm over txtm", R"("tttm":"09:00:02","txtm":"09:00:01")", std::nullopt, false, "09:00:02",
       std::nullopt},
      {"txtm alone", R"("txtm":"09:00:01")", std::nullopt, false, "09:00:01", std::nullopt},
      {"txec over ttec", R"("txec":"first","ttec":"second")", std::nullopt, false, "", "first"},
      {"ttec alone", R"("ttec":"second")", std::nullopt, false, "", "second"},
  };
  // Left without its closing brace so that each case can append its keys. It holds the required
  // members that both readers need.
  const std::string base = R"({"domn":2,"lino":1,"sess":0,"date":"d","txse":"7","comp":6460,"sett":"26")";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json value = parse(base + "," + c.keys + "}");
    auto stock = deserialize_order_result(value);
    auto futopt = kavro::models::futopt::deserialize_futopt_order_result(value);
    ASSERT_TRUE(stock) << stock.error().message;
    ASSERT_TRUE(futopt) << futopt.error().message;
    EXPECT_EQ(stock->status, c.status);
    EXPECT_EQ(futopt->status, c.status);
    EXPECT_EQ(stock->is_pre_order, c.is_pre_order);
    EXPECT_EQ(futopt->is_pre_order, c.is_pre_order);
    EXPECT_EQ(stock->last_time, c.last_time);
    EXPECT_EQ(futopt->last_time, c.last_time);
    EXPECT_EQ(stock->error_message, c.error_message);
    EXPECT_EQ(futopt->error_message, c.error_message);
    // The raw source values must be back at their defaults once the record is finished. If they
    // stayed, two records showing the same values but built from different keys would compare
    // unequal.
    EXPECT_EQ(stock->sources, kavro::models::OrderSources{});
    EXPECT_EQ(futopt->sources, kavro::models::OrderSources{});
  }

  // Change records: kind 50 sends amounts (prices per unit, none for a count of 0, and the
  // after-amount as filled money); other kinds keep their prices.
  const Json details = parse(base + R"(,"XBFTXSTTS":{"XBFTXSTTS":[)"
                                    R"({"tttp":50,"tttm":"a","ttov":4,"ttva":2,"ttor":100,"ttra":50},)"
                                    R"({"tttp":50,"tttm":"b","ttov":0,"ttva":2,"ttor":100,"ttra":50},)"
                                    R"({"tttp":10,"tttm":"c","ttov":4,"ttva":2,"ttor":100,"ttra":50}]}})");
  auto stock = deserialize_order_result(details);
  auto futopt = kavro::models::futopt::deserialize_futopt_order_result(details);
  // The size is asserted before the loop indexes both detail lists with the same position.
  ASSERT_TRUE(stock && stock->details && stock->details->size() == 3);
  ASSERT_TRUE(futopt && futopt->details && futopt->details->size() == 3);
  struct Prices {
    std::optional<double> before, after, filled;
  };
  // First record: 100 / 4 and 50 / 2 both give 25, with 50 as filled money. Second: a before count
  // of 0 gives no before price, while the after price is still 25. Third: kind 10 keeps 100 and 50
  // as sent and has no filled money.
  const std::vector<Prices> expected = {
      {25.0, 25.0, 50.0}, {std::nullopt, 25.0, 50.0}, {100.0, 50.0, std::nullopt}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& s = stock->details->at(i);
    const auto& f = futopt->details->at(i);
    EXPECT_EQ(s.before_price, expected[i].before);
    EXPECT_EQ(f.before_price, expected[i].before);
    EXPECT_EQ(s.after_price, expected[i].after);
    EXPECT_EQ(f.after_price, expected[i].after);
    EXPECT_EQ(s.filled_money, expected[i].filled);
    EXPECT_EQ(f.filled_money, expected[i].filled);
  }
}

}  // namespace
