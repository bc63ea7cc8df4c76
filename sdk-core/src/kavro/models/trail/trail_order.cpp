/*
 * Checks a trailing order and turns it into the submission record for the smart-order service,
 * with one set of functions for stock and one for futures/options over shared helpers. A build
 * function first makes the order content, then the condition text, and body_of joins both with the
 * dates, the stop sign and the account; the first error ends the build. The build functions do not
 * run the checks, so the matching check has to come first: the stock content divides shares into
 * lots and relies on there being no remainder.
 */
#include "kavro/models/trail/trail_order.h"

#include <string_view>
#include <utility>

#include "kavro/models/auth/account.h"
#include "kavro/models/auth/login_reply.h"
#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/contract_order.h"
#include "kavro/models/contract/order_content.h"
#include "kavro/models/futopt/contract_symbol.h"
#include "kavro/models/price_text.h"
#include "util/decimal.h"
#include "vocabulary/board_lot.h"
#include "vocabulary/enum_table.h"

namespace kavro::models::trail {

namespace {

using contract::OrderContent;
using contract::SmartOrderBody;

std::expected<void, GeneralError> refuse(OrderCheckError error) {
  return std::unexpected(std::move(error));
}

// A move or a price offset below zero: the service would read the condition text and the content
// the other way round.
std::expected<void, GeneralError> check_moves(std::int32_t move, std::string_view move_name,
                                              std::int32_t diff) {
  // Zero passes both tests; when both values are negative the error names the move, as it is
  // tested first.
  if (move < 0) return refuse(OrderCheckError::ParamError{std::string(move_name)});
  if (diff < 0) return refuse(OrderCheckError::ParamError{"diff"});
  return {};
}

// Whatever is not Buy or Sell counts, so a side added to the enum stays refused until it is named
// here.
bool is_fallback(BSAction side) {
  return side != BSAction::Buy && side != BSAction::Sell;
}

// The reverse of the side test: the refused members are listed, so a member added to the enum
// would pass here.
bool is_fallback(TimeInForce time_in_force) {
  return time_in_force == TimeInForce::UnSupported || time_in_force == TimeInForce::UnDefined;
}

// The base price as the condition text writes it: its hundredfold, a half going to the even
// neighbour.
std::expected<std::string, GeneralError> base_price_code(const std::string& price) {
  auto value = util::parse_decimal(price);
  // This test has to come before the fallback to 0, or a price too large for the decimal type
  // would be sent as a base price of 0.
  if (!value && util::is_oversized_decimal(price)) {
    return std::unexpected(OrderCheckError(OrderCheckError::PriceFormatError{price}));
  }
  if (!value) return "0";
  auto scaled = util::hundredfold(*value);
  if (!scaled) return std::unexpected(OrderCheckError(OrderCheckError::PriceFormatError{price}));
  // "580.5" becomes 58050 exactly. Rounding matters from the third decimal place on, which only
  // the futures/options check lets through: "0.125" gives 12.5 and then 12, "0.135" gives 13.5 and
  // then 14.
  return util::integer_text(util::round_half_even(*scaled));
}

// "<code>,<symbol>,MP,<price x100>?<move x100>,<direction>"; the move is widened first, so no
// 32-bit move overflows.
std::expected<std::string, GeneralError> condition_text(std::string_view code, const std::string& symbol,
                                                        std::string_view written_symbol,
                                                        const std::string& price, std::int32_t move,
                                                        std::string_view direction) {
  // The caller's own symbol is tested, not written_symbol, and before the price, so the symbol is
  // the error reported when both are bad.
  if (auto ok = contract::check_no_separators(symbol, "symbol"); !ok) return std::unexpected(ok.error());
  auto base = base_price_code(price);
  if (!base) return base;
  std::string out(code);
  out += ',';
  out += written_symbol;
  out += ",MP,";
  out += *base;
  out += '?';
  out += std::to_string(static_cast<std::int64_t>(move) * 100);
  out += ',';
  out += direction;
  return out;
}

// What both products' contents share; the caller sets the product's market, order kinds, quantity
// and ticket.
template <typename Order>
std::expected<OrderContent, GeneralError> content_of(const Order& order, bool is_market) {
  OrderContent content;
  auto side = contract::contract_side_code(order.buy_sell);
  if (!side) return std::unexpected(side.error());
  content.buy_sell = std::move(*side);
  auto cond = contract::contract_time_in_force_code(order.time_in_force);
  if (!cond) return std::unexpected(cond.error());
  content.order_cond = std::move(*cond);
  content.offset_type = "2";
  // A market order leaves diff as a new OrderContent has it, and the caller's value is dropped.
  // After the checks this concerns stock only, since futopt_trail_order_check refuses Market.
  if (!is_market) content.diff = order.diff;
  content.leading_code = "01";
  content.price = 0;
  // One digit from the member's position: position 2 gives "2". This holds for positions 0 to 9
  // only, as 10 would give ":", and a change in the positions changes what is sent.
  content.price_mark = std::string(1, static_cast<char>('0' + position(order.price_type)));
  content.amount = 0;
  content.stock_nos_limit = 0;
  content.tel_no = 0;
  return content;
}

SmartOrderBody body_of(const std::string& start_date, const std::string& end_date, StopSign stop_sign,
                       std::string_view kind_no, std::string text, OrderContent content,
                       const auth::PersonalInfo& user, const auth::Account& account) {
  // The account is filled in while content is still this function's own; further down it is moved
  // into the body and must not be used again.
  contract::fill_content_account(content, account, user);
  SmartOrderBody body;
  body.start_date = start_date;
  body.end_date = end_date;
  body.subscribe_user = user.ptid;
  body.stop_sign = stop_sign;
  body.order_kind_no = std::string(kind_no);
  body.order_level = "0";
  body.sc1 = std::move(text);
  body.si1 = std::move(content);
  return body;
}

}  // namespace

std::expected<void, GeneralError> trail_order_check(const TrailOrder& order) {
  if (!is_price_text(order.price, kTwoPlacePrice))
    return refuse(OrderCheckError::PriceFormatError{order.price});
  if (is_fallback(order.buy_sell) || is_fallback(order.time_in_force)) {
    return refuse(OrderCheckError::UnsupportedUndefinedError{});
  }
  // Tested before the lot rule because 0 leaves no remainder and would pass it.
  if (order.quantity < 1) return refuse(OrderCheckError::QuantityLessThan1Error{order.quantity});
  if (order.quantity % kBoardLotShares != 0)
    return refuse(OrderCheckError::QuantityUnitError{order.quantity});
  return check_moves(order.percentage, "percentage", order.diff);
}

std::expected<void, GeneralError> futopt_trail_order_check(const FutOptTrailOrder& order) {
  if (!is_price_text(order.price, kPlainPrice)) return refuse(OrderCheckError::PriceFormatError{order.price});
  if (order.price_type == FutOptConditionPriceType::Market ||
      order.price_type == FutOptConditionPriceType::LimitUp ||
      order.price_type == FutOptConditionPriceType::LimitDown) {
    // This is a ContractError, so it cannot go through refuse, which takes an OrderCheckError.
    return std::unexpected(ContractError(ContractError::WrongTPSLPriceType{}));
  }
  if (is_fallback(order.buy_sell) || is_fallback(order.time_in_force)) {
    return refuse(OrderCheckError::UnsupportedUndefinedError{});
  }
  if (order.lot < 1) return refuse(OrderCheckError::QuantityLessThan1Error{order.lot});
  return check_moves(order.tick_num, "tick_num", order.diff);
}

std::expected<std::string, GeneralError> trail_condition_text(const TrailOrder& order) {
  return condition_text("A", order.symbol, order.symbol, order.price, order.percentage,
                        order.direction == Direction::Up ? "U" : "D");
}

std::expected<std::string, GeneralError> futopt_trail_condition_text(const FutOptTrailOrder& order) {
  // The symbol as given is tested for separators, while its contract_symbol_expiry form is what
  // the text carries.
  return condition_text("B", order.symbol, futopt::contract_symbol_expiry(order.symbol), order.price,
                        order.tick_num, order.direction == Direction::Up ? "UT" : "DT");
}

std::expected<OrderContent, GeneralError> trail_order_content(const TrailOrder& order) {
  auto content = content_of(order, order.price_type == ConditionPriceType::Market);
  if (!content) return content;
  static constexpr std::string_view kOrderKind[] = {"0", "1", "2", "9"};  // Stock Margin Short DayTrade
  // The table is indexed by the member's position, so its entries must keep the order of
  // ConditionOrderType, and a new member needs an entry: position 3 gives "9".
  content->order_kind = std::string(kOrderKind[position(order.order_type)]);
  content->market_type = "T";
  content->stock_nos = order.quantity / kBoardLotShares;
  content->ticket_id = order.symbol;
  return content;
}

std::expected<OrderContent, GeneralError> futopt_trail_order_content(const FutOptTrailOrder& order) {
  auto content = content_of(order, order.price_type == FutOptConditionPriceType::Market);
  if (!content) return content;
  content->order_kind = "";
  content->open_offset_kind = order.order_type == FutOptConditionOrderType::New ? "0" : "1";
  content->market_type = "F";
  content->stock_nos = order.lot;
  // The same conversion as in the condition text, so that both name the contract alike.
  content->ticket_id = futopt::contract_symbol_expiry(order.symbol);
  return content;
}

std::expected<SmartOrderBody, GeneralError> build_trail_body(const std::string& start_date,
                                                             const std::string& end_date, StopSign stop_sign,
                                                             const TrailOrder& order,
                                                             const auth::PersonalInfo& user,
                                                             const auth::Account& account) {
  // Content comes before the text, so an unsupported side is reported ahead of a bad symbol or
  // price.
  auto content = trail_order_content(order);
  if (!content) return std::unexpected(std::move(content.error()));
  auto text = trail_condition_text(order);
  if (!text) return std::unexpected(std::move(text.error()));
  return body_of(start_date, end_date, stop_sign, trail_order_kind_no(), std::move(*text),
                 std::move(*content), user, account);
}

std::expected<SmartOrderBody, GeneralError> build_futopt_trail_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const FutOptTrailOrder& order, const auth::PersonalInfo& user, const auth::Account& account) {
  // The price type is not tested here: Market, which futopt_trail_order_check refuses, would be
  // built without its diff.
  auto content = futopt_trail_order_content(order);
  if (!content) return std::unexpected(std::move(content.error()));
  auto text = futopt_trail_condition_text(order);
  if (!text) return std::unexpected(std::move(text.error()));
  return body_of(start_date, end_date, stop_sign, futopt_trail_order_kind_no(), std::move(*text),
                 std::move(*content), user, account);
}

}  // namespace kavro::models::trail
