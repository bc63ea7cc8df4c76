/*
 * Declares the enumerations and, for each, an EnumTable specialisation that ties its members to
 * their names and, for some, to a code. The static_asserts near the end run the table checks at
 * compile time, so a table they refuse stops the build of whatever includes this header. text_form
 * and query_code then look up the code of a member through code_of. A new member therefore needs
 * both its enumerator and its row, and a new enumeration also needs its entry in the assertions.
 */
#pragma once
// The enumerations of conditional, take-profit/stop-loss, time-slice and trailing orders. Every
// member is a real choice: none of them has the UnSupported/UnDefined fallbacks of the trading
// enumerations, and none is read from a reply. The only gateway codes they own are the text forms
// of `Operator` and `TriggerContent` and the query codes of `ConditionStatus` and `HistoryStatus`
// (the code column of their tables); the codes of the others belong to the requests that carry
// them.

#include <array>
#include <cstdint>
#include <string_view>

#include "vocabulary/enum_table.h"

namespace kavro {

// No enumerator in this header is given a number, so each type counts from 0 in declaration order;
// inserting a member in the middle shifts the numbers of those after it.
enum class TradingType : std::uint8_t { Reference, Index, Scheduled };
// The number of a member is not its code: GreaterThan is 2 here, and its text form is "5". Going
// through text_form avoids mixing the two.
enum class Operator : std::uint8_t { GreaterThanOrEqual, LessThanOrEqual, GreaterThan, LessThan };
// BidPrice, AskPrice and MatchedPrice are also members of the two price type enumerations below,
// but with different numbers: BidPrice is 0 here and 2 there. A cast from one type to the other
// would pick the wrong member.
enum class TriggerContent : std::uint8_t {
  BidPrice,
  AskPrice,
  MatchedPrice,
  TotalQuantity,
  TotalValue,
  Time,
};
// The member names carry no meaning of their own; what tells them apart in this header is the code
// in their table.
enum class TimeSliceOrderType : std::uint8_t { Type1, Type2, Type3, Type4, Type5, Type6, Type7 };
enum class StopSign : std::uint8_t { Full, Partial, UntilEnd };
// Type1 has the number 0 and the code "QCT01", so number and code are one apart; a code worked out
// from the number would have to add that one.
enum class ConditionStatus : std::uint8_t {
  Type1,
  Type2,
  Type3,
  Type4,
  Type5,
  Type6,
  Type7,
  Type8,
  Type9,
  Type10,
  Type11,
};
// Shares the names Type1 to Type6 with ConditionStatus and TimeSliceOrderType. Being scoped
// enumerations they do not convert into one another, so a status of the wrong kind does not
// compile where another is expected.
enum class HistoryStatus : std::uint8_t { Type1, Type2, Type3, Type4, Type5, Type6 };
enum class Direction : std::uint8_t { Up, Down };
// Like the other enumerations here, it has no member for "not set": a value-initialised one is the
// first member, Common. A caller that must tell a missing choice from a real one needs to record
// that separately.
enum class ConditionMarketType : std::uint8_t { Common, Fixing, Odd, IntradayOdd };
enum class ConditionOrderType : std::uint8_t { Stock, Margin, Short, DayTrade };
// A value-initialised price type is Limit, the member numbered 0, and not an empty choice.
enum class ConditionPriceType : std::uint8_t {
  Limit,
  Market,
  BidPrice,
  AskPrice,
  MatchedPrice,
  LimitUp,
  LimitDown,
  Reference,
};
// A type of its own and not an extension of ConditionMarketType, with which it shares no member:
// the night sessions are members here, not a separate flag.
enum class FutOptConditionMarketType : std::uint8_t { Future, Option, FutureNight, OptionNight };
enum class FutOptConditionOrderType : std::uint8_t { New, Close };
// The first eight members match ConditionPriceType in name and order, and RangeMarket, number 8,
// exists only here. Adding at the end keeps the shared numbers equal; the types still need an
// explicit conversion.
enum class FutOptConditionPriceType : std::uint8_t {
  Limit,
  Market,
  BidPrice,
  AskPrice,
  MatchedPrice,
  LimitUp,
  LimitDown,
  Reference,
  RangeMarket,
};

// A full specialisation, selected by the enumeration type, so generic code such as
// check_table<TradingType>() reaches these rows without naming the table.
template <>
struct EnumTable<TradingType> {
  static constexpr std::string_view kName = "TradingType";
  static constexpr std::string_view kDoc = "";
  // The array's length is deduced from the rows, so a row can be added without changing a count.
  // These rows stop at the name because the type has no code here.
  static constexpr std::array kRows = {
      EnumRow<TradingType>{TradingType::Reference, "Reference"},
      EnumRow<TradingType>{TradingType::Index, "Index"},
      EnumRow<TradingType>{TradingType::Scheduled, "Scheduled"},
  };
};

// The code column is the text form a condition expression uses (3 and 4 are not used).
template <>
struct EnumTable<Operator> {
  static constexpr std::string_view kName = "Operator";
  static constexpr std::string_view kDoc = "";
  // The jump from "2" to "5" is why the codes are written out and not computed from the member's
  // number.
  static constexpr std::array kRows = {
      EnumRow<Operator>{Operator::GreaterThanOrEqual, "GreaterThanOrEqual", "1"},
      EnumRow<Operator>{Operator::LessThanOrEqual, "LessThanOrEqual", "2"},
      EnumRow<Operator>{Operator::GreaterThan, "GreaterThan", "5"},
      EnumRow<Operator>{Operator::LessThan, "LessThan", "6"},
  };
};

// The code column is the text form a condition expression uses.
template <>
struct EnumTable<TriggerContent> {
  static constexpr std::string_view kName = "TriggerContent";
  static constexpr std::string_view kDoc = "";
  // The codes are not all initials of the member names: AskPrice is "SP" and Time is "TT". Each
  // must be looked up here, not built from the name.
  static constexpr std::array kRows = {
      EnumRow<TriggerContent>{TriggerContent::BidPrice, "BidPrice", "BP"},
      EnumRow<TriggerContent>{TriggerContent::AskPrice, "AskPrice", "SP"},
      EnumRow<TriggerContent>{TriggerContent::MatchedPrice, "MatchedPrice", "MP"},
      EnumRow<TriggerContent>{TriggerContent::TotalQuantity, "TotalQuantity", "TQ"},
      EnumRow<TriggerContent>{TriggerContent::TotalValue, "TotalValue", "TV"},
      EnumRow<TriggerContent>{TriggerContent::Time, "Time", "TT"},
  };
};

// The code column is the slicing method the time-slice description sends.
template <>
struct EnumTable<TimeSliceOrderType> {
  static constexpr std::string_view kName = "TimeSliceOrderType";
  static constexpr std::string_view kDoc = "";
  // The codes do not rise with the members: Type3 is "47" and Type4 is "16". Sorting by code and
  // sorting by member therefore give different orders, and no arithmetic leads from one to the
  // other.
  static constexpr std::array kRows = {
      EnumRow<TimeSliceOrderType>{TimeSliceOrderType::Type1, "Type1", "41"},
      EnumRow<TimeSliceOrderType>{TimeSliceOrderType::Type2, "Type2", "46"},
      EnumRow<TimeSliceOrderType>{TimeSliceOrderType::Type3, "Type3", "47"},
      EnumRow<TimeSliceOrderType>{TimeSliceOrderType::Type4, "Type4", "16"},
      EnumRow<TimeSliceOrderType>{TimeSliceOrderType::Type5, "Type5", "17"},
      EnumRow<TimeSliceOrderType>{TimeSliceOrderType::Type6, "Type6", "18"},
      EnumRow<TimeSliceOrderType>{TimeSliceOrderType::Type7, "Type7", "19"},
  };
};

// Names only, without a code column; text_form and query_code have no overload for this type in
// this header.
template <>
struct EnumTable<StopSign> {
  static constexpr std::string_view kName = "StopSign";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<StopSign>{StopSign::Full, "Full"},
      EnumRow<StopSign>{StopSign::Partial, "Partial"},
      EnumRow<StopSign>{StopSign::UntilEnd, "UntilEnd"},
  };
};

// The code column is the query code the condition-order query sends.
template <>
struct EnumTable<ConditionStatus> {
  static constexpr std::string_view kName = "ConditionStatus";
  static constexpr std::string_view kDoc = "";
  // The number is padded to two digits, so Type1 and Type11 both give codes of five characters,
  // "QCT01" and "QCT11".
  static constexpr std::array kRows = {
      EnumRow<ConditionStatus>{ConditionStatus::Type1, "Type1", "QCT01"},
      EnumRow<ConditionStatus>{ConditionStatus::Type2, "Type2", "QCT02"},
      EnumRow<ConditionStatus>{ConditionStatus::Type3, "Type3", "QCT03"},
      EnumRow<ConditionStatus>{ConditionStatus::Type4, "Type4", "QCT04"},
      EnumRow<ConditionStatus>{ConditionStatus::Type5, "Type5", "QCT05"},
      EnumRow<ConditionStatus>{ConditionStatus::Type6, "Type6", "QCT06"},
      EnumRow<ConditionStatus>{ConditionStatus::Type7, "Type7", "QCT07"},
      EnumRow<ConditionStatus>{ConditionStatus::Type8, "Type8", "QCT08"},
      EnumRow<ConditionStatus>{ConditionStatus::Type9, "Type9", "QCT09"},
      EnumRow<ConditionStatus>{ConditionStatus::Type10, "Type10", "QCT10"},
      EnumRow<ConditionStatus>{ConditionStatus::Type11, "Type11", "QCT11"},
  };
};

// The code column is the query code the condition-history query sends.
template <>
struct EnumTable<HistoryStatus> {
  static constexpr std::string_view kName = "HistoryStatus";
  static constexpr std::string_view kDoc = "";
  // Only the third letter sets these codes apart from those of ConditionStatus: Type1 is "QCH01"
  // here and "QCT01" there. A row copied between the two tables needs that letter changed as well
  // as the type.
  static constexpr std::array kRows = {
      EnumRow<HistoryStatus>{HistoryStatus::Type1, "Type1", "QCH01"},
      EnumRow<HistoryStatus>{HistoryStatus::Type2, "Type2", "QCH02"},
      EnumRow<HistoryStatus>{HistoryStatus::Type3, "Type3", "QCH03"},
      EnumRow<HistoryStatus>{HistoryStatus::Type4, "Type4", "QCH04"},
      EnumRow<HistoryStatus>{HistoryStatus::Type5, "Type5", "QCH05"},
      EnumRow<HistoryStatus>{HistoryStatus::Type6, "Type6", "QCH06"},
  };
};

template <>
struct EnumTable<Direction> {
  static constexpr std::string_view kName = "Direction";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<Direction>{Direction::Up, "Up"},
      EnumRow<Direction>{Direction::Down, "Down"},
  };
};

template <>
struct EnumTable<ConditionMarketType> {
  static constexpr std::string_view kName = "ConditionMarketType";
  static constexpr std::string_view kDoc = "";
  // Odd and IntradayOdd are separate members, so code that handles odd lots through this type has
  // to test for both.
  static constexpr std::array kRows = {
      EnumRow<ConditionMarketType>{ConditionMarketType::Common, "Common"},
      EnumRow<ConditionMarketType>{ConditionMarketType::Fixing, "Fixing"},
      EnumRow<ConditionMarketType>{ConditionMarketType::Odd, "Odd"},
      EnumRow<ConditionMarketType>{ConditionMarketType::IntradayOdd, "IntradayOdd"},
  };
};

template <>
struct EnumTable<ConditionOrderType> {
  static constexpr std::string_view kName = "ConditionOrderType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<ConditionOrderType>{ConditionOrderType::Stock, "Stock"},
      EnumRow<ConditionOrderType>{ConditionOrderType::Margin, "Margin"},
      EnumRow<ConditionOrderType>{ConditionOrderType::Short, "Short"},
      EnumRow<ConditionOrderType>{ConditionOrderType::DayTrade, "DayTrade"},
  };
};

template <>
struct EnumTable<ConditionPriceType> {
  static constexpr std::string_view kName = "ConditionPriceType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<ConditionPriceType>{ConditionPriceType::Limit, "Limit"},
      EnumRow<ConditionPriceType>{ConditionPriceType::Market, "Market"},
      EnumRow<ConditionPriceType>{ConditionPriceType::BidPrice, "BidPrice"},
      EnumRow<ConditionPriceType>{ConditionPriceType::AskPrice, "AskPrice"},
      EnumRow<ConditionPriceType>{ConditionPriceType::MatchedPrice, "MatchedPrice"},
      EnumRow<ConditionPriceType>{ConditionPriceType::LimitUp, "LimitUp"},
      EnumRow<ConditionPriceType>{ConditionPriceType::LimitDown, "LimitDown"},
      EnumRow<ConditionPriceType>{ConditionPriceType::Reference, "Reference"},
  };
};

template <>
struct EnumTable<FutOptConditionMarketType> {
  static constexpr std::string_view kName = "FutOptConditionMarketType";
  static constexpr std::string_view kDoc = "";
  // Day and night are separate rows, so a test for futures alone has to cover both Future and
  // FutureNight.
  static constexpr std::array kRows = {
      EnumRow<FutOptConditionMarketType>{FutOptConditionMarketType::Future, "Future"},
      EnumRow<FutOptConditionMarketType>{FutOptConditionMarketType::Option, "Option"},
      EnumRow<FutOptConditionMarketType>{FutOptConditionMarketType::FutureNight, "FutureNight"},
      EnumRow<FutOptConditionMarketType>{FutOptConditionMarketType::OptionNight, "OptionNight"},
  };
};

template <>
struct EnumTable<FutOptConditionOrderType> {
  static constexpr std::string_view kName = "FutOptConditionOrderType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<FutOptConditionOrderType>{FutOptConditionOrderType::New, "New"},
      EnumRow<FutOptConditionOrderType>{FutOptConditionOrderType::Close, "Close"},
  };
};

template <>
struct EnumTable<FutOptConditionPriceType> {
  static constexpr std::string_view kName = "FutOptConditionPriceType";
  static constexpr std::string_view kDoc = "";
  // Repeats the eight names of the ConditionPriceType table because rows are typed by their
  // enumeration and cannot be shared. A name changed in one table has to be changed in the other
  // if the two are to stay alike.
  static constexpr std::array kRows = {
      EnumRow<FutOptConditionPriceType>{FutOptConditionPriceType::Limit, "Limit"},
      EnumRow<FutOptConditionPriceType>{FutOptConditionPriceType::Market, "Market"},
      EnumRow<FutOptConditionPriceType>{FutOptConditionPriceType::BidPrice, "BidPrice"},
      EnumRow<FutOptConditionPriceType>{FutOptConditionPriceType::AskPrice, "AskPrice"},
      EnumRow<FutOptConditionPriceType>{FutOptConditionPriceType::MatchedPrice, "MatchedPrice"},
      EnumRow<FutOptConditionPriceType>{FutOptConditionPriceType::LimitUp, "LimitUp"},
      EnumRow<FutOptConditionPriceType>{FutOptConditionPriceType::LimitDown, "LimitDown"},
      EnumRow<FutOptConditionPriceType>{FutOptConditionPriceType::Reference, "Reference"},
      EnumRow<FutOptConditionPriceType>{FutOptConditionPriceType::RangeMarket, "RangeMarket"},
  };
};

// Lists every enumeration declared above. A table left out of this list would still compile, but
// without being checked here.
static_assert(check_table<TradingType>() && check_table<Operator>() && check_table<TriggerContent>() &&
              check_table<TimeSliceOrderType>() && check_table<StopSign>() &&
              check_table<ConditionStatus>() && check_table<HistoryStatus>() && check_table<Direction>() &&
              check_table<ConditionMarketType>() && check_table<ConditionOrderType>() &&
              check_table<ConditionPriceType>() && check_table<FutOptConditionMarketType>() &&
              check_table<FutOptConditionOrderType>() && check_table<FutOptConditionPriceType>());
// Covers the four types whose codes text_form and query_code return. With a repeated code, two
// members would give the same text and could not be told apart by it.
static_assert(codes_unique<Operator>() && codes_unique<TriggerContent>() && codes_unique<ConditionStatus>() &&
              codes_unique<HistoryStatus>());

// The text a condition expression uses for the comparison ("1", "2", "5", "6").
constexpr std::string_view text_form(Operator op) {
  // The overload is chosen by the argument's type: text_form(Operator::LessThan) gives "6" and
  // text_form(TriggerContent::Time) gives "TT".
  return code_of(op);
}
// The text a condition expression uses for what is watched ("BP", "SP", ...).
constexpr std::string_view text_form(TriggerContent trigger) {
  return code_of(trigger);
}
// The five-character code the condition queries send ("QCT01" ... "QCT11").
constexpr std::string_view query_code(ConditionStatus status) {
  // ConditionStatus::Type3 gives "QCT03", while the HistoryStatus overload gives "QCH03" for its
  // own Type3; the argument's type alone decides which query the code is for.
  return code_of(status);
}
// The five-character code the condition-history query sends ("QCH01" ... "QCH06").
constexpr std::string_view query_code(HistoryStatus status) {
  return code_of(status);
}

}  // namespace kavro
