// The smart-order queries and the cancellation: the entries they read (keyed and positional
// forms, the kinds of every field, the text form), the request each one sends, the checks before
// anything is sent, the service's verdicts and the account filter, and a whole round against the
// fake gateway's smart-order book: place, find, cancel.

#include <fake_gateway.h>
#include <golden.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/contract.h"
#include "kavro/kavro_sdk/contract_query.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/contract/condition_detail.h"
#include "logged_in_sdk.h"
#include "util/dates.h"
#include "util/json.h"
#include "util/text_form.h"

namespace kavro {
namespace {

using namespace models::contract;
using models::auth::Account;
using util::Json;
using namespace std::chrono_literals;

// A query reply's entry with one take-profit line, as the service sends it.
Json entry_json() {
  // Hands out a fresh copy by value, so a test can erase or overwrite keys without disturbing the
  // entry another case starts from. The tests below lean on its values: account number 26,
  // ticketID 2330, order kind 1301 and one line under parentChildRecords.
  return testing::golden_reply("contract/condition_detail")["RESPONSE"]["responses"][0];
}

// Builds the value that sits under "RESPONSE". The defaults describe a success, because code "0"
// is the one the readers accept; pass another code and an advisory to get a refusal.
Json reply_json(Json responses, const char* code = "0", const char* advisory = "") {
  Json out = {{"reply", {{"replyCode", code}, {"advisory", advisory}}}};
  // A discarded Json is the marker for leaving the key out altogether. A null is not discarded, so
  // it is stored as `"responses": null`, which lets the table below test the absent and the null
  // list separately.
  if (!responses.is_discarded()) out["responses"] = std::move(responses);
  return out;
}

// The field values of an entry in field order, as its positional form.
Json positional(const Json& keyed, const std::vector<const char*>& keys) {
  // A key the entry lacks becomes a null in its slot instead of being skipped. Skipping it would
  // shift each later value one field to the left, and the array would no longer have as many
  // elements as there are keys.
  Json out = Json::array();
  for (const char* key : keys) out.push_back(keyed.contains(key) ? keyed[key] : Json());
  return out;
}

// The order is the contract here: element i of a positional entry is read into field i of
// ConditionDetail, the same order the text form prints, so ticketID lands in symbol and acno in
// account. There are 25 keys, and the length cases below count on that number. A field added to
// the record must be added here at the same position.
const std::vector<const char*> kEntryKeys = {"guid",
                                             "batchNo",
                                             "sOrderLevel",
                                             "statusTime",
                                             "orderkindNoName",
                                             "parentGUID",
                                             "ticketID",
                                             "amount",
                                             "childBatchNo",
                                             "acno",
                                             "contentConvert",
                                             "notifyConvert",
                                             "buySellConvert",
                                             "productConvert",
                                             "priceConvert",
                                             "stockNosConvert",
                                             "matchNosConvert",
                                             "subscribeTime",
                                             "stDate",
                                             "statusCodeConvert",
                                             "statusErrorConvert",
                                             "detailRecordsCount",
                                             "detailRecords",
                                             "parentChildRecordsCount",
                                             "parentChildRecords"};

// Each case builds a reply, reads it through detail_query_result and compares either success or
// the exact error text. The texts matter as much as the failures, since they show which of several
// problems in one entry is reported first.
TEST(ConditionDetailRecords, ReadingEdgeTable) {
  struct Case {
    const char* name;
    std::function<Json()> reply;  // the value under "RESPONSE"
    const char* error;            // nullptr: reads
  };
  // Makes a reply builder that changes one entry. The change is captured by value because the
  // returned lambda runs later, in the loop, when the parameter of this call no longer exists.
  auto with_entry = [](std::function<void(Json&)> change) {
    return [change] {
      Json entry = entry_json();
      change(entry);
      return reply_json(Json::array({entry}));
    };
  };
  const Case cases[] = {
      {"keyed", [] { return reply_json(Json::array({entry_json()})); }, nullptr},
      {"no responses", [] { return reply_json(Json(Json::value_t::discarded)); }, nullptr},
      {"null responses", [] { return reply_json(nullptr); }, nullptr},
      {"no reply",
       [] {
         // The list may be missing or null, but the reply part may not: without it there is no
         // code to judge the answer by, so a good entry does not help.
         return Json{{"responses", Json::array({entry_json()})}};
       },
       "missing field `reply`"},
      {"null value", [] { return Json(); }, "invalid type: null, expected struct ConditionDetailResult"},
      {"no ticketID", with_entry([](Json& e) { e.erase("ticketID"); }), "missing field `ticketID`"},
      {"no guid nor batchNo (first in field order)", with_entry([](Json& e) {
         // Both keys are gone and only guid is named. The missing key reported is the first one in
         // field order, whatever the order in which they were erased here.
         e.erase("batchNo");
         e.erase("guid");
       }),
       "missing field `guid`"},
      {"wrong kind before missing key", with_entry([](Json& e) {
         // guid comes before amount in field order, yet the complaint is about amount. Keys that
         // are present are checked for their kind as they are read, and only afterwards are the
         // absent ones looked for.
         e.erase("guid");
         e["amount"] = 2;
       }),
       "invalid type: integer `2`, expected a string"},
      {"number count", with_entry([](Json& e) { e["detailRecordsCount"] = 0; }),
       "invalid type: integer `0`, expected a string"},
      {"case differs", with_entry([](Json& e) {
         // Keys are matched with their exact case. TicketID counts as an unknown key, which is
         // ignored, so the entry ends up lacking ticketID.
         e.erase("ticketID");
         e["TicketID"] = "2330";
       }),
       "missing field `ticketID`"},
      {"object as list", with_entry([](Json& e) { e["detailRecords"] = Json::object(); }),
       "invalid type: map, expected a sequence"},
      {"line error null",
       with_entry([](Json& e) { e["parentChildRecords"][0]["statusErrorConvert"] = nullptr; }),
       "invalid type: null, expected a string"},
      {"entry error null, line without guid", with_entry([](Json& e) {
         // Counterpart of the case before it: statusErrorConvert may be null on the entry but must
         // be a string on a line, while guid may be missing on a line but not on the entry. The
         // two record types share key names, not rules.
         e["statusErrorConvert"] = nullptr;
         e["parentChildRecords"][0].erase("guid");
       }),
       nullptr},
      {"positional entry", [] { return reply_json(Json::array({positional(entry_json(), kEntryKeys)})); },
       nullptr},
      {"24 elements",
       [] {
         // Dropping the last of 25 values leaves 24. A short positional entry is refused even
         // though every value still present is good; no field is filled in by default.
         Json entry = positional(entry_json(), kEntryKeys);
         entry.erase(entry.size() - 1);
         return reply_json(Json::array({entry}));
       },
       "invalid length 24, expected struct ConditionDetail with 25 elements"},
      {"26 elements",
       [] {
         // One value too many is refused as well, with a different message: the 25 fields are read
         // first and the leftover element is noticed afterwards. Unlike an unknown key in the
         // keyed form, it is not ignored.
         Json entry = positional(entry_json(), kEntryKeys);
         entry.push_back("x");
         return reply_json(Json::array({entry}));
       },
       "invalid length 26, expected fewer elements in array"},
      {"positional result",
       [] {
         // The result itself can be positional too, with the list of entries first and the reply
         // second. The reply inside stays keyed, so the two forms may be mixed level by level.
         return Json::array({Json::array(), {{"replyCode", "0"}, {"advisory", ""}}});
       },
       nullptr},
  };
  // The reply is built inside the loop, so a failing case is reported under its own name by
  // SCOPED_TRACE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = detail_query_result(Json{{"RESPONSE", c.reply()}});
    if (c.error == nullptr) {
      EXPECT_TRUE(read.has_value()) << read.error().display();
    } else {
      // Must be an ASSERT, since the next line reads the error and there is none to read after a
      // success. It leaves the whole test, so the cases after a wrongly accepted reply do not run.
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().display(), c.error);
    }
  }
}

// Checks that reading neither tidies nor recomputes: empty strings, absent values and counts
// arrive in the record as the service sent them, and an unknown key does no harm.
TEST(ConditionDetailRecords, ValuesKeptAsSent) {
  Json entry = entry_json();
  entry["orderkindNoName"] = "";
  entry["unknown"] = Json::array({1, 2});
  // Two entries, the changed one first and the untouched one second. The second shows that the
  // changes stay within their entry, and serves as the reference for the positional form at the
  // end.
  auto read = detail_query_result(Json{{"RESPONSE", reply_json(Json::array({entry, entry_json()}))}});
  ASSERT_TRUE(read.has_value()) << read.error().display();
  ASSERT_EQ(read->size(), 2u);
  const ConditionDetail& first = (*read)[0];
  EXPECT_EQ(first.condition_type, "");  // empty, not none
  EXPECT_EQ(first.parent_guid, std::nullopt);
  EXPECT_EQ(first.error_message, std::nullopt);
  EXPECT_EQ(first.TPSLCount, "7");  // the service's count, not the list's length
  ASSERT_EQ(first.TPSLRecord.size(), 1u);
  // A line without a GUID is still a line: its guid is none, and its own price of 600 is kept
  // apart from the 580 of the parent entry.
  EXPECT_EQ(first.TPSLRecord[0].guid, std::nullopt);
  EXPECT_EQ(first.TPSLRecord[0].condition_price, "600");
  EXPECT_EQ((*read)[1].condition_type, "1301");
  // The positional form reads the same entry.
  auto by_position = detail_query_result(
      Json{{"RESPONSE", reply_json(Json::array({positional(entry_json(), kEntryKeys)}))}});
  ASSERT_TRUE(by_position.has_value());
  // Compares whole records, so one value read into the neighbouring field of the positional form
  // is enough to fail here.
  EXPECT_EQ((*by_position)[0], (*read)[1]);
}

// Covers the step after reading: a well-formed reply can still be a refusal, and then the advisory
// becomes the error text.
TEST(ConditionDetailRecords, ServiceVerdicts) {
  // The code is compared as text, not as a number: "00" is a refusal although it is numerically
  // zero. The entry that came along is dropped, and the caller gets the advisory alone.
  auto refused =
      detail_query_result(Json{{"RESPONSE", reply_json(Json::array({entry_json()}), "00", "查無資料")}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "查無資料");
  // An empty code is not taken for success either. The error text is again the advisory, here an
  // empty one, so callers must test for the error itself and not for a non-empty message.
  auto empty_code = detail_query_result(Json{{"RESPONSE", reply_json(Json::array(), "", "")}});
  ASSERT_FALSE(empty_code.has_value());
  EXPECT_EQ(empty_code.error().display(), "");
  // With code "0" a missing list means that nothing was found: success with an empty vector, not
  // an error.
  auto none = detail_query_result(Json{{"RESPONSE", reply_json(Json(Json::value_t::discarded))}});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // A cancellation carries no entries, so the advisory is the whole result: it is the value when
  // the code is "0" and the error text otherwise.
  auto cancelled =
      cancel_result(Json{{"RESPONSE", {{"reply", {{"replyCode", "0"}, {"advisory", "刪單成功"}}}}}});
  EXPECT_EQ(cancelled, "刪單成功");
  auto not_cancelled =
      cancel_result(Json{{"RESPONSE", {{"reply", {{"replyCode", "1"}, {"advisory", "查無"}}}}}});
  ASSERT_FALSE(not_cancelled.has_value());
  EXPECT_EQ(not_cancelled.error().display(), "查無");
  // Without a "RESPONSE" key the value is treated as null, so the error speaks of null and names
  // the struct that was expected there.
  auto unreadable = cancel_result(Json::object());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().display(), "invalid type: null, expected struct CancelResult");
}

// Pins the layout character by character: four spaces per level, a comma after each field
// including the last, an empty list on one line and a filled one spread over several. Field names
// come from the record, not from the wire keys, so acno prints as account.
TEST(ConditionDetailRecords, TextForm) {
  Json entry = entry_json();
  // The quote in the GUID must come out escaped, as g\"1. The parent GUID is set so that an
  // optional with a value is seen too: it prints as the bare string, while the empty error_message
  // prints as None.
  entry["guid"] = "g\"1";
  entry["parentGUID"] = "p-1";
  auto read = detail_query_result(Json{{"RESPONSE", reply_json(Json::array({entry}))}});
  ASSERT_TRUE(read.has_value());
  const std::string text = util::multi_line((*read)[0], util::TextFlavor::Python);
  EXPECT_EQ(text,
            "ConditionDetail {\n"
            "    guid: \"g\\\"1\",\n"
            "    batch_no: \"\",\n"
            "    order_level: \"0\",\n"
            "    last_time: \"2025/03/01 09:00:00\",\n"
            "    condition_type: \"1301\",\n"
            "    parent_guid: \"p-1\",\n"
            "    symbol: \"2330\",\n"
            "    order_amount: \"2\",\n"
            "    child_batch_no: \"\",\n"
            "    account: \"26\",\n"
            "    condition_content: \"成交價>=580\",\n"
            "    action: \"買進\",\n"
            "    condition_buy_sell: \"B\",\n"
            "    condition_symbol: \"2330\",\n"
            "    condition_price: \"580\",\n"
            "    condition_volume: \"2\",\n"
            "    condition_filled_volume: \"0\",\n"
            "    create_time: \"2025/03/01 08:59:00\",\n"
            "    start_date: \"2025/03/01\",\n"
            "    status: \"洗價中\",\n"
            "    error_message: None,\n"
            "    detail_records_count: \"0\",\n"
            "    detail_records: [],\n"
            "    TPSLCount: \"7\",\n"
            "    TPSLRecord: [\n"
            "        ParentChildRecord {\n"
            "            guid: None,\n"
            "            account: \"26\",\n"
            "            condition_content: \"成交價>=600\",\n"
            "            action: \"賣出\",\n"
            "            condition_buy_sell: \"S\",\n"
            "            condition_symbol: \"2330\",\n"
            "            condition_price: \"600\",\n"
            "            condition_volume: \"2\",\n"
            "            condition_filled_volume: \"0\",\n"
            "            start_date: \"2025/03/01\",\n"
            "            status: \"洗價中\",\n"
            "            error_message: \"\",\n"
            "        },\n"
            "    ],\n"
            "}");
}

// --- against the fake gateway ---

std::chrono::system_clock::time_point query_day(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // sys_days is midnight UTC. Moving to noon keeps the calendar day the same for local zones up to
  // eleven hours ahead of UTC or twelve behind, so a date taken from this clock does not depend on
  // where the test runs.
  return sys_days(year(y) / month(m) / day(d)) + hours(12);
}

// Stops right after the opening quote of the request id. The test appends N"} to close it,
// matching the placeholder that last_text puts in.
const char* const kQueryHeader = R"({"_intf":"LTWVESQAL","_oprn":"GetXBFTXOrd","_requestID":")";

// The smallest answer that counts as a success: an empty status, code "0" and an empty list.
// Enough for tests that look only at what was sent.
Json empty_answer() {
  return {{"status", Json::object()}, {"body", {{"RESPONSE", reply_json(Json::array())}}}};
}

// Runs the queries and the cancellation with the SDK logged in to the fake gateway. The gateway's
// frames, the captured log and the pinned clock are shared by all the calls within one test, so a
// test that checks the log or counts frames has to clear or take the count first.
class ContractQueryTest : public testing::PersonalLoginSdkTest {
 protected:
  // Queries and cancellations go out under two different operation names, and both are counted.
  // Only the difference between two calls means something, because frames sent earlier are
  // included.
  std::size_t sent() {
    return gw().frames({{"oprn", "GetXBFTXOrd"}}).size() + gw().frames({{"oprn", "AtxXBFTXORD"}}).size();
  }

  // The text of the last query or command frame, the request id replaced by "N".
  std::string last_text(const char* oprn) {
    auto frames = gw().frames({{"oprn", oprn}});
    // With nothing sent there is no last frame to look at. The empty text makes the caller's
    // comparison fail instead of calling back() on an empty vector.
    if (frames.empty()) return {};
    std::string text = frames.back().data;
    const std::string id = "\"_requestID\":\"" + frames.back().request_id + "\"";
    // The id differs from request to request, so it is swapped for a fixed letter and the rest can
    // be compared byte for byte. The search includes the key name, so the same characters
    // elsewhere in the frame are not touched.
    text.replace(text.find(id), id.size(), "\"_requestID\":\"N\"");
    return text;
  }

  // Takes the path of a command: run_command gets the log tag, the function that makes the order
  // and its arguments. The queries, in contrast, are called directly on the SDK.
  auto cancel(Account account, std::string guid, kavro_sdk::ConditionMarket market) {
    return run_command(kavro_sdk::kCancelConditionTag, &kavro_sdk::make_cancel_condition_order,
                       kavro_sdk::CancelConditionArgs{std::move(account), std::move(guid), market});
  }

  // Holds the day at 2025-03-01 for the whole test body. The dates used below are chosen around
  // it: the placed order starts on that day, and the reversed history range ends exactly one year
  // before it.
  util::ScopedClock clock_{query_day(2025, 3, 1)};
};

// Compares the frames as text, so key order and escaping count as well. Keys are sorted at both
// levels, and "request" is a string that itself holds JSON, which is why its quotes appear
// escaped. A changed default or a reordered key fails here even if the meaning is the same.
TEST_F(ContractQueryTest, RequestsByteForByte) {
  struct Case {
    const char* name;
    std::function<bool(kavro_sdk::KavroSdk&)> call;
    const char* params;  // after the header
    const char* tag;
  };
  // Reduces the result to success or failure, so that all the cases fit one function type; the
  // entries are of no interest here.
  auto ok = [](const auto& r) { return r.has_value(); };
  const Case cases[] = {
      {"stock trail orders",
       [&](auto& sdk) { return ok(kavro_sdk::query_trail_order(sdk, kStock, std::nullopt)); },
       R"({"_json":1,"domn":"1","request":"{\"acno\":\"26\",\"marketType\":\"T\",\"orderKindNo\":\"1308\",\"telno\":\"0\",\"unit\":\"6460\"}","sbdm":"0","webapi":"QMT01"})",
       "[query_trail_order]: "},
      {"night futures trail orders",
       [&](auto& sdk) {
         // The night session shows in two places: marketType is G and an extra "lino" of 31
         // appears. The order kind depends on the market as well, 2305 here against 1308 for
         // stocks.
         return ok(kavro_sdk::query_trail_order(sdk, kFutopt, FutOptConditionMarketType::FutureNight));
       },
       R"({"_json":1,"domn":"2","lino":"31","request":"{\"acno\":\"1234567\",\"marketType\":\"G\",\"orderKindNo\":\"2305\",\"telno\":\"0\",\"unit\":\"6461\"}","sbdm":"0","webapi":"QMT01"})",
       "[query_trail_order]: "},
      {"trail history",
       [&](auto& sdk) {
         // Dates are accepted with or without slashes and sent with them: 20250101 goes out as
         // 2025/01/01, and 2025/01/31 stays as it is. The day session of options has marketType O
         // and no "lino".
         return ok(kavro_sdk::query_trail_order_history(sdk, kFutopt, "20250101", "2025/01/31",
                                                        FutOptConditionMarketType::Option));
       },
       R"({"_json":1,"domn":"2","request":"{\"acno\":\"1234567\",\"endDate\":\"2025/01/31\",\"marketType\":\"O\",\"stDate\":\"2025/01/01\",\"telno\":\"0\",\"unit\":\"6461\"}","sbdm":"0","webapi":"QMH01"})",
       "[query_trail_order_history]: "},
      {"condition orders, no status",
       [&](auto& sdk) {
         // No market means the stock market, sent as T. No status selects QCT01; the status is not
         // a field of the request but part of the webapi name.
         return ok(kavro_sdk::query_condition_order(sdk, kStock, std::nullopt, std::nullopt));
       },
       R"({"_json":1,"domn":"1","request":"{\"acno\":\"26\",\"marketType\":\"T\",\"orderBy\":\"\",\"orderKindNo\":\"0\",\"telno\":\"0\",\"unit\":\"6460\"}","sbdm":"0","webapi":"QCT01"})",
       "[query_condition_order]: "},
      {"condition orders, Type11",
       [&](auto& sdk) {
         // Type11 turns into the ending of QCT11. The night session of options uses marketType P
         // and "lino" 32, so it differs from night futures in both.
         return ok(kavro_sdk::query_condition_order(sdk, kFutopt, FutOptConditionMarketType::OptionNight,
                                                    ConditionStatus::Type11));
       },
       R"({"_json":1,"domn":"2","lino":"32","request":"{\"acno\":\"1234567\",\"marketType\":\"P\",\"orderBy\":\"\",\"orderKindNo\":\"0\",\"telno\":\"0\",\"unit\":\"6461\"}","sbdm":"0","webapi":"QCT11"})",
       "[query_condition_order]: "},
      {"history Type6, a year back and reversed",
       [&](auto& sdk) {
         // Only the form of the dates is checked, not their order: a start of 2025/03/01 with an
         // end of 2024/03/01 is sent as given. Type6 is padded to two digits, giving QCH06.
         return ok(kavro_sdk::query_condition_history_all(sdk, kStock, "2025/03/01", "20240301", std::nullopt,
                                                          HistoryStatus::Type6));
       },
       R"({"_json":1,"domn":"1","request":"{\"acno\":\"26\",\"endDate\":\"2024/03/01\",\"marketType\":\"T\",\"orderBy\":\"\",\"stDate\":\"2025/03/01\",\"telno\":\"0\",\"unit\":\"6460\"}","sbdm":"0","webapi":"QCH06"})",
       "[query_condition_history_all]: "},
      {"by guid: defaults by account type, permission by market",
       [&](auto& sdk) {
         // A stock account with a futures market: "domn" stays 1, so it follows the account and
         // not the market. The two unused GUIDs are sent as the text "null", not as a JSON null.
         return ok(kavro_sdk::query_condition_by_guid(sdk, kStock, "g-1", FutOptConditionMarketType::Future));
       },
       R"({"_json":1,"domn":"1","request":"{\"dtfguid\":\"null\",\"dtguid\":\"null\",\"guid\":\"g-1\"}","sbdm":"0","webapi":"QByGuid"})",
       "[query by guid]: "},
      {"day-trade by guid",
       [&](auto& sdk) { return ok(kavro_sdk::query_condition_daytrade_by_guid(sdk, kFutopt, "")); },
       R"({"_json":1,"domn":"1","request":"{\"guid\":\"\"}","sbdm":"0","webapi":"QByGuidDT"})",
       "[query_condition_order]: "},
      {"time slice",
       [&](auto& sdk) {
         // The quote in the batch number is escaped twice, once for the inner JSON and once for
         // the string that holds it: b"1 becomes b\\\"1 on the wire. Neither the market nor the
         // account number is part of this request.
         return ok(
             kavro_sdk::query_time_slice_order(sdk, kFutopt, "b\"1", FutOptConditionMarketType::Future));
       },
       R"({"_json":1,"domn":"2","request":"{\"batchNo\":\"b\\\"1\"}","sbdm":"0","webapi":"QByBatchNo"})",
       "[query_time_slice_order]: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw().reply("GetXBFTXOrd", empty_answer(), 1);
    // Several cases share a tag, so a record left by an earlier case would satisfy the check
    // below. Clearing must come before the call.
    capture_.sink().clear();
    EXPECT_TRUE(c.call(*sdk_));
    EXPECT_EQ(last_text("GetXBFTXOrd"), std::string(kQueryHeader) + "N\"}" + c.params);
    EXPECT_TRUE(capture_.sink().contains(c.tag, "client"));
  }

  gw().reply("AtxXBFTXORD",
             {{"status", Json::object()},
              {"body", {{"RESPONSE", {{"reply", {{"replyCode", "0"}, {"advisory", "刪單成功"}}}}}}}},
             1);
  // The night market is again visible only as "lino" 31. cancelUser is not among the arguments the
  // caller gives, which is why a cancellation needs more than an account and a GUID.
  auto cancelled = cancel(kFutopt, "g-9", FutOptConditionMarketType::FutureNight);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().display();
  EXPECT_EQ(*cancelled, "刪單成功");
  EXPECT_EQ(
      last_text("AtxXBFTXORD"),
      R"({"_intf":"LTWVESQAL","_oprn":"AtxXBFTXORD","_requestID":"N"}{"_json":1,"domn":"2","lino":"31","request":"{\"cancelCH\":\"32802\",\"cancelUser\":\"A123456789\",\"guid\":\"g-9\"}","sbdm":"0","webapi":"CancelSubScribe"})");
  EXPECT_TRUE(capture_.sink().contains("[cancel_condition_order]: ", "client"));
}

// Each case must fail before anything leaves the SDK: the right error text, no new frame and no
// client log record. The checks are the same for queries and cancellations, so both kinds are
// mixed in one table.
TEST_F(ContractQueryTest, RefusalsSendAndLogNothing) {
  struct Case {
    const char* name;
    std::function<void(kavro_sdk::KavroSdk&)> prepare;
    std::function<std::optional<std::string>(kavro_sdk::KavroSdk&)> call;  // the error's text
    const char* expected;
  };
  auto error_of = [](const auto& r) -> std::optional<std::string> {
    // A success becomes none, which differs from each expected text. A call that slips past its
    // check therefore fails the comparison, and error() is not read where there is no error.
    if (r) return std::nullopt;
    return r.error().display();
  };
  auto none = [](auto&) {};
  auto logged_out = [](auto& sdk) { sdk.set_logged_in(false); };
  auto no_stock_trading = [](auto& sdk) {
    // Replaces the whole set, so futures and options trading is the only permission left and
    // whatever needs stock trading is refused.
    sdk.set_permissions(models::auth::PermissionSet{PermissionModule::FutoptTrading});
  };
  const Case cases[] = {
      {"futopt account, stock market", none,
       [&](auto& sdk) {
         // No market stands for stocks, so a futures and options account does not fit it.
         return error_of(kavro_sdk::query_condition_order(sdk, kFutopt, std::nullopt, std::nullopt));
       },
       "帳號類別錯誤"},
      {"unknown account", none,
       [&](auto& sdk) {
         // The kind is right, but the account number 99 is not one the login knows. The error text
         // is the same as for a wrong kind.
         return error_of(kavro_sdk::query_trail_order(sdk, Account{"6460", "99", "stock", ""}, std::nullopt));
       },
       "帳號類別錯誤"},
      {"cancel, logged out", logged_out, [&](auto&) { return error_of(cancel(kStock, "g", std::nullopt)); },
       "Not Login Error"},
      {"by guid, logged out", logged_out,
       [&](auto& sdk) {
         return error_of(kavro_sdk::query_condition_by_guid(sdk, kStock, "g", std::nullopt));
       },
       "Not Login Error"},
      {"day trade, logged out", logged_out,
       [&](auto& sdk) { return error_of(kavro_sdk::query_condition_daytrade_by_guid(sdk, kStock, "g")); },
       "Not Login Error"},
      {"batch, logged out", logged_out,
       [&](auto& sdk) { return error_of(kavro_sdk::query_time_slice_order(sdk, kStock, "b", std::nullopt)); },
       "Not Login Error"},
      {"day trade needs stock trading", no_stock_trading,
       [&](auto& sdk) { return error_of(kavro_sdk::query_condition_daytrade_by_guid(sdk, kStock, "g")); },
       "此 API KEY 未授權該功能"},
      {"start date with hyphens", none,
       [&](auto& sdk) {
         // Only the start date is bad here, and hyphens are enough to refuse it although the day
         // itself exists.
         return error_of(kavro_sdk::query_condition_history_all(sdk, kStock, "2025-01-01", "20250102",
                                                                std::nullopt, std::nullopt));
       },
       "日期格式錯誤"},
      {"good start, bad end", none,
       [&](auto& sdk) {
         // Slashes in the right places are not enough: month 13 is refused too. As the start date
         // is good, this shows that the end date is checked on its own.
         return error_of(
             kavro_sdk::query_trail_order_history(sdk, kStock, "20250101", "2025/13/01", std::nullopt));
       },
       "日期格式錯誤"},
      {"cancel without login record",
       [](auto& sdk) {
         // The flag is set again after the record is dropped, leaving an SDK that claims to be
         // logged in but has no login data. A check of the flag alone would let this through; the
         // cancellation still answers with the login error.
         sdk.clear_login();
         sdk.set_logged_in(true);
       },
       [&](auto&) { return error_of(cancel(kStock, "g", std::nullopt)); }, "Not Login Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one SDK, and prepare may have logged it out or cut its permissions.
    // Restoring comes first, otherwise a case could be refused for the reason of the one before
    // it.
    restore_login();
    c.prepare(*sdk_);
    capture_.sink().clear();
    const auto before = sent();
    EXPECT_EQ(c.call(*sdk_), std::optional<std::string>(c.expected));
    EXPECT_EQ(sent(), before);
    EXPECT_FALSE(capture_.sink().contains("", "client"));
  }
}

// Three different outcomes in a row on the same SDK: a body that cannot be read, a failure
// reported by the gateway, then a good answer. The last one proves that the first two left nothing
// behind that blocks a later query.
TEST_F(ContractQueryTest, FailuresLeaveTheSdkUsable) {
  gw().reply("GetXBFTXOrd", {{"status", Json::object()}, {"body", Json::object()}}, 1);
  auto unreadable = kavro_sdk::query_condition_order(*sdk_, kStock, std::nullopt, std::nullopt);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().display(), "invalid type: null, expected struct ConditionDetailResult");
  // Here the failure is in the status and there is no body at all, unlike a refusal, where the
  // status is fine and the reply code tells. Both reach the caller as an error.
  gw().reply("GetXBFTXOrd", {{"status", {{"code", 1}, {"erro", "E1"}, {"cause", "gateway down"}}}}, 1);
  auto failed = kavro_sdk::query_condition_order(*sdk_, kStock, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  // No query in this test has succeeded so far, so the tag shows that failed calls are logged too.
  EXPECT_TRUE(capture_.sink().contains("[query_condition_order]: ", "client"));

  // The account filter of the by-GUID and batch queries: only the caller's account number.
  Json other = entry_json();
  // Entries of account 27 stand before and after the one of account 26. Of the three sent only the
  // middle one may remain, so a filter that looked at just the first or the last entry would fail.
  other["acno"] = "27";
  gw().reply("GetXBFTXOrd",
             {{"status", Json::object()},
              {"body", {{"RESPONSE", reply_json(Json::array({other, entry_json(), other}))}}}},
             1);
  auto mine = kavro_sdk::query_condition_by_guid(*sdk_, kStock, "g-1", std::nullopt);
  ASSERT_TRUE(mine.has_value()) << mine.error().display();
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].account, "26");
}

// The steps build on each other and cannot be reordered: the GUID from placing is used by each
// later step, the active list is read before and after the cancellation, and the second
// cancellation needs the first to have gone through.
TEST_F(ContractQueryTest, PlacedOrderFoundAndCancelled) {
  // The start date is the pinned day, given without slashes, and the end date has them, so both
  // spellings pass through placing as well.
  kavro_sdk::StockConditionArgs args{
      kStock,
      "20250301",
      "2025/03/10",
      StopSign::Full,
      ConditionOrder{BSAction::Buy, "2330", "580", 2000, ConditionMarketType::Common,
                     ConditionPriceType::Limit, TimeInForce::ROD, ConditionOrderType::Stock},
      {Condition{TradingType::Reference, "2330", TriggerContent::MatchedPrice, "580",
                 Operator::GreaterThanOrEqual}},
      std::nullopt};
  auto placed = run_command(kavro_sdk::kPlaceContractTag, &kavro_sdk::make_place_contract_order, args);
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  // The GUID is optional in the result and is dereferenced from here on, so the test has to stop
  // if it is none.
  ASSERT_TRUE(placed->guid.has_value());

  auto active = kavro_sdk::query_condition_order(*sdk_, kStock, std::nullopt, std::nullopt);
  ASSERT_TRUE(active.has_value()) << active.error().display();
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ((*active)[0].guid, *placed->guid);
  EXPECT_EQ((*active)[0].symbol, "2330");
  // The trigger price of 580 comes back as 58000, one hundred times the value, inside the
  // comma-separated condition the book stored.
  EXPECT_EQ((*active)[0].condition_content, "T,2330,MP,58000,1");

  auto cancelled = cancel(kStock, *placed->guid, std::nullopt);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().display();
  // Cancelling the same GUID again is a refusal with the service's own text. It is not treated as
  // a repeated success, so callers that retry have to expect this error.
  auto again = cancel(kStock, *placed->guid, std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "此筆智慧單已取消");

  // A cancelled order leaves the active list but not the book: the list is empty, while the query
  // by GUID still finds the order with its cancelled status.
  auto after = kavro_sdk::query_condition_order(*sdk_, kStock, std::nullopt, std::nullopt);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());
  auto history = kavro_sdk::query_condition_by_guid(*sdk_, kStock, *placed->guid, std::nullopt);
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].status, "已取消");
  // Someone else's account number finds nothing under the same GUID.
  auto other = kavro_sdk::query_condition_by_guid(*sdk_, Account{"6460", "27", "stock", ""}, *placed->guid,
                                                  std::nullopt);
  // The request by GUID carries no account number, so the narrowing happens on the entries that
  // come back. The outcome is a success with an empty list, not an error about the account.
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->empty());
}

}  // namespace
}  // namespace kavro
