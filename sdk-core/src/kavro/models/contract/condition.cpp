/*
 * Turns conditions into the comma-separated texts of a conditional order and joins several of them
 * into one. The stock and futures/options entry points supply just a product code and a symbol
 * rule, as callables, to one shared template, which checks for separators, converts the value and
 * then writes the fields in their fixed order. Errors travel back as values, and the first one
 * ends the work, so a caller gets a complete text or none. The functions keep no state between
 * calls.
 */
#include "kavro/models/contract/condition.h"

#include <utility>

#include "kavro/models/futopt/contract_symbol.h"
#include "util/decimal.h"

namespace kavro::models::contract {

namespace {

// Copies the field name into the error, so the error does not depend on the caller's view staying
// alive.
std::expected<void, GeneralError> param_error(std::string_view field) {
  return std::unexpected(OrderCheckError(OrderCheckError::ParamError{std::string(field)}));
}

// Decides which values are scaled by 100; a price trigger not listed here would have its value
// sent unscaled.
bool is_price_trigger(TriggerContent trigger) {
  return trigger == TriggerContent::BidPrice || trigger == TriggerContent::AskPrice ||
         trigger == TriggerContent::MatchedPrice;
}

// The value field of a condition text: a price trigger's decimal value times 100, rounded half to
// even; anything else (a quantity, a time, a text that is no decimal) as given.
std::expected<std::string, GeneralError> condition_value(const Condition& condition,
                                                         std::string_view value_field) {
  // The market type is tested too, because a scheduled condition holds a time whatever its trigger
  // says, and a time such as "090000" must not be scaled.
  if (condition.market_type == TradingType::Scheduled || !is_price_trigger(condition.trigger)) {
    return condition.trigger_value;
  }
  auto value = util::parse_decimal(condition.trigger_value);
  // Two kinds of parse failure are told apart: a decimal too large to hold is refused, while a
  // text that is no decimal falls through and is sent unchanged.
  if (!value && util::is_oversized_decimal(condition.trigger_value)) {
    return std::unexpected(param_error(value_field).error());
  }
  if (!value) return condition.trigger_value;
  auto scaled = util::hundredfold(*value);
  if (!scaled) return std::unexpected(param_error(value_field).error());
  // Ties go to the even neighbour: "12.345" becomes 1234.5 and then "1234", while "12.355" becomes
  // 1235.5 and then "1236".
  return util::integer_text(util::round_half_even(*scaled));
}

// Everything of the text but the code and symbol rules, which differ by product.
template <typename Code, typename Symbol>
std::expected<std::string, GeneralError> condition_text(const Condition& condition,
                                                        std::string_view value_field, Code&& code,
                                                        Symbol&& symbol) {
  const bool clock = condition.market_type == TradingType::Scheduled;
  // A scheduled condition never writes its symbol, so a separator in it can do no harm and is not
  // checked.
  if (!clock) {
    if (auto ok = check_no_separators(condition.symbol, "symbol"); !ok) return std::unexpected(ok.error());
  }
  // Runs on the raw text, before conversion, since a value that is no decimal reaches the output
  // as given and a comma in it would shift the fields after it.
  if (auto ok = check_no_separators(condition.trigger_value, value_field); !ok)
    return std::unexpected(ok.error());
  auto value = condition_value(condition, value_field);
  if (!value) return value;
  std::string out;
  if (clock) {
    // Fills both the code and symbol fields, so a scheduled text has the same five fields as a
    // quote text.
    out = "N,TIME";
  } else {
    // An index condition takes "I" for either product and leaves the product's code rule uncalled;
    // its symbol still goes through the product's symbol rule.
    out = condition.market_type == TradingType::Index ? "I" : std::string(code());
    out += ',';
    out += symbol();
  }
  out += ',';
  out += text_form(condition.trigger);
  out += ',';
  out += *value;
  out += ',';
  out += text_form(condition.comparison);
  return out;
}

template <typename Order>
std::expected<std::string, GeneralError> joined(const std::vector<Condition>& conditions,
                                                const Order& order) {
  std::string out;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    std::expected<std::string, GeneralError> text;
    if constexpr (std::same_as<Order, ConditionOrder>) {
      text = stock_condition_text(conditions[i], order);
    } else {
      text = futopt_condition_text(conditions[i], order);
    }
    // One bad condition discards the texts built so far; its error is returned unchanged.
    if (!text) return text;
    if (i != 0) out += ';';
    out += *text;
  }
  return out;
}

}  // namespace

std::expected<void, GeneralError> check_no_separators(std::string_view text, std::string_view field) {
  // An empty text passes, so this check does not establish that a symbol or value was given.
  if (text.find_first_of(",;?") != std::string_view::npos) return param_error(field);
  return {};
}

std::expected<std::string, GeneralError> stock_condition_text(const Condition& condition,
                                                              const ConditionOrder& order,
                                                              std::string_view value_field) {
  const bool odd =
      order.market_type == ConditionMarketType::Odd || order.market_type == ConditionMarketType::IntradayOdd;
  return condition_text(
      condition, value_field, [&] { return odd ? "S" : "T"; }, [&] { return condition.symbol; });
}

std::expected<std::string, GeneralError> futopt_condition_text(const Condition& condition,
                                                               const FutOptConditionOrder& order,
                                                               std::string_view value_field) {
  const bool night = order.market_type == FutOptConditionMarketType::FutureNight ||
                     order.market_type == FutOptConditionMarketType::OptionNight;
  // Measured on the symbol as the caller wrote it, before contract_symbol_expiry rewrites it for
  // the text.
  const bool long_symbol = condition.symbol.size() >= 8;
  return condition_text(
      condition, value_field, [&] { return long_symbol ? (night ? "P" : "O") : (night ? "G" : "F"); },
      [&] { return futopt::contract_symbol_expiry(condition.symbol); });
}

std::expected<std::string, GeneralError> joined_condition_texts(const std::vector<Condition>& conditions,
                                                                const ConditionOrder& order) {
  return joined(conditions, order);
}

std::expected<std::string, GeneralError> joined_condition_texts(const std::vector<Condition>& conditions,
                                                                const FutOptConditionOrder& order) {
  return joined(conditions, order);
}

bool same_condition_symbol(const std::vector<Condition>& conditions) {
  for (const auto& condition : conditions) {
    // An empty list never enters the loop, so front() is only reached when there is a first
    // element.
    if (condition.symbol != conditions.front().symbol) return false;
  }
  return true;
}

}  // namespace kavro::models::contract
