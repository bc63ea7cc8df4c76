/*
 * Checks take-profit and stop-loss settings and turns them into the child orders that accompany a
 * main condition order. The stock and futures/options entry points share templates and differ in
 * the price rule and the condition text function. A wrapper should pass its check before a pair is
 * built, because the pair builder assumes at least one child and does not test for it. Each child
 * becomes a copy of the main content with its own fields replaced, plus a trigger condition
 * written as text.
 */
#include "kavro/models/contract/child_order.h"

#include <utility>

#include "kavro/models/price_text.h"
#include "util/dates.h"
#include "vocabulary/enum_table.h"

namespace kavro::models::contract {

namespace {

// The flag selects the price rule. When true (stock), any price present must fit the two-place
// format, whatever the price type; when false (futures/options), only a Limit price is examined,
// and against the plain format.
template <typename Child>
std::expected<void, GeneralError> check_child(const Child& child, bool check_price_text) {
  if (check_price_text && child.price && !is_price_text(*child.price, kTwoPlacePrice)) {
    return std::unexpected(ContractError(ContractError::PriceFormatError{*child.price}));
  }
  // Must stay ahead of the next check, which dereferences the price of a Limit child without
  // testing it.
  if (child.price_type == decltype(child.price_type)::Limit && !child.price) {
    return std::unexpected(ContractError(ContractError::WrongTPSLPrice{}));
  }
  // A futures/options Limit child whose price is no number would go out as a limit order at 0.
  if (!check_price_text && child.price_type == decltype(child.price_type)::Limit &&
      !is_price_text(*child.price, kPlainPrice)) {
    return std::unexpected(ContractError(ContractError::PriceFormatError{*child.price}));
  }
  // An absent trigger passes, since tpsl_condition later fills in MatchedPrice.
  if (child.trigger && *child.trigger != TriggerContent::BidPrice &&
      *child.trigger != TriggerContent::AskPrice && *child.trigger != TriggerContent::MatchedPrice) {
    return std::unexpected(ContractError(ContractError::WrongTPSLTrigger{}));
  }
  return {};
}

template <typename Wrapper>
std::expected<void, GeneralError> check_wrapper(const Wrapper& wrapper, bool check_price_text) {
  // One child is enough, but pair_of needs at least that one. With both present, the take-profit
  // is checked first and its error is the one returned.
  if (!wrapper.tp && !wrapper.sl) return std::unexpected(ContractError(ContractError::TPSLBothNullError{}));
  if (wrapper.tp) {
    if (auto ok = check_child(*wrapper.tp, check_price_text); !ok) return ok;
  }
  if (wrapper.sl) {
    if (auto ok = check_child(*wrapper.sl, check_price_text); !ok) return ok;
  }
  return {};
}

template <typename Wrapper>
std::expected<Wrapper, GeneralError> normalised(Wrapper wrapper) {
  // Only the end date is rewritten; without one the wrapper comes back unchanged.
  if (wrapper.end_date) {
    auto date = util::normalize_slash_date(std::move(*wrapper.end_date));
    if (!date) return std::unexpected(contract_error(date.error()));
    wrapper.end_date = std::move(*date);
  }
  return wrapper;
}

// The child's content: the main content with the child's price, time in force, price type and
// order kind, the opposite side and the account kind's offset fields.
template <typename Child, typename Wrapper>
std::expected<OrderContent, GeneralError> child_content(const Child& child, const Wrapper& wrapper,
                                                        const OrderContent& main_content, BSAction main_side,
                                                        const auth::Account& account) {
  // Starting from a copy means that any field not assigned below keeps the main order's value.
  OrderContent content = main_content;
  auto price = price_code(child.price_type == decltype(child.price_type)::Limit, child.price);
  if (!price) return std::unexpected(std::move(price.error()));
  content.price = *price;
  auto cond = contract_time_in_force_code(child.time_in_force);
  if (!cond) return std::unexpected(cond.error());
  content.order_cond = std::move(*cond);
  // Yields one digit, so position 2 becomes "2"; this holds only while positions stay within 0 to
  // 9.
  content.price_mark = std::string(1, static_cast<char>('0' + position(child.price_type)));
  if constexpr (std::same_as<Child, TPSLOrder>) {
    // Indexed by the order type's position, so the entries must keep the enum's order. The codes
    // are not the positions themselves: the fourth entry is "9".
    static constexpr std::string_view kOrderKind[] = {"0", "1", "2", "9"};  // Stock Margin Short DayTrade
    content.order_kind = std::string(kOrderKind[position(child.order_type)]);
  } else {
    // Clears the kind copied from the main content, which this child type does not have.
    content.order_kind.reset();
  }
  // Called only for its error. Without it, the two-way choice below would turn any side other than
  // Buy into "B".
  if (auto side = contract_side_code(main_side); !side) return std::unexpected(side.error());
  content.buy_sell = main_side == BSAction::Buy ? "S" : "B";
  if (account.account_type == "stock") {
    // No end date gives "0" even if intraday is set; with an end date, intraday true gives "2",
    // and false or unset gives "1". An account of neither type keeps the main content's offset
    // fields.
    content.offset_type = !wrapper.end_date ? "0" : (wrapper.intraday.value_or(false) ? "2" : "1");
  } else if (account.account_type == "futopt") {
    content.offset_type = "2";
    content.open_offset_kind = "1";
  }
  return content;
}

template <typename Wrapper, typename Order, typename Text>
std::expected<TPSLPair, GeneralError> pair_of(const Wrapper& wrapper, const Order& order,
                                              const OrderContent& main_content, const auth::Account& account,
                                              Text&& text) {
  // Both contents are built before either text, so a stop-loss content error is reported ahead of
  // a take-profit text error.
  std::optional<OrderContent> tp_content;
  std::optional<OrderContent> sl_content;
  if (wrapper.tp) {
    auto content = child_content(*wrapper.tp, wrapper, main_content, order.buy_sell, account);
    if (!content) return std::unexpected(std::move(content.error()));
    tp_content = std::move(*content);
  }
  if (wrapper.sl) {
    auto content = child_content(*wrapper.sl, wrapper, main_content, order.buy_sell, account);
    if (!content) return std::unexpected(std::move(content.error()));
    sl_content = std::move(*content);
  }
  const bool sells = order.buy_sell == BSAction::Sell;
  std::optional<std::string> tp_text;
  std::optional<std::string> sl_text;
  if (wrapper.tp) {
    auto t = text(tpsl_condition(order.symbol, sells, true, wrapper.tp->target_price, wrapper.tp->trigger));
    if (!t) return std::unexpected(std::move(t.error()));
    tp_text = std::move(*t);
  }
  if (wrapper.sl) {
    auto t = text(tpsl_condition(order.symbol, sells, false, wrapper.sl->target_price, wrapper.sl->trigger));
    if (!t) return std::unexpected(std::move(t.error()));
    sl_text = std::move(*t);
  }
  TPSLPair pair;
  // The first slot is always filled. With both children the take-profit goes first and the
  // stop-loss second; with a take-profit alone the second slot stays empty; a stop-loss alone
  // moves into the first slot.
  if (tp_content) {
    pair.first_text = std::move(*tp_text);
    pair.first_content = std::move(*tp_content);
    pair.second_text = std::move(sl_text);
    pair.second_content = std::move(sl_content);
  } else {
    pair.first_text = std::move(*sl_text);
    pair.first_content = std::move(*sl_content);
  }
  return pair;
}

}  // namespace

std::expected<void, GeneralError> check_tpsl_wrapper(const TPSLWrapper& wrapper) {
  return check_wrapper(wrapper, true);
}

std::expected<void, GeneralError> check_futopt_tpsl_wrapper(const FutOptTPSLWrapper& wrapper) {
  return check_wrapper(wrapper, false);
}

std::expected<TPSLWrapper, GeneralError> tpsl_info(TPSLWrapper wrapper) {
  return normalised(std::move(wrapper));
}

std::expected<FutOptTPSLWrapper, GeneralError> tpsl_info(FutOptTPSLWrapper wrapper) {
  return normalised(std::move(wrapper));
}

Condition tpsl_condition(const std::string& symbol, bool main_sells, bool take_profit,
                         const std::string& target_price, std::optional<TriggerContent> trigger) {
  // The trigger, value and comparison given here are placeholders, all replaced below.
  Condition condition{TradingType::Reference, symbol, TriggerContent::BidPrice, "", Operator::GreaterThan};
  condition.trigger_value = target_price;
  condition.trigger = trigger.value_or(TriggerContent::MatchedPrice);
  // For a Buy main order, a take-profit at 110 fires at 110 or above and a stop-loss at 95 fires
  // at 95 or below. A Sell main order swaps the two comparisons, because it gains when the price
  // falls.
  condition.comparison = take_profit != main_sells ? Operator::GreaterThanOrEqual : Operator::LessThanOrEqual;
  return condition;
}

std::expected<TPSLPair, GeneralError> tpsl_pair(const TPSLWrapper& wrapper, const ConditionOrder& order,
                                                const OrderContent& main_content,
                                                const auth::Account& account) {
  // The lambda holds the order by reference, which is enough because pair_of calls it before
  // returning.
  return pair_of(wrapper, order, main_content, account,
                 [&](const Condition& c) { return stock_condition_text(c, order, "target_price"); });
}

std::expected<TPSLPair, GeneralError> tpsl_pair(const FutOptTPSLWrapper& wrapper,
                                                const FutOptConditionOrder& order,
                                                const OrderContent& main_content,
                                                const auth::Account& account) {
  return pair_of(wrapper, order, main_content, account,
                 [&](const Condition& c) { return futopt_condition_text(c, order, "target_price"); });
}

}  // namespace kavro::models::contract
