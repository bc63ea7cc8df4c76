/*
 * Turns the arguments of condition, stop, time-slice and day-trade orders into a
 * SmartOrderCommand, or into the first error met. The makers follow one pattern:
 * check_contract_access, checks on the order, the dates, the logged-in user, the request bodies,
 * and last submission_command, which joins the request text to a webapi name and a reply reader.
 * The finished command is returned to the caller, not sent here. Argument structs arrive by value
 * and are moved from piece by piece, so a check that reads a field has to stay ahead of the step
 * that consumes it.
 */
#include "kavro/kavro_sdk/contract.h"

#include <chrono>
#include <concepts>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/common.h"
#include "kavro/models/contract/child_order.h"
#include "kavro/models/contract/contract_order.h"
#include "kavro/models/contract/order_content.h"
#include "util/dates.h"

namespace kavro::kavro_sdk {

namespace {
namespace contract = models::contract;
}  // namespace

// Runs four gates and returns the first failure: the account's type, the login, the account
// itself, then the trading permission of the same kind. The type check comes first because it
// needs only the account, so a wrong account type is reported even when nobody is logged in.
std::expected<void, GeneralError> check_contract_access(KavroSdk& sdk, const models::auth::Account& account,
                                                        AccountKind kind) {
  auto type_ok = kind == AccountKind::Stock ? contract::require_stock_account(account)
                                            : contract::require_futopt_account(account);
  if (!type_ok) return type_ok;
  if (auto ok = sdk.ensure_logged_in(); !ok) return ok;
  if (auto ok = sdk.check_account(account, kind); !ok) return ok;
  return sdk.check_permission(kind == AccountKind::Stock ? PermissionModule::StockTrading
                                                         : PermissionModule::FutoptTrading);
}

// The start date is only normalized, while the end date is also held to validity_days, with
// validity_name handed along to that check. If both dates are bad, the error for the start date is
// the one returned.
std::expected<ContractDates, GeneralError> contract_dates(std::string start, std::string end,
                                                          std::uint64_t validity_days,
                                                          std::string_view validity_name) {
  auto start_date = util::normalize_slash_date(std::move(start));
  if (!start_date) return std::unexpected(contract_error(start_date.error()));
  auto end_date = util::check_date_within_days(std::move(end), validity_days, validity_name);
  if (!end_date) return std::unexpected(contract_error(end_date.error()));
  return ContractDates{std::move(*start_date), std::move(*end_date)};
}

// The pointer is borrowed from the SDK's login record, not a copy. It must not be kept beyond the
// building of the command, since a change to that record would leave it stale. Callers write
// **user: once for the expected, once for the pointer.
std::expected<const models::auth::PersonalInfo*, GeneralError> contract_user(const KavroSdk& sdk) {
  if (!sdk.login_record()) return std::unexpected(KavroError::NotLoginError{});
  return &*sdk.login_record();
}

// The kind only selects which default common part the command carries; the webapi name, request
// text and lino pass through untouched. In this file the stock makers give no lino, and the
// futures/options makers give the channel code of the order's market type.
methods::ConditionCommand smart_condition_command(AccountKind kind, std::string webapi, std::string request,
                                                  std::optional<std::string> lino) {
  methods::ConditionCommand command;
  command.stock_common =
      kind == AccountKind::Stock ? models::stock_contract_defaults() : models::futopt_contract_defaults();
  command.data = methods::ConditionSet{std::move(webapi), std::move(request), std::move(lino)};
  return command;
}

// Binds contract::submission_result as the reply reader, so the makers that end here have their
// replies read in the same way whatever webapi they name.
SmartOrderCommand submission_command(AccountKind kind, std::string webapi, std::string request,
                                     std::optional<std::string> lino) {
  return smart_order_command(
      smart_condition_command(kind, std::move(webapi), std::move(request), std::move(lino)),
      &contract::submission_result);
}

namespace {

// The trading day of the day-trade orders is the exchange's: the date at UTC+8.
constexpr std::chrono::minutes kExchangeUtcOffset{8 * 60};

// One body serves both markets, with the order type choosing the branch: ConditionOrder means
// stock, and any other type is handled as futures/options. The branches must be if constexpr
// because the helpers differ in name and parameters, and the branch not chosen must not be
// compiled for the wrong order type.
template <typename Order>
std::expected<SmartOrderCommand, GeneralError> make_time_slice(KavroSdk& sdk, TimeSliceArgs<Order> args) {
  constexpr bool stock = std::same_as<Order, contract::ConditionOrder>;
  constexpr AccountKind kind = stock ? AccountKind::Stock : AccountKind::FutOpt;
  if (auto ok = check_contract_access(sdk, args.account, kind); !ok) return std::unexpected(ok.error());
  // A default-constructed expected<void> already means success, so a branch that failed to assign
  // it would let the order through unchecked.
  std::expected<void, GeneralError> order_ok;
  if constexpr (stock) {
    order_ok = contract::check_condition_order(args.order);
  } else {
    order_ok = contract::check_futopt_condition_order(args.order);
  }
  if (!order_ok) return std::unexpected(std::move(order_ok.error()));
  // Has to run before the description is moved into the conversion below, which leaves
  // args.split_description moved-from.
  if (auto ok = contract::check_split_description(args.split_description); !ok)
    return std::unexpected(ok.error());
  std::expected<contract::SplitDescription, GeneralError> description;
  if constexpr (stock) {
    // The stock conversion also needs the order, whereas the futures/options one works from the
    // description alone.
    description = contract::split_description_for_stock(args.order, std::move(args.split_description));
  } else {
    description = contract::split_description_for_futopt(std::move(args.split_description));
  }
  if (!description) return std::unexpected(std::move(description.error()));
  // Passes the time-slice validity limit and its name explicitly; the condition and stop makers
  // call contract_dates with two arguments and take the defaults.
  auto dates = contract_dates(std::move(args.start_date), std::move(args.end_date), kTimeSliceValidityDays,
                              kTimeSliceValidityName);
  if (!dates) return std::unexpected(std::move(dates.error()));
  auto user = contract_user(sdk);
  if (!user) return std::unexpected(std::move(user.error()));
  std::expected<contract::SmartOrderBody, GeneralError> body;
  std::optional<std::string> lino;
  if constexpr (stock) {
    body = contract::build_time_slice_body(dates->start, dates->end, args.stop_sign, *description, args.order,
                                           **user, args.account);
  } else {
    body = contract::build_futopt_time_slice_body(dates->start, dates->end, args.stop_sign, *description,
                                                  args.order, **user, args.account);
    lino = contract::contract_channel_code(args.order.market_type);
  }
  if (!body) return std::unexpected(std::move(body.error()));
  // The request text is made from the converted description as well as the body, so both have to
  // live until this call.
  return submission_command(kind, "SplitSmartOrder", contract::time_slice_request_text(*description, *body),
                            std::move(lino));
}

}  // namespace

// The webapi depends on whether a child is given: "Subscribe" carries the main body alone, and
// "Subscribe2" carries a ContractRequest with the child and the main body. Two different overloads
// of request_text write them, so the name and the request shape must change together.
std::expected<SmartOrderCommand, GeneralError> make_place_contract_order(KavroSdk& sdk,
                                                                         StockConditionArgs args) {
  if (auto ok = check_contract_access(sdk, args.account, AccountKind::Stock); !ok)
    return std::unexpected(ok.error());
  if (auto ok = contract::check_condition_order(args.order); !ok) return std::unexpected(ok.error());
  // The wrapper is checked before the dates and bodies, so a bad child refuses the whole order
  // before any body is built. It is only read here; the move happens further down, once the main
  // body exists.
  if (args.child_info) {
    if (auto ok = contract::check_tpsl_wrapper(*args.child_info); !ok) return std::unexpected(ok.error());
  }
  auto dates = contract_dates(std::move(args.start_date), std::move(args.end_date));
  if (!dates) return std::unexpected(std::move(dates.error()));
  auto user = contract_user(sdk);
  if (!user) return std::unexpected(std::move(user.error()));
  auto main = contract::build_condition_body(dates->start, dates->end, args.stop_sign, args.conditions,
                                             args.order, **user, args.account);
  if (!main) return std::unexpected(std::move(main.error()));
  // Derived from the parent's conditions and order, then handed to the child's builder, so that
  // the child is built with the kind of the order it belongs to.
  const std::string kind_no = contract::condition_kind_no(args.conditions, args.order);
  if (!args.child_info) {
    return submission_command(AccountKind::Stock, "Subscribe", contract::request_text(*main), std::nullopt);
  }
  auto wrapper = contract::tpsl_info(std::move(*args.child_info));
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  auto child = contract::build_tpsl_body(dates->start, dates->end, args.order, **user, args.account, *wrapper,
                                         kind_no);
  if (!child) return std::unexpected(std::move(child.error()));
  // The initializers are positional: the child first, then the main body, then an empty stop part,
  // which only make_condition_stop_order fills.
  contract::ContractRequest request{std::move(*child), std::move(*main), std::nullopt};
  return submission_command(AccountKind::Stock, "Subscribe2", contract::request_text(request), std::nullopt);
}

// Takes the same path as make_place_contract_order but with the futures/options checks and
// builders, and adds a channel code to the command. A change to the order of steps in one of the
// two usually belongs in the other.
std::expected<SmartOrderCommand, GeneralError> make_place_futopt_contract_order(KavroSdk& sdk,
                                                                                FutOptConditionArgs args) {
  if (auto ok = check_contract_access(sdk, args.account, AccountKind::FutOpt); !ok)
    return std::unexpected(ok.error());
  if (auto ok = contract::check_futopt_condition_order(args.order); !ok) return std::unexpected(ok.error());
  if (args.child_info) {
    if (auto ok = contract::check_futopt_tpsl_wrapper(*args.child_info); !ok)
      return std::unexpected(ok.error());
  }
  auto dates = contract_dates(std::move(args.start_date), std::move(args.end_date));
  if (!dates) return std::unexpected(std::move(dates.error()));
  auto user = contract_user(sdk);
  if (!user) return std::unexpected(std::move(user.error()));
  auto main = contract::build_futopt_condition_body(dates->start, dates->end, args.stop_sign, args.conditions,
                                                    args.order, **user, args.account);
  if (!main) return std::unexpected(std::move(main.error()));
  const std::string kind_no = contract::condition_kind_no(args.conditions, args.order);
  // Computed ahead of the child test because both returns below need it; only one of them runs, so
  // moving it out in either is fine.
  auto lino = contract::contract_channel_code(args.order.market_type);
  if (!args.child_info) {
    return submission_command(AccountKind::FutOpt, "Subscribe", contract::request_text(*main),
                              std::move(lino));
  }
  auto wrapper = contract::tpsl_info(std::move(*args.child_info));
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  auto child = contract::build_futopt_tpsl_body(dates->start, dates->end, args.order, **user, args.account,
                                                *wrapper, kind_no);
  if (!child) return std::unexpected(std::move(child.error()));
  contract::ContractRequest request{std::move(*child), std::move(*main), std::nullopt};
  return submission_command(AccountKind::FutOpt, "Subscribe2", contract::request_text(request),
                            std::move(lino));
}

// Builds up to three bodies into one request: the parent, an optional child and a stop part that
// is required. The webapi is "SubscribeAPI" with or without a child, unlike the plain condition
// order, where a child changes the name.
std::expected<SmartOrderCommand, GeneralError> make_condition_stop_order(KavroSdk& sdk,
                                                                         StopOrderArgs stop_order) {
  // A reference, not a copy: moving out of args empties stop_order.condition, while the two stop
  // condition fields beside it stay intact for the stop part.
  StockConditionArgs& args = stop_order.condition;
  if (auto ok = check_contract_access(sdk, args.account, AccountKind::Stock); !ok)
    return std::unexpected(ok.error());
  if (auto ok = contract::check_condition_order(args.order); !ok) return std::unexpected(ok.error());
  auto dates = contract_dates(std::move(args.start_date), std::move(args.end_date));
  if (!dates) return std::unexpected(std::move(dates.error()));
  auto user = contract_user(sdk);
  if (!user) return std::unexpected(std::move(user.error()));
  // Filled step by step as the bodies succeed. Without child_info the child member is left as
  // default-constructed.
  contract::ContractRequest request;
  auto parent = contract::build_stop_parent_body(dates->start, dates->end, args.stop_sign, args.conditions,
                                                 args.order, **user, args.account);
  if (!parent) return std::unexpected(std::move(parent.error()));
  request.parent = std::move(*parent);
  const std::string kind_no = contract::condition_kind_no(args.conditions, args.order);
  if (args.child_info) {
    // The wrapper is checked only after the dates and the parent body, so when several parts are
    // wrong, an error in those is reported ahead of one in the child.
    if (auto ok = contract::check_tpsl_wrapper(*args.child_info); !ok) return std::unexpected(ok.error());
    auto wrapper = contract::tpsl_info(std::move(*args.child_info));
    if (!wrapper) return std::unexpected(std::move(wrapper.error()));
    auto child = contract::build_tpsl_body(dates->start, dates->end, args.order, **user, args.account,
                                           *wrapper, kind_no);
    if (!child) return std::unexpected(std::move(child.error()));
    request.child = std::move(*child);
  }
  // The stop part reuses the parent's dates, stop sign and order; only its two sets of conditions
  // are its own.
  auto stop =
      contract::build_stop_part_body(dates->start, dates->end, args.stop_sign, stop_order.stop_conditions,
                                     stop_order.second_stop_conditions, args.order, **user, args.account);
  if (!stop) return std::unexpected(std::move(stop.error()));
  request.stop_part = std::move(*stop);
  return submission_command(AccountKind::Stock, "SubscribeAPI", contract::request_text(request),
                            std::nullopt);
}

// The argument type alone fixes the template's Order, and with it the stock branch.
std::expected<SmartOrderCommand, GeneralError> make_time_slice_order(KavroSdk& sdk, StockTimeSliceArgs args) {
  return make_time_slice(sdk, std::move(args));
}

std::expected<SmartOrderCommand, GeneralError> make_futopt_time_slice_order(KavroSdk& sdk,
                                                                            FutOptTimeSliceArgs args) {
  return make_time_slice(sdk, std::move(args));
}

// A day-trade order takes no start or end date from the caller, so contract_dates is not used: the
// bodies get today's date, and the parent also gets args.end_time. The parent and the exit are
// required; the child and the fixed exit are optional. A failure in any requested part drops the
// whole order, so no partial request is returned.
std::expected<SmartOrderCommand, GeneralError> make_condition_daytrade(KavroSdk& sdk, DayTradeArgs args) {
  if (auto ok = check_contract_access(sdk, args.account, AccountKind::Stock); !ok)
    return std::unexpected(ok.error());
  if (auto ok = contract::check_condition_order(args.order); !ok) return std::unexpected(ok.error());
  if (auto ok = contract::check_condition_day_trade(args.day_trade); !ok) return std::unexpected(ok.error());
  // Read once and shared by the bodies, so they agree even if midnight passes while they are
  // built. At 17:00 UTC on 1 March the offset of 480 minutes gives 01:00 on 2 March, so the order
  // is dated 2 March whatever the machine's own time zone.
  const std::string today =
      util::format_date(util::today_at_offset(kExchangeUtcOffset), util::DateForm::Slash);
  auto user = contract_user(sdk);
  if (!user) return std::unexpected(std::move(user.error()));
  auto parent = contract::build_day_trade_body(today, args.end_time, args.stop_sign, args.conditions,
                                               args.order, **user, args.account, args.day_trade.auto_cancel);
  if (!parent) return std::unexpected(std::move(parent.error()));
  std::optional<contract::SmartOrderBody> child;
  if (args.child_info) {
    if (auto ok = contract::check_tpsl_wrapper(*args.child_info); !ok) return std::unexpected(ok.error());
    auto wrapper = contract::tpsl_info(std::move(*args.child_info));
    if (!wrapper) return std::unexpected(std::move(wrapper.error()));
    // Today serves as both start and end, and the kind is the fixed kDayTradeKindNo instead of one
    // derived with condition_kind_no as in the other makers.
    auto built = contract::build_day_trade_tpsl_body(today, today, args.order, **user, args.account, *wrapper,
                                                     std::string(contract::kDayTradeKindNo));
    if (!built) return std::unexpected(std::move(built.error()));
    child = std::move(*built);
  }
  auto exit = contract::build_day_trade_exit_body(today, args.order, **user, args.account, args.day_trade);
  if (!exit) return std::unexpected(std::move(exit.error()));
  std::optional<contract::SmartOrderBody> fixed_exit;
  // An unset fix_session counts as false, so the fixed exit is built only when the caller asks for
  // it explicitly.
  if (args.fix_session.value_or(false)) {
    auto built =
        contract::build_day_trade_fixed_exit_body(today, args.order, **user, args.account, args.day_trade);
    if (!built) return std::unexpected(std::move(built.error()));
    fixed_exit = std::move(*built);
  }
  // Positional again, but here the parent comes last, after the child, the exit and the fixed
  // exit, unlike ContractRequest, where the main body is second.
  const contract::DayTradeRequest request{std::move(child), std::move(*exit), std::move(fixed_exit),
                                          std::move(*parent)};
  return submission_command(AccountKind::Stock, "SubscribeDT", contract::request_text(request), std::nullopt);
}

}  // namespace kavro::kavro_sdk
