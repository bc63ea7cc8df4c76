/*
 * Turns conditions, an order, a user and an account into smart-order records, and writes records
 * and request objects out as JSON text. Most public builders are thin: they choose a kind code,
 * list name or flag and forward to a template or helper in the unnamed namespace, and the
 * templates serve stock and futures/options orders alike. A builder makes the order content first,
 * then the trigger texts, and returns the first error it meets, so a caller gets no half-filled
 * record. Within a record the slots go in pairs, sc1 with si1 and sc2 with si2. Nothing is kept
 * between calls; records are returned by value.
 */
#include "kavro/models/contract/contract_order.h"

#include <string_view>
#include <utility>

namespace kavro::models::contract {

namespace {

// Sets what all records share. The end time and auto-cancel mark stay empty strings and the four
// sc/si slots stay absent until the calling builder fills them; the subscribe channel keeps its
// default.
SmartOrderBody body_frame(const std::string& start_date, const std::string& end_date, StopSign stop_sign,
                          const auth::PersonalInfo& user, std::string kind_no, std::string level) {
  SmartOrderBody body;
  body.start_date = start_date;
  body.end_date = end_date;
  body.stop_sign = stop_sign;
  body.subscribe_user = user.ptid;
  body.order_kind_no = std::move(kind_no);
  body.order_level = std::move(level);
  return body;
}

// A conditional order without a condition would be sent with an empty trigger.
std::expected<void, GeneralError> check_some_condition(const std::vector<Condition>& conditions,
                                                       std::string_view list_name) {
  if (conditions.empty()) {
    return std::unexpected(OrderCheckError(OrderCheckError::ParamError{std::string(list_name)}));
  }
  return {};
}

// Turns the yes/no answer of same_condition_symbol into an error the builders can pass on. Only
// main_body applies it, so day-trade conditions and second stop conditions may mix symbols.
std::expected<void, GeneralError> check_same_symbol(const std::vector<Condition>& conditions) {
  if (!same_condition_symbol(conditions)) {
    return std::unexpected(ContractError(ContractError::MultiConditionSymbolError{}));
  }
  return {};
}

// Chooses the content builder from the order type at compile time, then adds the account and user
// details. Every record builder here starts its content this way, so a new detail taken from the
// account belongs in fill_content_account rather than in the single builders.
template <typename Order>
std::expected<OrderContent, GeneralError> filled_content(const Order& order, const auth::PersonalInfo& user,
                                                         const auth::Account& account) {
  std::expected<OrderContent, GeneralError> content;
  if constexpr (std::same_as<Order, ConditionOrder>) {
    content = stock_order_content(order);
  } else {
    content = futopt_order_content(order);
  }
  // Dereferencing an expected that holds an error is undefined behaviour, so the account is filled
  // in only on success; an error passes through to the caller unchanged.
  if (content) fill_content_account(*content, account, user);
  return content;
}

// A main record: at least one condition (`list_name` names the list in the refusal), the symbol
// rule, the content, the condition texts, the kind code.
template <typename Order>
std::expected<SmartOrderBody, GeneralError> main_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const std::vector<Condition>& conditions, std::string_view list_name, const Order& order,
    const auth::PersonalInfo& user, const auth::Account& account, std::optional<std::string> kind_no) {
  // Must come before the kind code is chosen: condition_kind_no treats an empty list like several
  // conditions and would answer "1304" for an ordinary stock order.
  if (auto ok = check_some_condition(conditions, list_name); !ok) return std::unexpected(ok.error());
  if (auto ok = check_same_symbol(conditions); !ok) return std::unexpected(ok.error());
  // A stock order's market type is a different enum, so this rule is compiled for futures/options
  // orders only.
  if constexpr (std::same_as<Order, FutOptConditionOrder>) {
    const bool night = order.market_type == FutOptConditionMarketType::FutureNight ||
                       order.market_type == FutOptConditionMarketType::OptionNight;
    for (const auto& condition : conditions) {
      // One time condition is enough to refuse the whole order: a FutureNight order with a price
      // and a time condition fails here, while the same list on a day session passes.
      if (night && condition.trigger == TriggerContent::Time) {
        return std::unexpected(OrderCheckError(OrderCheckError::NightOrderNotSupportTimeConditionError{}));
      }
    }
  }
  auto content = filled_content(order, user, account);
  if (!content) return std::unexpected(std::move(content.error()));
  auto texts = joined_condition_texts(conditions, order);
  if (!texts) return std::unexpected(std::move(texts.error()));
  // A kind code handed in wins over the derived one. The stop parent passes "1310"; the other
  // callers pass nullopt and get the code from the conditions and the market type.
  SmartOrderBody body = body_frame(start_date, end_date, stop_sign, user,
                                   kind_no ? std::move(*kind_no) : condition_kind_no(conditions, order), "0");
  body.sc1 = std::move(*texts);
  body.si1 = std::move(*content);
  return body;
}

// Makes one record holding both take-profit/stop-loss legs. The stop sign comes from the wrapper,
// and so does the end date when the wrapper has one; otherwise the end date of the main order
// applies.
template <typename Order, typename Wrapper>
std::expected<SmartOrderBody, GeneralError> child_body(const std::string& start_date,
                                                       const std::string& end_date, const Order& order,
                                                       const auth::PersonalInfo& user,
                                                       const auth::Account& account, const Wrapper& wrapper,
                                                       const std::string& kind_no) {
  auto content = filled_content(order, user, account);
  if (!content) return std::unexpected(std::move(content.error()));
  // Runs after filled_content because the legs are derived from content that already carries the
  // account details.
  auto pair = tpsl_pair(wrapper, order, *content, account);
  if (!pair) return std::unexpected(std::move(pair.error()));
  SmartOrderBody body =
      body_frame(start_date, wrapper.end_date.value_or(end_date), wrapper.stop_sign, user, kind_no, "1");
  // Text and content of a leg must keep the same number. Crossing them would tie one leg's trigger
  // to the other leg's order.
  body.sc1 = std::move(pair->first_text);
  body.si1 = std::move(pair->first_content);
  body.sc2 = std::move(pair->second_text);
  body.si2 = std::move(pair->second_content);
  return body;
}

// A clock condition: fires from `time` (the service's "HHMMSS") on.
Condition clock_condition(std::string time) {
  // The time is not checked here. A malformed one can only be refused later, when the condition is
  // turned into text.
  return Condition{TradingType::Scheduled, "TIME", TriggerContent::Time, std::move(time),
                   Operator::GreaterThanOrEqual};
}

// Makes its single clock condition from the description, so it needs neither the empty-list check
// nor the symbol check of main_body.
template <typename Order>
std::expected<SmartOrderBody, GeneralError> time_slice_body(const std::string& start_date,
                                                            const std::string& end_date, StopSign stop_sign,
                                                            const SplitDescription& description,
                                                            const Order& order,
                                                            const auth::PersonalInfo& user,
                                                            const auth::Account& account) {
  auto content = filled_content(order, user, account);
  if (!content) return std::unexpected(std::move(content.error()));
  std::expected<std::string, GeneralError> text;
  const Condition start = time_slice_start_condition(description);
  // The last argument is the name a refusal reports, so the caller is pointed to the description's
  // start time and not to a condition it never wrote.
  if constexpr (std::same_as<Order, ConditionOrder>) {
    text = stock_condition_text(start, order, "start_time");
  } else {
    text = futopt_condition_text(start, order, "start_time");
  }
  if (!text) return std::unexpected(std::move(text.error()));
  SmartOrderBody body = body_frame(start_date, end_date, stop_sign, user, time_slice_kind_no(order), "0");
  body.sc1 = std::move(*text);
  body.si1 = std::move(*content);
  return body;
}

// The closing order of a day trade, at its end time or (fixed) at 13:40:00 at the market.
std::expected<SmartOrderBody, GeneralError> day_trade_exit_body(
    const std::string& date, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account, const ConditionDayTrade& day_trade, bool fixed) {
  // The content of the opening order is only the starting point: day_trade_exit_content derives
  // the closing order from it, and that result goes into the record.
  auto content = filled_content(order, user, account);
  if (!content) return std::unexpected(std::move(content.error()));
  auto exit = day_trade_exit_content(*content, order, day_trade);
  if (!exit) return std::unexpected(std::move(exit.error()));
  // Has to follow day_trade_exit_content, since it overwrites the price mark and price that call
  // produced. Done earlier, the changes could be lost.
  if (fixed) {
    exit->price_mark = "A";
    exit->price = 0;
  }
  // The fixed time is a constant, so no parameter name goes with it. The caller's own end time
  // does carry one, for use in a refusal.
  auto text = fixed ? stock_condition_text(clock_condition(std::string(kDayTradeFixedExitTime)), order)
                    : stock_condition_text(clock_condition(day_trade.day_trade_end_time), order,
                                           "day_trade_end_time");
  if (!text) return std::unexpected(std::move(text.error()));
  // The level tells the two closing orders apart, "2" for the caller's end time and "3" for the
  // fixed one, as both share the kind code, the date and the stop sign.
  SmartOrderBody body =
      body_frame(date, date, StopSign::Full, user, std::string(kDayTradeKindNo), fixed ? "3" : "2");
  body.sc1 = std::move(*text);
  body.si1 = std::move(*exit);
  return body;
}

}  // namespace

// The odd-lot market is tested before the count: two conditions give "1305" there and "1304" on
// other markets.
std::string condition_kind_no(const std::vector<Condition>& conditions, const ConditionOrder& order) {
  if (order.market_type == ConditionMarketType::IntradayOdd) return "1305";
  return conditions.size() == 1 ? "1301" : "1304";
}

// Joins a two-digit lead for the product with a two-digit ending for the trigger. A single
// TotalQuantity condition on OptionNight gives "33" + "02" = "3302"; a price and a time condition
// on Future give "2304".
std::string condition_kind_no(const std::vector<Condition>& conditions, const FutOptConditionOrder& order) {
  const bool option = order.market_type == FutOptConditionMarketType::Option ||
                      order.market_type == FutOptConditionMarketType::OptionNight;
  const std::string lead = option ? "33" : "23";
  // Also guards the front() call below, which is undefined on an empty list.
  if (conditions.size() != 1) return lead + "04";
  switch (conditions.front().trigger) {
    case TriggerContent::TotalQuantity:
      return lead + "02";
    // The lead is dropped as well, so futures and options give the same result here.
    case TriggerContent::TotalValue:
      return "";
    case TriggerContent::Time:
      return lead + "03";
    default:
      return lead + "01";
  }
}

// Passing nullopt leaves the kind code to condition_kind_no; "conditions" is the name a refusal
// gives for an empty list.
std::expected<SmartOrderBody, GeneralError> build_condition_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const std::vector<Condition>& conditions, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account) {
  return main_body(start_date, end_date, stop_sign, conditions, "conditions", order, user, account,
                   std::nullopt);
}

std::expected<SmartOrderBody, GeneralError> build_futopt_condition_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const std::vector<Condition>& conditions, const FutOptConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account) {
  return main_body(start_date, end_date, stop_sign, conditions, "conditions", order, user, account,
                   std::nullopt);
}

// With the code fixed, neither the number of conditions nor the odd-lot market affects it; the
// checks of main_body still apply.
std::expected<SmartOrderBody, GeneralError> build_stop_parent_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const std::vector<Condition>& conditions, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account) {
  return main_body(start_date, end_date, stop_sign, conditions, "conditions", order, user, account,
                   std::string(kStopParentKindNo));
}

// Starts from an ordinary main record at level "0" and then changes it into a stop part. The kind
// code comes from the first list alone: one stop condition gives "1301" on a regular market,
// however many second conditions follow.
std::expected<SmartOrderBody, GeneralError> build_stop_part_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const std::vector<Condition>& stop_conditions,
    const std::optional<std::vector<Condition>>& second_stop_conditions, const ConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account) {
  auto stop = main_body(start_date, end_date, stop_sign, stop_conditions, "stop_conditions", order, user,
                        account, std::nullopt);
  if (!stop) return stop;
  // Must precede set_second_part, which receives a copy of si1; set later, the "C" would be
  // missing from the second content.
  set_content_notify(*stop, "C");
  set_order_level(*stop, "2");
  if (second_stop_conditions) {
    auto texts = joined_condition_texts(*second_stop_conditions, order);
    if (!texts) return std::unexpected(std::move(texts.error()));
    // si1 is copied and not moved, because the first part still needs it.
    set_second_part(*stop, stop->si1, std::move(*texts));
  }
  return stop;
}

// Takes no stop sign, unlike the main-record builders, because child_body reads it from the
// wrapper.
std::expected<SmartOrderBody, GeneralError> build_tpsl_body(
    const std::string& start_date, const std::string& end_date, const ConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account, const TPSLWrapper& wrapper,
    const std::string& kind_no) {
  return child_body(start_date, end_date, order, user, account, wrapper, kind_no);
}

std::expected<SmartOrderBody, GeneralError> build_futopt_tpsl_body(
    const std::string& start_date, const std::string& end_date, const FutOptConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account, const FutOptTPSLWrapper& wrapper,
    const std::string& kind_no) {
  return child_body(start_date, end_date, order, user, account, wrapper, kind_no);
}

std::string time_slice_kind_no(const ConditionOrder& order) {
  return order.market_type == ConditionMarketType::IntradayOdd ? "1305" : "1303";
}

// These are the codes condition_kind_no gives a single time condition, so the code alone does not
// tell a time-slice record from such a condition order.
std::string time_slice_kind_no(const FutOptConditionOrder& order) {
  const bool option = order.market_type == FutOptConditionMarketType::Option ||
                      order.market_type == FutOptConditionMarketType::OptionNight;
  return option ? "3303" : "2303";
}

// For methods other than Type1 to Type3 the description's start time is ignored, even if it is
// set.
Condition time_slice_start_condition(const SplitDescription& description) {
  const bool from_start_time = description.method == TimeSliceOrderType::Type1 ||
                               description.method == TimeSliceOrderType::Type2 ||
                               description.method == TimeSliceOrderType::Type3;
  return clock_condition(from_start_time ? description.start_time : std::string("091000"));
}

std::expected<SmartOrderBody, GeneralError> build_time_slice_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const SplitDescription& description, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account) {
  return time_slice_body(start_date, end_date, stop_sign, description, order, user, account);
}

std::expected<SmartOrderBody, GeneralError> build_futopt_time_slice_body(
    const std::string& start_date, const std::string& end_date, StopSign stop_sign,
    const SplitDescription& description, const FutOptConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account) {
  return time_slice_body(start_date, end_date, stop_sign, description, order, user, account);
}

// Pass the description the record was built from. Its start time may also sit in the record's sc1,
// and the two are not compared here.
std::string time_slice_request_text(const SplitDescription& description, const SmartOrderBody& body) {
  util::Json parts = util::Json::object();
  parts["Description"] = util::write_record(description);
  parts["po"] = util::write_record(body);
  util::Json request = util::Json::object();
  request["pso"] = std::move(parts);
  return util::dump_json(request);
}

// Does not go through main_body, whose symbol check would refuse conditions on different symbols.
// The kind code is fixed too, so an odd-lot order also gets "1309".
std::expected<SmartOrderBody, GeneralError> build_day_trade_body(
    const std::string& date, const std::string& end_time, StopSign stop_sign,
    const std::vector<Condition>& conditions, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account, bool auto_cancel) {
  if (auto ok = check_some_condition(conditions, "conditions"); !ok) return std::unexpected(ok.error());
  auto content = filled_content(order, user, account);
  if (!content) return std::unexpected(std::move(content.error()));
  auto texts = joined_condition_texts(conditions, order);
  if (!texts) return std::unexpected(std::move(texts.error()));
  SmartOrderBody body = body_frame(date, date, stop_sign, user, std::string(kDayTradeKindNo), "0");
  // Only this builder sets the end time and the auto-cancel mark; in the other records both are
  // written as empty strings.
  body.end_time = end_time;
  body.auto_cancel_mark = auto_cancel ? "Y" : "N";
  body.sc1 = std::move(*texts);
  body.si1 = std::move(*content);
  return body;
}

// The day-trade kind code is not filled in here; the caller has to pass it as `kind_no`.
std::expected<SmartOrderBody, GeneralError> build_day_trade_tpsl_body(
    const std::string& start_date, const std::string& end_date, const ConditionOrder& order,
    const auth::PersonalInfo& user, const auth::Account& account, const TPSLWrapper& wrapper,
    const std::string& kind_no) {
  return child_body(start_date, end_date, order, user, account, wrapper, kind_no);
}

std::expected<SmartOrderBody, GeneralError> build_day_trade_exit_body(const std::string& date,
                                                                      const ConditionOrder& order,
                                                                      const auth::PersonalInfo& user,
                                                                      const auth::Account& account,
                                                                      const ConditionDayTrade& day_trade) {
  return day_trade_exit_body(date, order, user, account, day_trade, false);
}

// The day trade is still needed, as the closing content is derived from it before the price is
// replaced; only its end time plays no part in the trigger.
std::expected<SmartOrderBody, GeneralError> build_day_trade_fixed_exit_body(
    const std::string& date, const ConditionOrder& order, const auth::PersonalInfo& user,
    const auth::Account& account, const ConditionDayTrade& day_trade) {
  return day_trade_exit_body(date, order, user, account, day_trade, true);
}

std::string request_text(const DayTradeRequest& request) {
  return util::dump_json(util::write_record(request));
}

// Does nothing, and reports nothing, when the record has no first content. In build_stop_part_body
// main_body has already filled it.
void set_content_notify(SmartOrderBody& body, const std::string& notify) {
  if (body.si1) body.si1->notify = notify;
}

void set_order_level(SmartOrderBody& body, const std::string& level) {
  body.order_level = level;
}

// Replaces both halves of the second part together. The text slot is present afterwards even for
// an empty text, while an absent content leaves si2 out of the JSON.
void set_second_part(SmartOrderBody& body, std::optional<OrderContent> content, std::string text) {
  body.si2 = std::move(content);
  body.sc2 = std::move(text);
}

// Writes the bare record with no "sO_P" or similar key around it; use the ContractRequest overload
// when the record has to sit under its part's name.
std::string request_text(const SmartOrderBody& body) {
  return util::dump_json(util::write_record(body));
}

std::string request_text(const ContractRequest& request) {
  return util::dump_json(util::write_record(request));
}

}  // namespace kavro::models::contract

namespace kavro::models::contract {

// An empty optional compares unequal to any market type, so a stock submission falls through both
// tests to nullopt.
std::optional<std::string> contract_channel_code(std::optional<FutOptConditionMarketType> market_type) {
  if (market_type == FutOptConditionMarketType::FutureNight) return "31";
  if (market_type == FutOptConditionMarketType::OptionNight) return "32";
  return std::nullopt;
}

}  // namespace kavro::models::contract
