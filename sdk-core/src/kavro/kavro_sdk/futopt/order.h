#pragma once
// The single futures/options order operations: place an order, cancel it, change its price,
// change its lots. Each checks, builds its command and sends it send-only; it returns the command
// as sent and the pending reply at once. The Python method then releases the SDK mutex and,
// without the interpreter lock, waits with wait_futopt_order_result.
//
// Each operation comes in the two steps of kavro/kavro_sdk/order_command.h (make_* under the SDK
// mutex, then dispatch_order_command signed outside it); place_futopt_order and its three siblings
// run both steps in one call. Locks, threads and the known hazard are those of that file; placing
// also takes one product-code map mutex at a time, briefly, never with the connector mutex.
//
// Log lines are written at info level with the target "client".

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/error.h"
#include "kavro/kavro_sdk/order_command.h"
#include "kavro/kavro_sdk/product_maps.h"
#include "kavro/methods/futopt_order.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/futopt/futopt_modify_lot.h"
#include "kavro/models/futopt/futopt_modify_price.h"
#include "kavro/models/futopt/futopt_order.h"
#include "kavro/models/futopt/order_result.h"
#include "transport/waiting_call_registry.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::futopt {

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
FutOptOrderContext futopt_order_context(KavroSdk& sdk);

// By the request's market type. Futures: "symb" (and "sesy") replaced by the product symbol of
// future_symbol_by_code. Options: "stpr" (and "sesp") written from the split's strike over the
// multiplier of option_multiplier_by_symbol, times 10, in single precision. Other market types:
// nothing. A product not in its map, or an option product whose multiplier gives no finite strike
// (a multiplier of 0): SymbolNameError ("Symbol Name error").
std::expected<void, GeneralError> apply_futopt_symbol_maps(const FutOptSymbolMaps& maps,
                                                           models::futopt::FutOptOrderRequest& request);

// The order symbol of a product: futures "<code><month letter A-L><year digit>", or, when both a
// strike price and a side are given, options "<code><strike, at least 5 characters><month letter
// A-L, M-X for a put><year digit>". `expiry_date` is "YYYYMM" (ExpiryDateFormatError otherwise)
// of this year or next at UTC+8 (ExpiryDateError otherwise). The code is the product's trading
// code in future_code_by_symbol or option_code_by_symbol, or the symbol without a leading "FI"
// when that code is empty; a product not in the map is SymbolNameError. The strike is the price
// times the product's multiplier, truncated toward zero. Reads one map under its mutex; no log
// line, nothing sent.
std::expected<std::string, GeneralError> convert_symbol(const FutureCodeBySymbol& futures,
                                                        const OptionCodeBySymbol& options,
                                                        std::string_view stock_symbol, std::string_view expiry_date,
                                                        std::optional<double> strike_price,
                                                        std::optional<CallPut> call_put);
// The same with the SDK object's maps.
std::expected<std::string, GeneralError> convert_symbol(const KavroSdk& sdk, std::string_view stock_symbol,
                                                        std::string_view expiry_date,
                                                        std::optional<double> strike_price,
                                                        std::optional<CallPut> call_put);

// The operations up to the send: log line, checks, rules and the command. Each refusal is
// returned before anything is sent (placing has sent its user_def events by then).
std::expected<methods::FutOptPlaceOrderCommand, GeneralError> make_place_futopt_order(
    const FutOptOrderContext& context, const models::auth::Account& account, models::futopt::FutOptOrder order,
    bool is_async);
std::expected<methods::FutOptCancelOrderCommand, GeneralError> make_cancel_order(
    const OrderContext& context, const models::auth::Account& account,
    const models::futopt::FutOptOrderResult& order_result, bool is_async);
std::expected<methods::FutOptModifyPriceCommand, GeneralError> make_modify_price(
    const OrderContext& context, const models::auth::Account& account, models::futopt::FutOptModifyPrice modify,
    bool is_async);
std::expected<methods::FutOptModifyLotCommand, GeneralError> make_modify_lot(
    const OrderContext& context, const models::auth::Account& account, models::futopt::FutOptModifyLot modify,
    bool is_async);

// The whole operations: make, then dispatch.
std::expected<SentCommand<methods::FutOptPlaceOrderCommand>, GeneralError> place_futopt_order(
    const FutOptOrderContext& context, const models::auth::Account& account, models::futopt::FutOptOrder order,
    bool is_async);
std::expected<SentCommand<methods::FutOptCancelOrderCommand>, GeneralError> cancel_order(
    const OrderContext& context, const models::auth::Account& account,
    const models::futopt::FutOptOrderResult& order_result, bool is_async);
std::expected<SentCommand<methods::FutOptModifyPriceCommand>, GeneralError> modify_price(
    const OrderContext& context, const models::auth::Account& account, models::futopt::FutOptModifyPrice modify,
    bool is_async);
std::expected<SentCommand<methods::FutOptModifyLotCommand>, GeneralError> modify_lot(
    const OrderContext& context, const models::auth::Account& account, models::futopt::FutOptModifyLot modify,
    bool is_async);

// wait_order_reply, then the order record of the reply: EmptyTargetResponseError without one,
// ResponseParseError for a record that does not read.
std::expected<models::futopt::FutOptOrderResult, GeneralError> wait_futopt_order_result(
    transport::PendingCall& reply);

}  // namespace kavro::kavro_sdk::futopt
