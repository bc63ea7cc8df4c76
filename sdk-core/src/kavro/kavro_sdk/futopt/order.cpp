/*
 * Turns a futures or options order, cancel or change into a signed command, and builds the trading
 * symbol of a contract from its product, month and strike. Each public order operation makes a
 * context from the SDK object, passes it to its make_* function and hands the outcome to
 * signed_order, which forwards a refusal or attaches the readers of the reply. Running the command
 * is left to the caller. Only placing needs the context's product maps: they rewrite the built
 * body before it is wrapped. convert_symbol stands apart from this path and reads a different pair
 * of maps.
 */
#include "kavro/kavro_sdk/futopt/order.h"

#include <fmt/format.h>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/models/futopt/futopt_info.h"
#include "logging/log.h"
#include "util/dates.h"
#include "util/decimal.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::futopt {

namespace {

using models::auth::Account;
using models::futopt::FutOptModifyLot;
using models::futopt::FutOptModifyPrice;
using models::futopt::FutOptOrder;
using models::futopt::FutOptOrderRequest;
using models::futopt::FutOptOrderResult;

// One error for three causes: no map, a product the map does not hold, and a multiplier that gives
// no strike.
GeneralError symbol_name_error() {
  return FutOptSymbolError(FutOptSymbolErrorVariants::SymbolNameError{});
}

// The strike the gateway takes: strike * 10 / multiplier, exactly, in its shortest decimal text
// ("43.6", never the "43.600002" of a binary fraction). Nothing for a multiplier of 0: a signed
// order must never carry a strike that is no number.
std::optional<std::string> strike_text(std::int32_t strike, std::int32_t multiplier) {
  // Widened before the multiplication, since ten times a large 32-bit strike would overflow 32
  // bits. A strike of 436 with a multiplier of 100 becomes 4360 / 100, the text "43.6".
  return util::quotient_text(static_cast<std::int64_t>(strike) * 10, multiplier);
}

// The product symbol of a futures product code.
std::expected<void, GeneralError> map_future(const FutureSymbolByCode& map, std::string& code) {
  // The code is the key and is then overwritten by the symbol found, so a second pass over the
  // same request would look the symbol up as if it were a code.
  const bool found = map.visit(code, [&](const std::string& symbol) { code.assign(symbol); });
  if (!found) return std::unexpected(symbol_name_error());
  return {};
}

// The strike text of an option leg from its product's multiplier.
std::expected<void, GeneralError> map_option(const OptionMultiplierBySymbol& map, const std::string& code,
                                             std::int32_t strike, std::optional<std::string>& out) {
  std::int32_t multiplier = 0;
  if (!map.visit(code, [&](std::int32_t stored) { multiplier = stored; })) {
    return std::unexpected(symbol_name_error());
  }
  auto text = strike_text(strike, multiplier);
  if (!text) return std::unexpected(symbol_name_error());
  out = std::move(*text);
  return {};
}

// "YYYYMM" + "01" read as "%Y%m%d": a year of up to four digits (or a sign and any number of
// digits), a month and a day of one or two digits each, nothing left over, a real date.
std::optional<std::chrono::year_month_day> expiry_month(std::string_view expiry_date) {
  // The string must stay alive for the whole function, because `rest` is a view into it that each
  // number shortens from the front. "202506" becomes "20250601" and is read as 2025, 06 and 01;
  // "202513" splits just as well but fails the date check at the end; "2025061" leaves a digit
  // over and is refused.
  const std::string text = std::string(expiry_date) + "01";
  std::string_view rest = text;
  const auto number = [&rest](std::size_t max_digits) -> std::optional<std::int64_t> {
    std::size_t n = 0;
    while (n < rest.size() && n < max_digits && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, value);
    // The characters are known to be digits, so this fails only for a value beyond 64 bits, which
    // takes the unlimited year after a sign.
    if (ec != std::errc()) return std::nullopt;
    rest.remove_prefix(n);
    return value;
  };
  std::optional<std::int64_t> year;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    const bool negative = rest.front() == '-';
    rest.remove_prefix(1);
    year = number(std::string_view::npos);
    if (year && negative) year = -*year;
  } else {
    year = number(4);
  }
  if (!year) return std::nullopt;
  const auto month = number(2);
  if (!month) return std::nullopt;
  const auto day = number(2);
  if (!day || !rest.empty()) return std::nullopt;
  // The limits of std::chrono::year, tested before the narrowing to int; month and day have at
  // most two digits and fit as they are.
  if (*year < -32767 || *year > 32767) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// How near, relative to it, a product must lie to a whole number to name it.
constexpr double kWholeStrikeTolerance = 1e-9;

// The strike price times the multiplier: the whole number it names when the binary product lies
// within kWholeStrikeTolerance of one (4.35 * 100 is 434.99999999999994, which names 435), else
// truncated toward zero; beyond the 64-bit range the nearest limit, not-a-number 0.
std::int64_t scaled_strike(double strike_price, std::int32_t multiplier) {
  const double value = strike_price * static_cast<double>(multiplier);
  if (std::isnan(value)) return 0;
  // This is 2^63 as a double. The upper test includes the limit and the lower one does not,
  // because -2^63 fits the 64-bit type and 2^63 does not. Converting a value outside the range, or
  // not-a-number, is undefined behaviour, so all three tests come before the casts.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  const double nearest = std::round(value);
  // The tolerance grows with the value, as the rounding error of the product does. For 17850.5
  // times 1 the nearest whole number is 17851, off by 0.5 against an allowance of about 0.000018,
  // so the result is truncated to 17850.
  if (std::abs(value - nearest) <= kWholeStrikeTolerance * std::abs(nearest)) {
    return static_cast<std::int64_t>(nearest);
  }
  return static_cast<std::int64_t>(value);
}

GeneralError symbol_error(FutOptSymbolError error) {
  return GeneralError(std::move(error));
}

}  // namespace

FutOptOrderContext futopt_order_context(KavroSdk& sdk, ContextGuard guard) {
  FutOptOrderContext context;
  // Assigned through the base reference, which fills the common part and leaves the maps to the
  // next statement.
  static_cast<OrderContext&>(context) =
      order_context(sdk, AccountKind::FutOpt, PermissionModule::FutoptTrading, sdk.futopt_common(), guard);
  context.maps = FutOptSymbolMaps{sdk.future_symbol_by_code(), sdk.option_multiplier_by_symbol()};
  return context;
}

// Changes the request in place, first leg before second. A refusal on the second leg leaves the
// first already rewritten, so a request that came back with an error must be dropped, as
// make_place_futopt_order does.
std::expected<void, GeneralError> apply_futopt_symbol_maps(const FutOptSymbolMaps& maps,
                                                           FutOptOrderRequest& request) {
  switch (request.market_type) {
    case FutOptMarketType::Future:
    case FutOptMarketType::FutureNight: {
      if (!maps.future_symbol_by_code) return std::unexpected(symbol_name_error());
      if (auto ok = map_future(*maps.future_symbol_by_code, request.symbol); !ok) return ok;
      if (request.second_symbol) return map_future(*maps.future_symbol_by_code, *request.second_symbol);
      return {};
    }
    case FutOptMarketType::Option:
    case FutOptMarketType::OptionNight: {
      if (!maps.option_multiplier_by_symbol) return std::unexpected(symbol_name_error());
      auto& map = *maps.option_multiplier_by_symbol;
      if (auto ok = map_option(map, request.symbol, request.strike, request.exercise_price); !ok) return ok;
      if (request.second_symbol) {
        return map_option(map, *request.second_symbol, request.second_strike, request.second_exercise_price);
      }
      return {};
    }
    // These count as a success and leave the request untouched.
    case FutOptMarketType::UnSupported:
    case FutOptMarketType::UnDefined:
      break;
  }
  return {};
}

// The date is checked before a map is read, so a bad date wins over an unknown product. With a
// code of "ABC" and June 2025 as an accepted month, the future is "ABCF5"; at a strike of 4.35 and
// a multiplier of 100 the call is "ABC00435F5" and the put "ABC00435R5".
std::expected<std::string, GeneralError> convert_symbol(
    const FutureCodeBySymbol& futures, const OptionCodeBySymbol& options, std::string_view stock_symbol,
    std::string_view expiry_date, std::optional<double> strike_price, std::optional<CallPut> call_put) {
  const auto expiry = expiry_month(expiry_date);
  if (!expiry) return std::unexpected(symbol_error(FutOptSymbolErrorVariants::ExpiryDateFormatError{}));
  constexpr std::chrono::minutes kExchangeOffset{8 * 60};
  // Only the years are compared, so a month of this year that has passed is still accepted. Taking
  // the date at the exchange's offset keeps the turn of the year independent of the host's time
  // zone.
  const int this_year = static_cast<int>(util::today_at_offset(kExchangeOffset).year());
  const int year = static_cast<int>(expiry->year());
  if (year < this_year || year > this_year + 1) {
    return std::unexpected(symbol_error(FutOptSymbolErrorVariants::ExpiryDateError{}));
  }
  const auto month = static_cast<unsigned>(expiry->month());
  const char year_digit = static_cast<char>('0' + year % 10);
  std::string out;
  out.reserve(stock_symbol.size() + 24);
  // The stored trading code, or the symbol without "FI" when the list left the code empty.
  const auto append_code = [&](const std::string& code) {
    out.append(code.empty() ? models::futopt::strip_fi_prefix(stock_symbol) : std::string_view(code));
  };
  // A strike without a side, or a side without a strike, is not refused: it takes the futures path
  // below and the lone value is ignored.
  if (strike_price && call_put) {
    std::int32_t multiplier = kDefaultStrikeMultiplier;
    const bool found = options.visit(stock_symbol, [&](const OptionProduct& product) {
      append_code(product.code);
      multiplier = product.multiplier;
    });
    if (!found) return std::unexpected(symbol_name_error());
    // Letters by ASCII position: for a call, month 1 gives 65, 'A', and month 12 gives 76, 'L';
    // for a put they give 77, 'M', and 88, 'X'.
    const char letter = static_cast<char>(month + (*call_put == CallPut::Put ? 76 : 64));
    // Five is a minimum width filled with zeros, so 435 becomes "00435" and a longer strike is
    // written in full.
    out += fmt::format("{:05}{}{}", scaled_strike(*strike_price, multiplier), letter, year_digit);
    return out;
  }
  if (!futures.visit(stock_symbol, append_code)) return std::unexpected(symbol_name_error());
  out += static_cast<char>(month + 64);
  out += year_digit;
  return out;
}

std::expected<std::string, GeneralError> convert_symbol(const KavroSdk& sdk, std::string_view stock_symbol,
                                                        std::string_view expiry_date,
                                                        std::optional<double> strike_price,
                                                        std::optional<CallPut> call_put) {
  // Both maps are dereferenced whichever kind of symbol is asked for, so both must exist.
  return convert_symbol(*sdk.future_code_by_symbol(), *sdk.option_code_by_symbol(), stock_symbol, expiry_date,
                        strike_price, call_put);
}

// The order of the steps matters. The account is checked before the order is logged, the order is
// logged before the user_def rules are applied, and it is moved into the body only once validated.
// The maps come last because they work on the fields of the finished body.
std::expected<FutOptPlaceOrderCommand, GeneralError> make_place_futopt_order(
    const FutOptOrderContext& context, const Account& account, FutOptOrder order, bool is_async) {
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  KLOG_INFO(kClientTarget, "[place_futopt_order] account={},order={}, is_async={}", util::one_line(account),
            util::one_line(order, util::TextFlavor::Python), flag_text(is_async));
  apply_user_def_rules(order.user_def, "place_futopt_order", context.events);
  if (auto ok = models::futopt::validate_futopt_order(order); !ok)
    return std::unexpected(std::move(ok.error()));
  auto body = models::futopt::build_futopt_place_order_body(std::move(order));
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto ok = apply_futopt_symbol_maps(context.maps, *body); !ok)
    return std::unexpected(std::move(ok.error()));
  return order_command_of(account, single_order_common(context.default_stock_common, std::nullopt, is_async),
                          std::move(*body));
}

std::expected<FutOptCancelOrderCommand, GeneralError> make_cancel_order(const OrderContext& context,
                                                                        const Account& account,
                                                                        const FutOptOrderResult& order_result,
                                                                        bool is_async) {
  // Unlike placing, this logs before the account check, so a cancel for a refused account still
  // leaves its line; the two changes below do the same.
  KLOG_INFO(kClientTarget, "[cancel_order] order={}, is_async={}", util::one_line(order_result),
            flag_text(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  auto common = single_order_common(context.default_stock_common, std::nullopt, is_async);
  auto body = models::futopt::build_futopt_cancel_body(order_result);
  if (!body) return std::unexpected(std::move(body.error()));
  return order_command_of(account, std::move(common), std::move(*body));
}

std::expected<FutOptModifyPriceCommand, GeneralError> make_modify_price(const OrderContext& context,
                                                                        const Account& account,
                                                                        FutOptModifyPrice modify,
                                                                        bool is_async) {
  KLOG_INFO(kClientTarget, "[modify_price] order={},is_async={}", util::one_line(modify),
            flag_text(is_async));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  // Validated before the move, since the record itself becomes the body; Oxtp::ModifyPrice in the
  // common part is what marks the command as a price change.
  if (auto ok = models::futopt::validate_futopt_modify_price(modify); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return order_command_of(account,
                          single_order_common(context.default_stock_common, Oxtp::ModifyPrice, is_async),
                          std::move(modify));
}

std::expected<FutOptModifyLotCommand, GeneralError> make_modify_lot(const OrderContext& context,
                                                                    const Account& account,
                                                                    FutOptModifyLot modify, bool is_async) {
  KLOG_INFO(kClientTarget, "[modify_lot] order={}, is_async={}", util::one_line(modify), flag_text(is_async));
  // The account check is the only refusal on this path; the lots go into the command as given.
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  return order_command_of(account,
                          single_order_common(context.default_stock_common, Oxtp::ModifyQuantity, is_async),
                          std::move(modify));
}

namespace {

// Brings the four body types to the one FutOptOrderCommand, so callers need not know which body
// was built. An error passes through unchanged. The two functions read the order result from a
// reply and from a record's text.
template <typename Data>
std::expected<FutOptOrderCommand, GeneralError> signed_order(
    std::expected<methods::Command<Data>, GeneralError> made) {
  if (!made) return std::unexpected(std::move(made.error()));
  return signed_command(methods::kOrderCommand, std::move(*made),
                        &models::futopt::futopt_order_result_from_reply,
                        &models::futopt::futopt_order_result_from_record_text);
}

}  // namespace

// The context is a temporary: it outlives the make_* call that takes it by reference, but not the
// returned command. All four operations pass NotTaken.
std::expected<FutOptOrderCommand, GeneralError> place_futopt_order(KavroSdk& sdk, const Account& account,
                                                                   FutOptOrder order, bool is_async) {
  return signed_order(make_place_futopt_order(futopt_order_context(sdk, ContextGuard::NotTaken), account,
                                              std::move(order), is_async));
}

std::expected<FutOptOrderCommand, GeneralError> cancel_order(KavroSdk& sdk, const Account& account,
                                                             const FutOptOrderResult& order_result,
                                                             bool is_async) {
  // Cancelling and both changes take only the OrderContext part of the context, so a product
  // missing from the maps cannot refuse them.
  return signed_order(
      make_cancel_order(futopt_order_context(sdk, ContextGuard::NotTaken), account, order_result, is_async));
}

std::expected<FutOptOrderCommand, GeneralError> modify_price(KavroSdk& sdk, const Account& account,
                                                             FutOptModifyPrice modify, bool is_async) {
  return signed_order(make_modify_price(futopt_order_context(sdk, ContextGuard::NotTaken), account,
                                        std::move(modify), is_async));
}

std::expected<FutOptOrderCommand, GeneralError> modify_lot(KavroSdk& sdk, const Account& account,
                                                           FutOptModifyLot modify, bool is_async) {
  return signed_order(make_modify_lot(futopt_order_context(sdk, ContextGuard::NotTaken), account,
                                      std::move(modify), is_async));
}

}  // namespace kavro::kavro_sdk::futopt
