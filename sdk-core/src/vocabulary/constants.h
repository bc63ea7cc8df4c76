#pragma once
// The trading enumerations and their gateway codes. Each enumeration is a plain value type and
// has one table (see enum_table.h): {member, Python name, request code, reply codes}.
//
// Request codes are decimal numbers as text; the fallback members `UnSupported` and `UnDefined`
// are written as their own names. Reply codes are the JSON integers the reply readers map to a
// member (kavro/models/readers.h); an integer no row lists reads as `UnDefined`. The two codes of
// a member name the same number except for `FutOptOrderType::Auto`, written "6" but read from 2.
// `Market` is read from a text and never written; `StockType` has no gateway code at all.

#include <array>
#include <cstdint>
#include <string_view>

#include "vocabulary/enum_table.h"

namespace kavro {

// The SDK version reported to Python and sent to the gateway.
inline constexpr std::string_view kVersion = "2.5.0";

enum class BSAction : std::uint8_t { Buy, Sell, UnSupported, UnDefined };
enum class TimeInForce : std::uint8_t { ROD, FOK, IOC, UnSupported, UnDefined };
enum class OrderType : std::uint8_t { Stock, Margin, Short, SBL, DayTrade, UnSupported, UnDefined };
enum class FutOptOrderType : std::uint8_t { New, Close, Auto, FdayTrade, UnSupported, UnDefined };
enum class PriceType : std::uint8_t { Limit, Market, LimitUp, LimitDown, Reference, UnSupported, UnDefined };
enum class FutOptPriceType : std::uint8_t { Limit, Market, RangeMarket, Reference, UnSupported, UnDefined };
enum class MarketType : std::uint8_t {
  Common,
  Fixing,
  Odd,
  IntradayOdd,
  Emg,
  EmgOdd,
  UnSupported,
  UnDefined,
};
enum class FutOptMarketType : std::uint8_t {
  Future,
  Option,
  FutureNight,
  OptionNight,
  UnSupported,
  UnDefined,
};
enum class Oxtp : std::uint8_t {
  NewOrder,
  ModifyPrice,
  ModifyQuantity,
  CancelOrder,
  BatchOrderList,
  BatchOrderDetail,
  EstimateMargin,
  UnSupported,
  UnDefined,
};
enum class CallPut : std::uint8_t { Call, Put, UnSupported, UnDefined };
enum class Market : std::uint8_t { Taiex, Taisdaq, Taiemg, Unsupported };
enum class StockType : std::uint8_t { Stock, CovertBond, EtfAndEtn };

template <>
struct EnumTable<BSAction> {
  static constexpr std::string_view kName = "BSAction";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<BSAction>{BSAction::Buy, "Buy", "1", {1}},
      EnumRow<BSAction>{BSAction::Sell, "Sell", "2", {2}},
      EnumRow<BSAction>{BSAction::UnSupported, "UnSupported", "UnSupported", {3, 11, 12, 101, 102}},
      EnumRow<BSAction>{BSAction::UnDefined, "UnDefined", "UnDefined"},
  };
};

template <>
struct EnumTable<TimeInForce> {
  static constexpr std::string_view kName = "TimeInForce";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<TimeInForce>{TimeInForce::ROD, "ROD", "0", {0}},
      EnumRow<TimeInForce>{TimeInForce::FOK, "FOK", "10", {10}},
      EnumRow<TimeInForce>{TimeInForce::IOC, "IOC", "20", {20}},
      EnumRow<TimeInForce>{TimeInForce::UnSupported, "UnSupported", "UnSupported", {100}},
      EnumRow<TimeInForce>{TimeInForce::UnDefined, "UnDefined", "UnDefined"},
  };
};

template <>
struct EnumTable<OrderType> {
  static constexpr std::string_view kName = "OrderType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<OrderType>{OrderType::Stock, "Stock", "0", {0}},
      EnumRow<OrderType>{OrderType::Margin, "Margin", "3", {3}},
      EnumRow<OrderType>{OrderType::Short, "Short", "4", {4}},
      EnumRow<OrderType>{OrderType::SBL, "SBL", "6", {6}},
      EnumRow<OrderType>{OrderType::DayTrade, "DayTrade", "10", {10}},
      EnumRow<OrderType>{OrderType::UnSupported, "UnSupported", "UnSupported", {5, 13, 14}},
      EnumRow<OrderType>{OrderType::UnDefined, "UnDefined", "UnDefined"},
  };
};

template <>
struct EnumTable<FutOptOrderType> {
  static constexpr std::string_view kName = "FutOptOrderType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<FutOptOrderType>{FutOptOrderType::New, "New", "0", {0}},
      EnumRow<FutOptOrderType>{FutOptOrderType::Close, "Close", "1", {1}},
      // The gateway takes "6" for an automatic open/close but reports it back as 2; a reply code
      // 6 therefore reads as UnDefined.
      EnumRow<FutOptOrderType>{FutOptOrderType::Auto, "Auto", "6", {2}},
      EnumRow<FutOptOrderType>{FutOptOrderType::FdayTrade, "FdayTrade", "4", {4}},
      EnumRow<FutOptOrderType>{FutOptOrderType::UnSupported, "UnSupported", "UnSupported", {3, 9}},
      EnumRow<FutOptOrderType>{FutOptOrderType::UnDefined, "UnDefined", "UnDefined"},
  };
};

template <>
struct EnumTable<PriceType> {
  static constexpr std::string_view kName = "PriceType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<PriceType>{PriceType::Limit, "Limit", "0", {0}},
      EnumRow<PriceType>{PriceType::Market, "Market", "10", {10}},
      EnumRow<PriceType>{PriceType::LimitUp, "LimitUp", "1", {1}},
      EnumRow<PriceType>{PriceType::LimitDown, "LimitDown", "2", {2}},
      EnumRow<PriceType>{PriceType::Reference, "Reference", "21", {21}},
      EnumRow<PriceType>{PriceType::UnSupported, "UnSupported", "UnSupported", {15, 40, 41}},
      EnumRow<PriceType>{PriceType::UnDefined, "UnDefined", "UnDefined"},
  };
};

template <>
struct EnumTable<FutOptPriceType> {
  static constexpr std::string_view kName = "FutOptPriceType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<FutOptPriceType>{FutOptPriceType::Limit, "Limit", "0", {0}},
      EnumRow<FutOptPriceType>{FutOptPriceType::Market, "Market", "10", {10}},
      EnumRow<FutOptPriceType>{FutOptPriceType::RangeMarket, "RangeMarket", "15", {15}},
      EnumRow<FutOptPriceType>{FutOptPriceType::Reference, "Reference", "21", {21}},
      EnumRow<FutOptPriceType>{FutOptPriceType::UnSupported, "UnSupported", "UnSupported", {1, 2, 40, 41}},
      EnumRow<FutOptPriceType>{FutOptPriceType::UnDefined, "UnDefined", "UnDefined"},
  };
};

// Written only. Several members share a code (the order's `sess` tells the odd-lot ones apart),
// so a code cannot be read back into a member.
template <>
struct EnumTable<MarketType> {
  static constexpr std::string_view kName = "MarketType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<MarketType>{MarketType::Common, "Common", "0"},
      EnumRow<MarketType>{MarketType::Fixing, "Fixing", "30"},
      EnumRow<MarketType>{MarketType::Odd, "Odd", "20"},
      EnumRow<MarketType>{MarketType::IntradayOdd, "IntradayOdd", "20"},
      EnumRow<MarketType>{MarketType::Emg, "Emg", "0"},
      EnumRow<MarketType>{MarketType::EmgOdd, "EmgOdd", "20"},
      EnumRow<MarketType>{MarketType::UnSupported, "UnSupported", "UnSupported"},
      EnumRow<MarketType>{MarketType::UnDefined, "UnDefined", "UnDefined"},
  };
};

template <>
struct EnumTable<FutOptMarketType> {
  static constexpr std::string_view kName = "FutOptMarketType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<FutOptMarketType>{FutOptMarketType::Future, "Future", "1"},
      EnumRow<FutOptMarketType>{FutOptMarketType::Option, "Option", "2"},
      EnumRow<FutOptMarketType>{FutOptMarketType::FutureNight, "FutureNight", "31"},
      EnumRow<FutOptMarketType>{FutOptMarketType::OptionNight, "OptionNight", "32"},
      EnumRow<FutOptMarketType>{FutOptMarketType::UnSupported, "UnSupported", "UnSupported"},
      EnumRow<FutOptMarketType>{FutOptMarketType::UnDefined, "UnDefined", "UnDefined"},
  };
};

// The kind of order operation a request stands for, sent under "_oxtp". Not registered as a
// Python class; Python meets it only as an attribute value.
template <>
struct EnumTable<Oxtp> {
  static constexpr std::string_view kName = "Oxtp";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<Oxtp>{Oxtp::NewOrder, "NewOrder", "0"},
      EnumRow<Oxtp>{Oxtp::ModifyPrice, "ModifyPrice", "15"},
      EnumRow<Oxtp>{Oxtp::ModifyQuantity, "ModifyQuantity", "20"},
      EnumRow<Oxtp>{Oxtp::CancelOrder, "CancelOrder", "30"},
      EnumRow<Oxtp>{Oxtp::BatchOrderList, "BatchOrderList", "120"},
      EnumRow<Oxtp>{Oxtp::BatchOrderDetail, "BatchOrderDetail", "100"},
      EnumRow<Oxtp>{Oxtp::EstimateMargin, "EstimateMargin", "600"},
      EnumRow<Oxtp>{Oxtp::UnSupported, "UnSupported", "UnSupported"},
      EnumRow<Oxtp>{Oxtp::UnDefined, "UnDefined", "UnDefined"},
  };
};

// The reply codes here are those of the lenient reader (0 reads as UnDefined); the strict reader
// has its own mapping, kCallPutStrictReplies.
template <>
struct EnumTable<CallPut> {
  static constexpr std::string_view kName = "CallPut";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<CallPut>{CallPut::Call, "Call", "1", {1}},
      EnumRow<CallPut>{CallPut::Put, "Put", "2", {2}},
      EnumRow<CallPut>{CallPut::UnSupported, "UnSupported", "UnSupported"},
      EnumRow<CallPut>{CallPut::UnDefined, "UnDefined", "UnDefined"},
  };
};

// The strict CallPut reader: 0 is a known "unsupported" code; any code no row lists fails.
inline constexpr std::array kCallPutStrictReplies = {
    EnumRow<CallPut>{CallPut::Call, "Call", {}, {1}},
    EnumRow<CallPut>{CallPut::Put, "Put", {}, {2}},
    EnumRow<CallPut>{CallPut::UnSupported, "UnSupported", {}, {0}},
};

// The exchange of a stock record (`mark`), read from a reply text and never written. The code
// column holds that text; every other text reads as `Unsupported`.
template <>
struct EnumTable<Market> {
  static constexpr std::string_view kName = "Market";
  static constexpr std::string_view kDoc =
      "證券交易所類別，即後台電文的 `mark` 欄位。\n"
      "用於 ICPXBF 圈券／匯撥的 request/response，以及股票庫存。\n"
      "\n"
      "`Unsupported` 為前向相容而設：後台日後新增的 `mark` 代碼一律解成此成員，讓舊版 SDK 仍可正常運作；\n"
      "caller 不應主動構造它送出。";
  static constexpr std::array kRows = {
      EnumRow<Market>{Market::Taiex, "Taiex", "TAIEX"},
      EnumRow<Market>{Market::Taisdaq, "Taisdaq", "TAISDAQ"},
      EnumRow<Market>{Market::Taiemg, "Taiemg", "TAIEMG"},
      EnumRow<Market>{Market::Unsupported, "Unsupported"},
  };
};

template <>
struct EnumTable<StockType> {
  static constexpr std::string_view kName = "StockType";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<StockType>{StockType::Stock, "Stock"},
      EnumRow<StockType>{StockType::CovertBond, "CovertBond"},
      EnumRow<StockType>{StockType::EtfAndEtn, "EtfAndEtn"},
  };
};

static_assert(check_table<BSAction>() && check_table<TimeInForce>() && check_table<OrderType>() &&
              check_table<FutOptOrderType>() && check_table<PriceType>() && check_table<FutOptPriceType>() &&
              check_table<MarketType>() && check_table<FutOptMarketType>() && check_table<Oxtp>() &&
              check_table<CallPut>() && check_table<Market>() && check_table<StockType>() &&
              check_rows(kCallPutStrictReplies));
static_assert(codes_unique<Market>());

// The enumerations that a request writes by code.
template <typename E>
concept RequestCoded = TabledEnum<E> && (std::same_as<E, BSAction> || std::same_as<E, TimeInForce> ||
                                         std::same_as<E, OrderType> || std::same_as<E, FutOptOrderType> ||
                                         std::same_as<E, PriceType> || std::same_as<E, FutOptPriceType> ||
                                         std::same_as<E, MarketType> || std::same_as<E, FutOptMarketType> ||
                                         std::same_as<E, Oxtp> || std::same_as<E, CallPut>);

// The text a request carries for the member, as a JSON string; never fails.
template <RequestCoded E>
constexpr std::string_view request_code(E member) {
  return code_of(member);
}

// The exchange named by a reply's exact (case-sensitive) text; any other text is `Unsupported`.
constexpr Market market_from_text(std::string_view text) {
  return find_by_code<Market>(text).value_or(Market::Unsupported);
}

}  // namespace kavro
