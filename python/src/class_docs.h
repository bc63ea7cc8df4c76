/*
 * Holds constant text and parameter tables for the Python classes; nothing here runs. A Signature
 * joins a display name, an array of parameter names in positional order and the number of leading
 * parameters that must be passed. The constructor functions of the condition classes read their
 * arguments by index into these arrays, so the order, the required count and those indexes have to
 * change together. The constants are inline, so the including files share one object whose address
 * can serve as a template argument.
 */
#pragma once
// The documentation catalogue of the module's classes: the class docs that are not empty and the
// constructor parameter lists. A constructor's Signature is both what the binder binds and what
// the class shows as __text_signature__ (TypeDef::constructor), so the two cannot drift apart.
// Every other class has neither (its __doc__ is None); enumeration docs live in the core's tables.

#include "glue/args.h"

#include <string_view>

namespace kavro::py::docs {

inline constexpr std::string_view kStock =
    "Stock trading function\n\nFunction include : place_order() ,  modify_price(), cancel_order() …etc";
inline constexpr std::string_view kAccounting =
    "Stock account data query\n\nFunction include : inventories(), realized_gains_and_loses(), "
    "maintenance().....etc";
inline constexpr std::string_view kFutoptAccounting = "Futopt account data query\n";
inline constexpr std::string_view kLoginAccount = "Account";

inline constexpr std::string_view kCoreSdkParams[] = {"pong_inteval", "missed_count", "url"};
// The required count 0 lets all three parameters be left out.
inline constexpr Signature kCoreSdkNew{"CoreSDK.__new__", kCoreSdkParams, 0};

inline constexpr std::string_view kOrderParams[] = {"buy_sell",    "symbol",     "quantity",
                                                    "market_type", "price_type", "time_in_force",
                                                    "order_type",  "price",      "user_def"};
// Seven of nine are required, indexes 0 to 6 (buy_sell through order_type); price and user_def at
// 7 and 8 may be left out.
inline constexpr Signature kOrderNew{"Order.__new__", kOrderParams, 7};

inline constexpr std::string_view kFutOptOrderParams[] = {
    "market_type", "price_type", "time_in_force", "order_type", "buy_sell", "symbol",
    "buy_sell2",   "symbol2",    "lot",           "price",      "user_def"};
// The count covers a prefix, so 6 ends at symbol (index 5). lot comes after buy_sell2 and symbol2
// and so falls into the optional tail with them.
inline constexpr Signature kFutOptOrderNew{"FutOptOrder.__new__", kFutOptOrderParams, 6};

inline constexpr std::string_view kConditionParams[] = {"market_type", "symbol", "trigger", "trigger_value",
                                                        "comparison"};
inline constexpr Signature kConditionNew{"Condition.__new__", kConditionParams, 5};

inline constexpr std::string_view kConditionOrderParams[] = {
    "buy_sell", "symbol", "market_type", "price_type", "time_in_force", "order_type", "quantity", "price"};
inline constexpr Signature kConditionOrderNew{"ConditionOrder.__new__", kConditionOrderParams, 7};

inline constexpr std::string_view kFutOptConditionOrderParams[] = {
    "buy_sell", "symbol", "market_type", "price_type", "time_in_force", "order_type", "lot", "price"};
// 6, not the 7 of kConditionOrderNew: lot (index 6) may be omitted here as well as price, which
// matches the opt reads in futopt_condition_order_new.
inline constexpr Signature kFutOptConditionOrderNew{"FutOptConditionOrder.__new__",
                                                    kFutOptConditionOrderParams, 6};

inline constexpr std::string_view kConditionDayTradeParams[] = {"day_trade_end_time", "auto_cancel",
                                                                "price_type", "price"};
inline constexpr Signature kConditionDayTradeNew{"ConditionDayTrade.__new__", kConditionDayTradeParams, 3};

inline constexpr std::string_view kTPSLOrderParams[] = {"target_price", "time_in_force", "price_type",
                                                        "order_type",   "price",         "trigger"};
inline constexpr Signature kTPSLOrderNew{"TPSLOrder.__new__", kTPSLOrderParams, 4};
// Shares its array with TPSLOrder, so moving or renaming a parameter changes both classes.
inline constexpr Signature kFutOptTPSLOrderNew{"FutOptTPSLOrder.__new__", kTPSLOrderParams, 4};

inline constexpr std::string_view kTPSLWrapperParams[] = {"stop_sign", "end_date", "tp", "sl", "intraday"};
inline constexpr Signature kTPSLWrapperNew{"TPSLWrapper.__new__", kTPSLWrapperParams, 1};
inline constexpr Signature kFutOptTPSLWrapperNew{"FutOptTPSLWrapper.__new__", kTPSLWrapperParams, 1};

inline constexpr std::string_view kSplitDescriptionParams[] = {
    "method", "interval", "single_quantity", "start_time", "total_quantity", "end_time"};
inline constexpr Signature kSplitDescriptionNew{"SplitDescription.__new__", kSplitDescriptionParams, 4};

inline constexpr std::string_view kTrailOrderParams[] = {
    "symbol",   "price",      "direction", "percentage",    "buy_sell",
    "quantity", "price_type", "diff",      "time_in_force", "order_type"};
inline constexpr Signature kTrailOrderNew{"TrailOrder.__new__", kTrailOrderParams, 10};

// Differs from kTrailOrderParams only at index 3 (tick_num for percentage) and index 5 (lot for
// quantity); trail_order_new relies on the other eight positions being equal.
inline constexpr std::string_view kFutOptTrailOrderParams[] = {
    "symbol", "price",      "direction", "tick_num",      "buy_sell",
    "lot",    "price_type", "diff",      "time_in_force", "order_type"};
inline constexpr Signature kFutOptTrailOrderNew{"FutOptTrailOrder.__new__", kFutOptTrailOrderParams, 10};

}  // namespace kavro::py::docs
