/*
 * Turns the arguments of a stock or futures/options trailing order into a submission command. Both
 * public functions feed one shared template and differ only in account kind, order check and body
 * builder. The first step that fails returns its error, and nothing is sent from here.
 */
#include "kavro/kavro_sdk/trail_profit.h"

#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/contract/contract_order.h"

namespace kavro::kavro_sdk {

namespace {

// Order is deduced from args, so check and build must both accept that order type. The date
// strings are moved out of args on the way; later steps must read dates instead.
template <typename Order, typename Check, typename Build>
std::expected<SmartOrderCommand, GeneralError> make_trail(KavroSdk& sdk, TrailArgs<Order> args,
                                                          AccountKind kind, Check&& check, Build&& build) {
  if (auto ok = check_contract_access(sdk, args.account, kind); !ok) return std::unexpected(ok.error());
  if (auto ok = check(args.trail_order); !ok) return std::unexpected(ok.error());
  auto dates = contract_dates(std::move(args.start_date), std::move(args.end_date));
  if (!dates) return std::unexpected(std::move(dates.error()));
  auto user = contract_user(sdk);
  if (!user) return std::unexpected(std::move(user.error()));
  // The first star unwraps the expected, the second the pointer-like handle to the user inside it.
  auto body = build(dates->start, dates->end, args.stop_sign, args.trail_order, **user, args.account);
  if (!body) return std::unexpected(std::move(body.error()));
  return submission_command(kind, "Subscribe", models::contract::request_text(*body), std::nullopt);
}

}  // namespace

std::expected<SmartOrderCommand, GeneralError> make_trail_profit_order(KavroSdk& sdk, StockTrailArgs args) {
  return make_trail(sdk, std::move(args), AccountKind::Stock, models::trail::trail_order_check,
                    models::trail::build_trail_body);
}

std::expected<SmartOrderCommand, GeneralError> make_futopt_trail_profit_order(KavroSdk& sdk,
                                                                              FutOptTrailArgs args) {
  return make_trail(sdk, std::move(args), AccountKind::FutOpt, models::trail::futopt_trail_order_check,
                    models::trail::build_futopt_trail_body);
}

}  // namespace kavro::kavro_sdk
