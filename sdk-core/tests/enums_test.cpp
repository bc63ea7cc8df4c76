// The enumeration tables against the gateway's codes, written out independently here so that a
// typo in a table row fails a test: request codes out, reply codes in, names and positions for
// Python, and the fallbacks with their log lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/models/reply_codes.h"
#include "logging/log.h"
#include "vocabulary/condition_constants.h"
#include "vocabulary/constants.h"

namespace {

using namespace kavro;
using kavro::log::ScopedCapture;

// One member as the gateway sees it, in declaration order.
struct Member {
  // Compared as text with both member_name and the names in EnumClassInfo, so renaming a member in
  // the table fails here even when its codes are unchanged.
  std::string_view name;
  std::string_view code;              // request code / text form / query code / reply text
  // May be empty, in which case no reply lookup is made for the member. Several codes may share
  // one member: 3, 11, 12, 101 and 102 all read as BSAction's UnSupported.
  std::vector<std::int64_t> replies;  // reply codes that read as this member
};

// Walks the expected rows by position and checks the member the table holds there, so the order of
// the rows matters as much as their content. An ASSERT in here ends only this call: the test goes
// on with its next enumeration, and one broken table does not hide the others.
template <typename E>
void check_members(std::string_view class_name, const std::vector<Member>& expected) {
  SCOPED_TRACE(std::string(class_name));
  EXPECT_EQ(enum_name<E>(), class_name);
  // The counts must agree before the loop, because a missing or extra row would otherwise shift or
  // end the positions compared below.
  ASSERT_EQ(member_count<E>(), expected.size());
  const EnumClassInfo info = enum_class_info<E>();
  EXPECT_EQ(info.name, class_name);
  // Fatal because the loop indexes member_names by pos, which would read past its end if the list
  // were shorter.
  ASSERT_EQ(info.member_names.size(), expected.size());
  for (std::size_t pos = 0; pos < expected.size(); ++pos) {
    const Member& want = expected[pos];
    SCOPED_TRACE(std::string(want.name));
    const std::optional<E> member = member_at<E>(pos);
    // Dereferencing an empty optional is undefined, so the check must stop here before *member is
    // used.
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(position(*member), pos);
    EXPECT_EQ(member_name(*member), want.name);
    EXPECT_EQ(info.member_names[pos], want.name);
    EXPECT_EQ(code_of(*member), want.code);
    for (std::int64_t code : want.replies) {
      EXPECT_EQ(find_by_reply_code<E>(code), member) << "reply code " << code;
    }
  }
  // One past the last position must give nothing. For BSAction's four members that is position 4,
  // the first one after UnDefined at 3.
  EXPECT_FALSE(member_at<E>(expected.size()).has_value());
}

// The UnDefined rows list no reply codes, as that member is what the general reader falls back to
// for a code in no row; the ReplyCodes tests cover it.
TEST(EnumTables, TradingMembersAndCodes) {
  check_members<BSAction>("BSAction", {{"Buy", "1", {1}},
                                       {"Sell", "2", {2}},
                                       {"UnSupported", "UnSupported", {3, 11, 12, 101, 102}},
                                       {"UnDefined", "UnDefined", {}}});
  check_members<TimeInForce>("TimeInForce", {{"ROD", "0", {0}},
                                             {"FOK", "10", {10}},
                                             {"IOC", "20", {20}},
                                             {"UnSupported", "UnSupported", {100}},
                                             {"UnDefined", "UnDefined", {}}});
  check_members<OrderType>("OrderType", {{"Stock", "0", {0}},
                                         {"Margin", "3", {3}},
                                         {"Short", "4", {4}},
                                         {"SBL", "6", {6}},
                                         {"DayTrade", "10", {10}},
                                         {"UnSupported", "UnSupported", {5, 13, 14}},
                                         {"UnDefined", "UnDefined", {}}});
  // Auto is the one member with a numeric request code whose two directions differ: it is sent as
  // 6 and comes back as 2. A lookup that reused the request code for replies would miss it, and
  // reply code 6 reads as UnDefined.
  check_members<FutOptOrderType>("FutOptOrderType", {{"New", "0", {0}},
                                                     {"Close", "1", {1}},
                                                     {"Auto", "6", {2}},
                                                     {"FdayTrade", "4", {4}},
                                                     {"UnSupported", "UnSupported", {3, 9}},
                                                     {"UnDefined", "UnDefined", {}}});
  // The same reply code can differ in meaning between PriceType and FutOptPriceType: 1 is LimitUp
  // here and UnSupported there, and 15 is UnSupported here and RangeMarket there, so the two
  // tables cannot share rows.
  check_members<PriceType>("PriceType", {{"Limit", "0", {0}},
                                         {"Market", "10", {10}},
                                         {"LimitUp", "1", {1}},
                                         {"LimitDown", "2", {2}},
                                         {"Reference", "21", {21}},
                                         {"UnSupported", "UnSupported", {15, 40, 41}},
                                         {"UnDefined", "UnDefined", {}}});
  check_members<FutOptPriceType>("FutOptPriceType", {{"Limit", "0", {0}},
                                                     {"Market", "10", {10}},
                                                     {"RangeMarket", "15", {15}},
                                                     {"Reference", "21", {21}},
                                                     {"UnSupported", "UnSupported", {1, 2, 40, 41}},
                                                     {"UnDefined", "UnDefined", {}}});
  // Request codes are not unique: Common and Emg both send 0, and Odd, IntradayOdd and EmgOdd all
  // send 20. The code therefore cannot be turned back into one member, and only position and name
  // tell these apart.
  check_members<MarketType>("MarketType", {{"Common", "0", {}},
                                           {"Fixing", "30", {}},
                                           {"Odd", "20", {}},
                                           {"IntradayOdd", "20", {}},
                                           {"Emg", "0", {}},
                                           {"EmgOdd", "20", {}},
                                           {"UnSupported", "UnSupported", {}},
                                           {"UnDefined", "UnDefined", {}}});
  check_members<FutOptMarketType>("FutOptMarketType", {{"Future", "1", {}},
                                                       {"Option", "2", {}},
                                                       {"FutureNight", "31", {}},
                                                       {"OptionNight", "32", {}},
                                                       {"UnSupported", "UnSupported", {}},
                                                       {"UnDefined", "UnDefined", {}}});
  // Declaration order is not code order: BatchOrderList with 120 stands before BatchOrderDetail
  // with 100, at positions 4 and 5. Sorting the rows by code would change the positions.
  check_members<Oxtp>("Oxtp", {{"NewOrder", "0", {}},
                               {"ModifyPrice", "15", {}},
                               {"ModifyQuantity", "20", {}},
                               {"CancelOrder", "30", {}},
                               {"BatchOrderList", "120", {}},
                               {"BatchOrderDetail", "100", {}},
                               {"EstimateMargin", "600", {}},
                               {"UnSupported", "UnSupported", {}},
                               {"UnDefined", "UnDefined", {}}});
  check_members<CallPut>("CallPut", {{"Call", "1", {1}},
                                     {"Put", "2", {2}},
                                     {"UnSupported", "UnSupported", {}},
                                     {"UnDefined", "UnDefined", {}}});
  check_members<Market>("Market", {{"Taiex", "TAIEX", {}},
                                   {"Taisdaq", "TAISDAQ", {}},
                                   {"Taiemg", "TAIEMG", {}},
                                   {"Unsupported", "", {}}});
  check_members<StockType>("StockType", {{"Stock", "", {}}, {"CovertBond", "", {}}, {"EtfAndEtn", "", {}}});
}

TEST(EnumTables, ConditionMembersAndCodes) {
  check_members<TradingType>("TradingType",
                             {{"Reference", "", {}}, {"Index", "", {}}, {"Scheduled", "", {}}});
  // The codes skip from 2 to 5, so they cannot be worked out from the position: GreaterThan is at
  // 2 and its code is 5.
  check_members<Operator>("Operator", {{"GreaterThanOrEqual", "1", {}},
                                       {"LessThanOrEqual", "2", {}},
                                       {"GreaterThan", "5", {}},
                                       {"LessThan", "6", {}}});
  check_members<TriggerContent>("TriggerContent", {{"BidPrice", "BP", {}},
                                                   {"AskPrice", "SP", {}},
                                                   {"MatchedPrice", "MP", {}},
                                                   {"TotalQuantity", "TQ", {}},
                                                   {"TotalValue", "TV", {}},
                                                   {"Time", "TT", {}}});
  // Codes do not follow the numbers in the names: Type3 is 47 and Type4 drops to 16.
  check_members<TimeSliceOrderType>("TimeSliceOrderType", {{"Type1", "41", {}},
                                                           {"Type2", "46", {}},
                                                           {"Type3", "47", {}},
                                                           {"Type4", "16", {}},
                                                           {"Type5", "17", {}},
                                                           {"Type6", "18", {}},
                                                           {"Type7", "19", {}}});
  check_members<StopSign>("StopSign", {{"Full", "", {}}, {"Partial", "", {}}, {"UntilEnd", "", {}}});
  // The number is padded to two digits, so Type1 is QCT01 and Type10 is QCT10. Numbers start at 1
  // and positions at 0, which puts Type10 at position 9.
  check_members<ConditionStatus>("ConditionStatus", {{"Type1", "QCT01", {}},
                                                     {"Type2", "QCT02", {}},
                                                     {"Type3", "QCT03", {}},
                                                     {"Type4", "QCT04", {}},
                                                     {"Type5", "QCT05", {}},
                                                     {"Type6", "QCT06", {}},
                                                     {"Type7", "QCT07", {}},
                                                     {"Type8", "QCT08", {}},
                                                     {"Type9", "QCT09", {}},
                                                     {"Type10", "QCT10", {}},
                                                     {"Type11", "QCT11", {}}});
  check_members<HistoryStatus>("HistoryStatus", {{"Type1", "QCH01", {}},
                                                 {"Type2", "QCH02", {}},
                                                 {"Type3", "QCH03", {}},
                                                 {"Type4", "QCH04", {}},
                                                 {"Type5", "QCH05", {}},
                                                 {"Type6", "QCH06", {}}});
  check_members<Direction>("Direction", {{"Up", "", {}}, {"Down", "", {}}});
  check_members<ConditionMarketType>(
      "ConditionMarketType",
      {{"Common", "", {}}, {"Fixing", "", {}}, {"Odd", "", {}}, {"IntradayOdd", "", {}}});
  // Positions are not shared with OrderType: DayTrade is at 3 here and at 4 there, because
  // OrderType has SBL in between. Casting one to the other by position would pick the wrong
  // member.
  check_members<ConditionOrderType>(
      "ConditionOrderType", {{"Stock", "", {}}, {"Margin", "", {}}, {"Short", "", {}}, {"DayTrade", "", {}}});
  check_members<ConditionPriceType>("ConditionPriceType", {{"Limit", "", {}},
                                                           {"Market", "", {}},
                                                           {"BidPrice", "", {}},
                                                           {"AskPrice", "", {}},
                                                           {"MatchedPrice", "", {}},
                                                           {"LimitUp", "", {}},
                                                           {"LimitDown", "", {}},
                                                           {"Reference", "", {}}});
  check_members<FutOptConditionMarketType>(
      "FutOptConditionMarketType",
      {{"Future", "", {}}, {"Option", "", {}}, {"FutureNight", "", {}}, {"OptionNight", "", {}}});
  check_members<FutOptConditionOrderType>("FutOptConditionOrderType", {{"New", "", {}}, {"Close", "", {}}});
  check_members<FutOptConditionPriceType>("FutOptConditionPriceType", {{"Limit", "", {}},
                                                                       {"Market", "", {}},
                                                                       {"BidPrice", "", {}},
                                                                       {"AskPrice", "", {}},
                                                                       {"MatchedPrice", "", {}},
                                                                       {"LimitUp", "", {}},
                                                                       {"LimitDown", "", {}},
                                                                       {"Reference", "", {}},
                                                                       {"RangeMarket", "", {}}});
}

// The static_asserts are checked while the test is compiled, so a wrong row stops the build; they
// also require the accessors to be usable in constant expressions.
TEST(EnumTables, NamedCodeAccessors) {
  static_assert(request_code(FutOptOrderType::Auto) == "6");
  // A member without a gateway code returns its own name rather than failing.
  static_assert(request_code(PriceType::UnSupported) == "UnSupported");
  static_assert(request_code(Oxtp::BatchOrderDetail) == "100");
  static_assert(text_form(Operator::GreaterThan) == "5");
  static_assert(text_form(TriggerContent::Time) == "TT");
  static_assert(query_code(ConditionStatus::Type11) == "QCT11");
  static_assert(query_code(HistoryStatus::Type1) == "QCH01");
  // Position, not gateway code, is what Python's int() shows.
  static_assert(position(BSAction::Buy) == 0 && position(MarketType::Fixing) == 1);
  static_assert(position(ConditionStatus::Type11) == 10);
  // A value outside the table (a bad cast) never reads past it.
  EXPECT_EQ(member_name(static_cast<BSAction>(9)), "?");
  EXPECT_EQ(code_of(static_cast<BSAction>(9)), "");
}

TEST(EnumTables, PythonClassDocs) {
  EXPECT_EQ(enum_class_info<BSAction>().doc, "");
  EXPECT_EQ(enum_class_info<Oxtp>().doc, "");
  EXPECT_EQ(enum_class_info<TriggerContent>().doc, "");
  const std::string_view market_doc = enum_class_info<Market>().doc;
  // A Chinese character here takes three bytes in UTF-8, so this is larger than the number of
  // characters, and an edit to the text that alters its length must change this number too.
  EXPECT_EQ(market_doc.size(), 305u);  // UTF-8 bytes
  EXPECT_NE(market_doc.find("\n用於 ICPXBF 圈券／匯撥的 request/response，以及股票庫存。\n\n"),
            std::string_view::npos);
  EXPECT_TRUE(market_doc.ends_with("caller 不應主動構造它送出。"));
}

// The match is exact: no case folding, so taiex fails, and no trimming, so TAIEX with a trailing
// space fails too. Text that matches no member gives Unsupported instead of an error or an empty
// result.
TEST(EnumTables, MarketFromText) {
  struct Case {
    std::string_view text;
    Market want;
  };
  for (const Case& c : std::vector<Case>{{"TAIEX", Market::Taiex},
                                         {"TAISDAQ", Market::Taisdaq},
                                         {"TAIEMG", Market::Taiemg},
                                         {"taiex", Market::Unsupported},
                                         {"TAIMEX", Market::Unsupported},
                                         {"TAIEX ", Market::Unsupported},
                                         {"", Market::Unsupported}}) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(market_from_text(c.text), c.want);
  }
}

// Reading a reply code: what each reader gives for codes inside and outside its table, and the
// info line (or its absence) that goes with it.
struct ReadCase {
  std::string_view reader;
  // 64 bits wide so that the table can hold the lowest std::int64_t, which checks that no sign or
  // digit is lost on the way to the log line.
  std::int64_t code;
  std::string_view want;  // member name
  std::string_view log;   // "" when no line may be written
};

// read_reply_code takes its enumeration as a template argument, so a name known only at run time
// has to be mapped to one instantiation by hand. Reducing each result to its member name gives all
// branches the same return type. A new reader needs a branch here before ReadCase rows can use it.
std::string_view read_by_name(std::string_view reader, std::int64_t code) {
  using models::read_reply_code;
  if (reader == "BSAction") return member_name(read_reply_code<BSAction>(code));
  if (reader == "TimeInForce") return member_name(read_reply_code<TimeInForce>(code));
  if (reader == "OrderType") return member_name(read_reply_code<OrderType>(code));
  if (reader == "FutOptOrderType") return member_name(read_reply_code<FutOptOrderType>(code));
  if (reader == "PriceType") return member_name(read_reply_code<PriceType>(code));
  if (reader == "FutOptPriceType") return member_name(read_reply_code<FutOptPriceType>(code));
  if (reader == "CallPut") return member_name(read_reply_code<CallPut>(code));
  // ADD_FAILURE can be used in a function that returns a value; the fatal FAIL and ASSERT forms
  // need a void one.
  ADD_FAILURE() << "no reader " << reader;
  return {};
}

// A code has three outcomes: one listed under an ordinary member gives it silently, one listed
// under UnSupported gives that member and logs, and one in no row gives UnDefined and logs. The
// log line spells the last one Undefined, with a small d. For BSAction, 1 gives Buy with no line,
// 101 gives UnSupported and 0 gives UnDefined.
TEST(ReplyCodes, FallbacksAndLogLines) {
  const std::vector<ReadCase> cases = {
      {"BSAction", 1, "Buy", ""},
      {"BSAction", 101, "UnSupported", "101, parse BSAction UnSupported Enum"},
      {"BSAction", 0, "UnDefined", "0, parse BSAction Undefined Enum"},
      {"BSAction", -1, "UnDefined", "-1, parse BSAction Undefined Enum"},
      {"BSAction", std::numeric_limits<std::int64_t>::min(), "UnDefined",
       "-9223372036854775808, parse BSAction Undefined Enum"},
      {"TimeInForce", 20, "IOC", ""},
      {"TimeInForce", 100, "UnSupported", "100, parse TimeInForce UnSupported Enum"},
      {"TimeInForce", 30, "UnDefined", "30, parse TimeInForce Undefined Enum"},
      {"OrderType", 10, "DayTrade", ""},
      {"OrderType", 13, "UnSupported", "13, parse OrderType UnSupported Enum"},
      {"OrderType", 1, "UnDefined", "1, parse OrderType Undefined Enum"},
      {"FutOptOrderType", 2, "Auto", ""},
      {"FutOptOrderType", 6, "UnDefined", "6, parse FutOptOrderType Undefined Enum"},
      {"FutOptOrderType", 9, "UnSupported", "9, parse FutOptOrderType UnSupported Enum"},
      {"PriceType", 15, "UnSupported", "15, parse PriceType UnSupported Enum"},
      {"PriceType", 1, "LimitUp", ""},
      {"PriceType", 22, "UnDefined", "22, parse PriceType Undefined Enum"},
      {"FutOptPriceType", 15, "RangeMarket", ""},
      {"FutOptPriceType", 1, "UnSupported", "1, parse FutOptPriceType UnSupported Enum"},
      {"FutOptPriceType", 3, "UnDefined", "3, parse FutOptPriceType Undefined Enum"},
      {"CallPut", 2, "Put", ""},
      {"CallPut", 0, "UnDefined", "0, parse CallPut Undefined Enum"},
      {"CallPut", 3, "UnDefined", "3, parse CallPut Undefined Enum"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + " " + std::to_string(c.code));
    // Must exist before the read, as the line is written during it, and must be new for each case,
    // because exactly one line is expected below.
    ScopedCapture capture;
    EXPECT_EQ(read_by_name(c.reader, c.code), c.want);
    const auto lines = capture.sink().lines();
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Fatal, since lines[0] must not be read when nothing was logged; it ends the whole test, so
    // later cases do not run.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kavro::log::Level::Info);
    EXPECT_EQ(lines[0].target, "sdk_core::kavro::models::utils");
    EXPECT_EQ(lines[0].message, c.log);
  }
}

TEST(ReplyCodes, FallbackWithoutLoggingStillReturnsMember) {
  // No sink installed: nothing to see, but the member comes back all the same.
  EXPECT_EQ(models::read_reply_code<BSAction>(102), BSAction::UnSupported);
  EXPECT_EQ(models::read_reply_code<BSAction>(7), BSAction::UnDefined);
}

// The strict reader differs from the general one in two ways: 0 gives UnSupported without a log
// line, where read_reply_code gives UnDefined with one, and an unknown code gives no member at
// all, so the caller has to handle the empty result. For 3 both still log the same line.
TEST(ReplyCodes, StrictCallPut) {
  struct Case {
    std::int64_t code;
    std::optional<CallPut> want;
    std::string_view log;
  };
  for (const Case& c : std::vector<Case>{{0, CallPut::UnSupported, ""},
                                         {1, CallPut::Call, ""},
                                         {2, CallPut::Put, ""},
                                         {3, std::nullopt, "3, parse CallPut Undefined Enum"},
                                         {-1, std::nullopt, "-1, parse CallPut Undefined Enum"}}) {
    SCOPED_TRACE(c.code);
    ScopedCapture capture;
    EXPECT_EQ(models::read_call_put_strict(c.code), c.want);
    const auto lines = capture.sink().lines();
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].message, c.log);
    }
  }
  // This is a separate text from the log line: no comma after the code, and "to Enum error" in
  // place of "Undefined Enum".
  EXPECT_EQ(models::call_put_strict_error_text(3), "3 parse CallPut to Enum error");
  EXPECT_EQ(models::call_put_strict_error_text(-1), "-1 parse CallPut to Enum error");
}

}  // namespace
