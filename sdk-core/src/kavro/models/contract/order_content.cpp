/*
 * Turns a caller's condition order into the order content sent to the smart-order service, and
 * holds the checks on that order. The checks look only at the caller's values and build nothing;
 * the builders start from one shared frame, then fill in price code, side, time in force, quantity
 * and product text, stopping at the first part that cannot be formed. The builders rely on the
 * checks having run: some bad input that a check refuses becomes 0 or is rounded down here.
 * Account fields come last, and a day trade's closing order is copied from the finished content.
 */
#include "kavro/models/contract/order_content.h"

#include <limits>
#include <utility>

#include "kavro/models/futopt/contract_symbol.h"
#include "kavro/models/futopt/futopt_symbol.h"
#include "kavro/models/price_text.h"
#include "util/dates.h"
#include "util/decimal.h"
#include "vocabulary/board_lot.h"
#include "vocabulary/enum_table.h"

namespace kavro::models::contract {

namespace {

using Check = OrderCheckError;

// Wraps the check error unchanged; the conversion to GeneralError happens on return, so a caller
// can still tell which rule failed.
std::expected<void, GeneralError> refuse(OrderCheckError error) {
  return std::unexpected(std::move(error));
}

// The one-digit code of a price type: its place in the enumeration ("0" Limit ... "8" RangeMarket).
template <typename PriceType>
std::string price_mark(PriceType price_type) {
  // One character is enough only for positions 0 to 9; position 10 would give ':'. Reordering the
  // enumeration changes the code that is sent.
  return std::string(1, static_cast<char>('0' + position(price_type)));
}

// The parts of a content both products share.
OrderContent content_frame() {
  // These optional fields are set on purpose: left unset, amount, stock_nos_limit, tel_no and
  // day_trade_id would be written as null instead of 0 or empty text.
  OrderContent content;
  content.offset_type = " ";
  content.diff = 0;
  content.amount = 0;
  content.stock_nos_limit = 0;
  content.tel_no = 0;
  content.day_trade_id = "";
  return content;
}

// Decides whether a quantity counts shares or board lots. The builder and the check both ask here,
// so they agree on the unit.
bool is_odd_lot(ConditionMarketType market_type) {
  return market_type == ConditionMarketType::Odd || market_type == ConditionMarketType::IntradayOdd;
}

// True when `cut` bytes from the end fall between two characters.
bool cut_between_characters(std::string_view text, std::size_t cut) {
  // A cut as long as the text or longer takes all of it, so there is no character to split. Below
  // that, cut must be at least 1, or the next line would index one past the end.
  if (cut >= text.size()) return true;
  // In UTF-8 a byte of the form 10xxxxxx continues a character. If the first byte after the cut is
  // one, the cut falls inside that character.
  return (static_cast<unsigned char>(text[text.size() - cut]) & 0xC0U) != 0x80U;
}

std::string with_product_code(std::string_view product, std::string_view rest) {
  // A product without an entry in the map keeps its own text.
  std::string out(futopt::futopt_product_code_map(product).value_or(product));
  out.append(rest);
  return out;
}

}  // namespace

// Only Buy and Sell have a code; every other member is an error, so an unknown side cannot go out
// as either one.
std::expected<std::string, ContractError> contract_side_code(BSAction side) {
  switch (side) {
    case BSAction::Buy:
      return "B";
    case BSAction::Sell:
      return "S";
    default:
      return std::unexpected(ContractError::UnsupportedUndefinedError{});
  }
}

std::expected<std::string, ContractError> contract_time_in_force_code(TimeInForce time_in_force) {
  switch (time_in_force) {
    case TimeInForce::ROD:
      return " ";
    case TimeInForce::FOK:
      return "1";
    case TimeInForce::IOC:
      return "2";
    default:
      return std::unexpected(ContractError::OrderTypeNotMatchForContractError{});
  }
}

// Gives the price in hundredths as a 32-bit integer. "12.34" becomes 1234, and "12.345" is scaled
// to 1234.5 and cut to 1234.
std::expected<std::int32_t, GeneralError> price_code(bool is_limit, const std::optional<std::string>& price) {
  if (!is_limit) return 0;
  auto value = util::parse_decimal(price.value_or(""));
  // A number too large for the code is refused: sent as 0 it would be a limit order at 0, which
  // fills at any price.
  const auto too_large = [&] {
    return std::unexpected(ContractError(ContractError::PriceFormatError{*price}));
  };
  // Parsing fails both for text that is no number and for a number beyond the decimal type. The
  // two are separated here because only the second is refused.
  if (!value && util::is_oversized_decimal(price.value_or(""))) return too_large();
  // A limit order with no price or with unreadable text would get code 0 here.
  // check_condition_order and check_futopt_condition_order refuse those cases, so they have to run
  // before a content is built.
  if (!value) return 0;
  auto scaled = util::hundredfold(*value);
  if (!scaled) return too_large();
  // The wide type keeps the value whole until the range test, so the narrowing below cannot wrap.
  // 21474836.47 gives 2147483647 and fits; 21474836.48 is one more and is refused.
  const __int128 code = util::truncate(*scaled);
  if (code < std::numeric_limits<std::int32_t>::min() || code > std::numeric_limits<std::int32_t>::max())
    return too_large();
  return static_cast<std::int32_t>(code);
}

std::expected<std::string, GeneralError> futopt_ticket_id(std::string_view symbol,
                                                          FutOptConditionMarketType market_type) {
  const bool option = market_type == FutOptConditionMarketType::Option ||
                      market_type == FutOptConditionMarketType::OptionNight;
  // The cut counts bytes from the end: a 10-byte option symbol splits into a 3-byte product and
  // the 7 bytes kept as they are.
  const std::size_t cut = option ? 7 : 2;
  if (!cut_between_characters(symbol, cut)) {
    return std::unexpected(OrderCheckError(Check::ParamError{"symbol"}));
  }
  // A symbol no longer than the cut gives 0, which leaves the product part empty and the whole
  // symbol in the rest; without the test the unsigned subtraction would wrap.
  const std::size_t front = symbol.size() > cut ? symbol.size() - cut : 0;
  if (!option) {
    // A symbol ending in a month letter and a year digit sends its expiry as "YYYYMM".
    if (auto split = futopt::split_futopt_symbol_month(symbol))
      return with_product_code(split->product, split->expiry);
  }
  // Options come here directly, and so do futures whose ending is not a month letter and year
  // digit; those keep their last 2 bytes unchanged.
  return with_product_code(symbol.substr(0, front), symbol.substr(front));
}

// The first failure is returned in the order price, side, time in force, and no partly filled
// content leaves the function.
std::expected<OrderContent, GeneralError> stock_order_content(const ConditionOrder& order) {
  OrderContent content = content_frame();
  auto price = price_code(order.price_type == ConditionPriceType::Limit, order.price);
  if (!price) return std::unexpected(std::move(price.error()));
  content.price = *price;
  const bool odd = is_odd_lot(order.market_type);
  content.leading_code = order.market_type == ConditionMarketType::Odd           ? "02"
                         : order.market_type == ConditionMarketType::IntradayOdd ? "03"
                                                                                 : "01";
  // Odd-lot orders send shares, the others board lots. The division drops a remainder, which is
  // why check_condition_order demands a whole multiple of kBoardLotShares first.
  content.stock_nos = odd ? order.quantity : order.quantity / kBoardLotShares;
  auto side = contract_side_code(order.buy_sell);
  if (!side) return std::unexpected(side.error());
  content.buy_sell = std::move(*side);
  auto cond = contract_time_in_force_code(order.time_in_force);
  if (!cond) return std::unexpected(cond.error());
  content.order_cond = std::move(*cond);
  // Indexed by the enumerator's position, so the entries must stay in the enumeration's order and
  // a new order type needs its own entry.
  static constexpr std::string_view kOrderKind[] = {"0", "1", "2", "9"};  // Stock Margin Short DayTrade
  content.order_kind = std::string(kOrderKind[position(order.order_type)]);
  content.price_mark = price_mark(order.price_type);
  content.ticket_id = order.symbol;
  content.market_type = "T";
  return content;
}

// Leaves order_kind unset, so it is written as null. open_offset_kind, which the stock content
// leaves unset, is filled in instead.
std::expected<OrderContent, GeneralError> futopt_order_content(const FutOptConditionOrder& order) {
  // There is no quantity to send without a lot.
  if (!order.lot) return std::unexpected(OrderCheckError(Check::ParamError{"lot"}));
  OrderContent content = content_frame();
  auto price = price_code(order.price_type == FutOptConditionPriceType::Limit, order.price);
  if (!price) return std::unexpected(std::move(price.error()));
  content.price = *price;
  static constexpr std::string_view kMarket[] = {"F", "O", "G",
                                                 "P"};  // Future Option FutureNight OptionNight
  content.market_type = std::string(kMarket[position(order.market_type)]);
  auto side = contract_side_code(order.buy_sell);
  if (!side) return std::unexpected(side.error());
  content.buy_sell = std::move(*side);
  // Every order type other than New is sent as "1".
  content.open_offset_kind = order.order_type == FutOptConditionOrderType::New ? "0" : "1";
  auto cond = contract_time_in_force_code(order.time_in_force);
  if (!cond) return std::unexpected(cond.error());
  content.order_cond = std::move(*cond);
  content.price_mark = price_mark(order.price_type);
  // The lot goes out as given; there is no board-lot division as for stocks.
  content.stock_nos = *order.lot;
  auto ticket = futopt_ticket_id(order.symbol, order.market_type);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  content.ticket_id = std::move(*ticket);
  return content;
}

// Has to run before day_trade_exit_content copies the content, since that function does not set
// these fields itself.
void fill_content_account(OrderContent& content, const auth::Account& account,
                          const auth::PersonalInfo& user) {
  content.acno = account.account;
  content.unit = account.branch_no;
  content.id = user.ptid;
  auto address = auth::split_login_field(user);
  content.ip_address = address ? std::move(*address) : std::string();
}

std::expected<void, GeneralError> check_condition_order(const ConditionOrder& order) {
  if (order.symbol.empty()) return refuse(Check::FieldEmptyError{"stock_no"});
  if (order.quantity < 1) return refuse(Check::QuantityLessThan1Error{order.quantity});
  if (is_odd_lot(order.market_type)) {
    if (order.quantity > kMaxOddLotShares)
      return refuse(Check::OddQuantityGreaterThan999Error{order.quantity});
  } else {
    // Tested before the maximum, so a quantity that breaks both rules is reported as
    // QuantityUnitError.
    if (order.quantity % kBoardLotShares != 0) return refuse(Check::QuantityUnitError{order.quantity});
    if (order.quantity > kMaxBoardLotOrderShares) return refuse(Check::QuantityExceedMax{order.quantity});
  }
  if (order.price_type == ConditionPriceType::Limit) {
    if (!order.price) return refuse(Check::NoPriceError{});
    if (!is_price_text(*order.price, kTwoPlacePrice)) return refuse(Check::PriceFormatError{*order.price});
  } else if (order.price) {
    // A price beside a non-limit type is refused rather than dropped, since price_code would turn
    // it into 0 without a word.
    return refuse(Check::HavePriceError{});
  }
  if (order.buy_sell != BSAction::Buy && order.buy_sell != BSAction::Sell) {
    return refuse(Check::UnsupportedUndefinedError{});
  }
  // Caught here, the fallback members give UnsupportedUndefinedError; contract_time_in_force_code
  // would report them as OrderTypeNotMatchForContractError.
  if (order.time_in_force == TimeInForce::UnSupported || order.time_in_force == TimeInForce::UnDefined) {
    return refuse(Check::UnsupportedUndefinedError{});
  }
  return {};
}

// Looks at symbol, lot and price only. A missing lot passes and is refused by
// futopt_order_content, as are a fallback side and time in force.
std::expected<void, GeneralError> check_futopt_condition_order(const FutOptConditionOrder& order) {
  if (order.symbol.empty()) return refuse(Check::FieldEmptyError{"symbol"});
  if (order.lot && *order.lot < 1) return refuse(Check::QuantityLessThan1Error{*order.lot});
  if (order.price_type != FutOptConditionPriceType::Limit) {
    if (order.price) return refuse(Check::HavePriceError{});
    return {};
  }
  if (!order.price) return refuse(Check::NoPriceError{});
  if (!is_price_text(*order.price, kPlainPrice)) return refuse(Check::PriceFormatError{*order.price});
  return {};
}

std::expected<OrderContent, GeneralError> day_trade_exit_content(const OrderContent& main,
                                                                 const ConditionOrder& order,
                                                                 const ConditionDayTrade& day_trade) {
  // Quantity, product text, time in force and account fields carry over from main; only price,
  // price mark, offset type, side and order kind are replaced.
  OrderContent exit = main;
  auto price = price_code(day_trade.price_type == ConditionPriceType::Limit, day_trade.price);
  if (!price) return std::unexpected(std::move(price.error()));
  exit.price = *price;
  exit.price_mark = price_mark(day_trade.price_type);
  exit.offset_type = "0";
  // The side is read from the caller's order and reversed, so order must be the one main was built
  // from.
  switch (order.buy_sell) {
    case BSAction::Buy:
      exit.buy_sell = "S";
      break;
    case BSAction::Sell:
      exit.buy_sell = "B";
      break;
    default:
      return std::unexpected(ContractError(ContractError::UnsupportedUndefinedError{}));
  }
  // Margin and Short swap codes against the opening order: a Margin order opens with "1" and
  // closes with "2", a Short order the reverse. DayTrade opens with "9" but closes with "0".
  static constexpr std::string_view kExitKind[] = {"0", "2", "1", "0"};  // Stock Margin Short DayTrade
  exit.order_kind = std::string(kExitKind[position(order.order_type)]);
  return exit;
}

std::expected<void, GeneralError> check_condition_day_trade(const ConditionDayTrade& day_trade) {
  // A price given with another price type is not refused here, unlike in check_condition_order;
  // price_code then ignores it and sends 0.
  if (day_trade.price_type != ConditionPriceType::Limit) return {};
  if (!day_trade.price) return refuse(Check::NoPriceError{});
  if (!is_price_text(*day_trade.price, kTwoPlacePrice))
    return refuse(Check::PriceFormatError{*day_trade.price});
  return {};
}

std::expected<void, GeneralError> require_stock_account(const auth::Account& account) {
  if (account.account_type != "stock") return std::unexpected(KavroError::AccountTypeError{});
  return {};
}

std::expected<void, GeneralError> require_futopt_account(const auth::Account& account) {
  if (account.account_type != "futopt") return std::unexpected(KavroError::AccountTypeError{});
  return {};
}

}  // namespace kavro::models::contract
