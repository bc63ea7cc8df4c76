#pragma once
// The take-profit and stop-loss children of a condition order: the checks of the wrapper, its end
// date in the slash form, and each child's condition text and content, made from the main order
// (a child sells what the main order buys and fires on the main symbol's price).
//
// Calling order inside an operation: check_*tpsl_wrapper, tpsl_info, then tpsl_pair (which the
// child record's builder calls: contents first, then condition texts).
//
// Pure functions; callable from any thread.

#include <expected>
#include <optional>
#include <string>

#include "kavro/models/auth/account.h"
#include "kavro/models/contract/condition.h"
#include "kavro/models/contract/order_content.h"
#include "vocabulary/error.h"

namespace kavro::models::contract {

// Both children absent: TPSLBothNullError; then tp, then sl: a stock price that is not a number of
// at most two places (PriceFormatError), a Limit child without price (WrongTPSLPrice), a trigger
// other than a price (WrongTPSLTrigger). The futures/options check skips the price text, but
// refuses a Limit child whose price is no number (PriceFormatError).
std::expected<void, GeneralError> check_tpsl_wrapper(const TPSLWrapper& wrapper);
std::expected<void, GeneralError> check_futopt_tpsl_wrapper(const FutOptTPSLWrapper& wrapper);

// A copy whose end date is in the slash form; DateFormatError for a date in neither form.
std::expected<TPSLWrapper, GeneralError> tpsl_info(TPSLWrapper wrapper);
std::expected<FutOptTPSLWrapper, GeneralError> tpsl_info(FutOptTPSLWrapper wrapper);

// The child condition: the main symbol's quote, the child's trigger (matched price when none) at
// its target price, compared upwards for a take-profit of a buying order (downwards for a stop
// loss; the other way round when the main order sells).
Condition tpsl_condition(const std::string& symbol, bool main_sells, bool take_profit,
                         const std::string& target_price, std::optional<TriggerContent> trigger);

// What the child record carries: the first child (take-profit when given) and the second.
struct TPSLPair {
  std::string first_text;
  OrderContent first_content;
  std::optional<std::string> second_text;
  std::optional<OrderContent> second_content;
};

// The pair from the normalised wrapper and the main content (after fill_content_account).
// Refused: a child's time in force or the main side of a fallback member (ContractError), a child
// price whose code cannot be formed, a target price holding a separator.
std::expected<TPSLPair, GeneralError> tpsl_pair(const TPSLWrapper& wrapper, const ConditionOrder& order,
                                                const OrderContent& main_content,
                                                const auth::Account& account);
std::expected<TPSLPair, GeneralError> tpsl_pair(const FutOptTPSLWrapper& wrapper,
                                                const FutOptConditionOrder& order,
                                                const OrderContent& main_content,
                                                const auth::Account& account);

}  // namespace kavro::models::contract
