#pragma once
// The single futures/options order operations: place an order, cancel it, change its price,
// change its lots. make_* are the operations up to the command (log line, checks, rules, product
// look-ups); place_futopt_order and its three siblings give the signed command of the order path
// (kavro/kavro_sdk/order_command.h), which the caller runs with run_order: they are its `make`,
// called under the SDK mutex. Locks, threads and the known hazard are those of that file; placing
// also takes one product-code map mutex at a time, briefly, never with the connector mutex.
//
// Like the stock commands they are "SetXBFTXOrd" at "ICPXBF", signed when the connector holds a
// certificate, and send-only. The bodies are the records' field tables: FutOptOrderRequest,
// FutOptCancelOrderRequest (both with their own "_oxtp"), FutOptModifyPrice and FutOptModifyLot
// (whose common part names the operation instead). Unlike the stock bodies none of the four sends
// "lino" but the placement.
//
// Log lines are written at info level with the target "client".

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/kavro_sdk/order_command.h"
#include "kavro/kavro_sdk/product_maps.h"
#include "kavro/methods/command.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/futopt/futopt_modify_lot.h"
#include "kavro/models/futopt/futopt_modify_price.h"
#include "kavro/models/futopt/futopt_order.h"
#include "kavro/models/futopt/order_result.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::futopt {

using FutOptPlaceOrderCommand = methods::Command<models::futopt::FutOptOrderRequest>;
using FutOptCancelOrderCommand = methods::Command<models::futopt::FutOptCancelOrderRequest>;
using FutOptModifyPriceCommand = methods::Command<models::futopt::FutOptModifyPrice>;
using FutOptModifyLotCommand = methods::Command<models::futopt::FutOptModifyLot>;

// The product-code maps a placement looks its products up in (filled after every login; until
// then every look-up misses).
struct FutOptSymbolMaps {
  std::shared_ptr<FutureSymbolByCode> future_symbol_by_code;              // product code -> product symbol
  std::shared_ptr<OptionMultiplierBySymbol> option_multiplier_by_symbol;  // product code -> strike multiplier
};

struct FutOptOrderContext : OrderContext {
  FutOptSymbolMaps maps;
};

// The context of the SDK object (kavro_sdk::order_context): the futures/options account check,
// then the FutoptTrading permission; the futures/options default common part; the SDK's maps.
FutOptOrderContext futopt_order_context(KavroSdk& sdk, ContextGuard guard = ContextGuard::Taken);

// By the request's market type. Futures: "symb" (and "sesy") replaced by the product symbol of
// future_symbol_by_code. Options: "stpr" (and "sesp") written from the split's strike times 10 over
// the multiplier of option_multiplier_by_symbol, exactly (util::quotient_text). Other market types:
// nothing. A product not in its map, or an option product whose multiplier gives no strike (a
// multiplier of 0): SymbolNameError ("Symbol Name error").
std::expected<void, GeneralError> apply_futopt_symbol_maps(const FutOptSymbolMaps& maps,
                                                           models::futopt::FutOptOrderRequest& request);

// The order symbol of a product: futures "<code><month letter A-L><year digit>", or, when both a
// strike price and a side are given, options "<code><strike, at least 5 characters><month letter
// A-L, M-X for a put><year digit>". `expiry_date` is "YYYYMM" (ExpiryDateFormatError otherwise)
// of this year or next at UTC+8 (ExpiryDateError otherwise). The code is the product's trading
// code in future_code_by_symbol or option_code_by_symbol, or the symbol without a leading "FI"
// when that code is empty; a product not in the map is SymbolNameError. The strike is the price
// times the product's multiplier: the whole number it names when the product lies within a
// relative 1e-9 of one, else truncated toward zero. Reads one map under its mutex; no log line,
// nothing sent.
std::expected<std::string, GeneralError> convert_symbol(
    const FutureCodeBySymbol& futures, const OptionCodeBySymbol& options, std::string_view stock_symbol,
    std::string_view expiry_date, std::optional<double> strike_price, std::optional<CallPut> call_put);
// The same with the SDK object's maps.
std::expected<std::string, GeneralError> convert_symbol(const KavroSdk& sdk, std::string_view stock_symbol,
                                                        std::string_view expiry_date,
                                                        std::optional<double> strike_price,
                                                        std::optional<CallPut> call_put);

// The operations up to the send: log line, checks, rules and the command. Each refusal is
// returned before anything is sent (placing has sent its user_def events by then).
std::expected<FutOptPlaceOrderCommand, GeneralError> make_place_futopt_order(
    const FutOptOrderContext& context, const models::auth::Account& account,
    models::futopt::FutOptOrder order, bool is_async);
std::expected<FutOptCancelOrderCommand, GeneralError> make_cancel_order(
    const OrderContext& context, const models::auth::Account& account,
    const models::futopt::FutOptOrderResult& order_result, bool is_async);
std::expected<FutOptModifyPriceCommand, GeneralError> make_modify_price(
    const OrderContext& context, const models::auth::Account& account,
    models::futopt::FutOptModifyPrice modify, bool is_async);
std::expected<FutOptModifyLotCommand, GeneralError> make_modify_lot(const OrderContext& context,
                                                                    const models::auth::Account& account,
                                                                    models::futopt::FutOptModifyLot modify,
                                                                    bool is_async);

// The signed commands of the order path, made against the SDK object's futures/options context;
// each reads the futures/options order record of its reply (EmptyTargetResponseError without one,
// ResponseParseError for a record that does not read). Call with the SDK mutex held.
using FutOptOrderCommand = OrderCommand<models::futopt::FutOptOrderResult>;
std::expected<FutOptOrderCommand, GeneralError> place_futopt_order(KavroSdk& sdk,
                                                                   const models::auth::Account& account,
                                                                   models::futopt::FutOptOrder order,
                                                                   bool is_async);
std::expected<FutOptOrderCommand, GeneralError> cancel_order(
    KavroSdk& sdk, const models::auth::Account& account,
    const models::futopt::FutOptOrderResult& order_result, bool is_async);
std::expected<FutOptOrderCommand, GeneralError> modify_price(KavroSdk& sdk,
                                                             const models::auth::Account& account,
                                                             models::futopt::FutOptModifyPrice modify,
                                                             bool is_async);
std::expected<FutOptOrderCommand, GeneralError> modify_lot(KavroSdk& sdk,
                                                           const models::auth::Account& account,
                                                           models::futopt::FutOptModifyLot modify,
                                                           bool is_async);

}  // namespace kavro::kavro_sdk::futopt
