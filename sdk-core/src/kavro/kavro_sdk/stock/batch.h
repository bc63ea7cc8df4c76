#pragma once
// The stock batch operations: place, change the quantity of, change the price of and cancel up to
// 30 orders in one gateway command, list the account's batches of the day and read one batch's
// orders. The SDK object keeps no batch state: the gateway alone knows the batches.
//
// The four commands follow the order path (kavro/kavro_sdk/order_command.h) like the single
// orders: make_batch_* are the operations up to the command (log lines, checks, rules), and
// batch_place_order and its three siblings give the signed command, which the caller runs with
// run_order. Each refusal is returned before anything is sent; the checks of a batch run in list
// order and the first refused entry decides. A placement applies the user_def rules to every order
// (and sends their events) before the length and the orders are looked at. The common part is the
// SDK object's own, unchanged: a batch has no unblock mode.
//
// Once sent, no single order fails the call: the reply carries the gateway's verdict on each
// order in its own record, read into one OrderResult per record in reply order.
//
// The two queries send and wait under the connector mutex, with the SDK mutex held by the caller
// (kavro/kavro_sdk/stock/query_frame.h), and give an empty list when the reply holds no list.
//
// Log lines: info, target "client", and "[batch order] condition=..." under kStockBatchTarget.

#include <expected>
#include <string_view>
#include <vector>

#include "kavro/kavro_sdk/order_command.h"
#include "kavro/kavro_sdk/stock/order.h"
#include "kavro/methods/batch.h"
#include "kavro/methods/command.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/stock/batch.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "kavro/models/stock/order.h"
#include "kavro/models/stock/order_result.h"
#include "logging/targets.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::stock::batch {

template <typename Entry>
using BatchCommand = methods::Command<methods::BatchBody<Entry>>;

std::expected<BatchCommand<models::stock::Order>, GeneralError> make_batch_place_order(
    const StockOrderContext& context, const models::auth::Account& account,
    std::vector<models::stock::Order> orders);
std::expected<BatchCommand<models::stock::ModifyQuantity>, GeneralError> make_batch_modify_quantity(
    const StockOrderContext& context, const models::auth::Account& account,
    std::vector<models::stock::ModifyQuantity> orders);
std::expected<BatchCommand<models::stock::ModifyPrice>, GeneralError> make_batch_modify_price(
    const StockOrderContext& context, const models::auth::Account& account,
    std::vector<models::stock::ModifyPrice> orders);
std::expected<BatchCommand<models::stock::OrderResult>, GeneralError> make_batch_cancel_order(
    const StockOrderContext& context, const models::auth::Account& account,
    std::vector<models::stock::OrderResult> orders);

// The signed commands of the order path, made against the SDK object's stock context; each reads
// the order records of its reply (EmptyTargetResponseError without them, ResponseParseError for a
// list that does not read). Call with the SDK mutex held.
using StockBatchCommand = OrderCommand<std::vector<models::stock::OrderResult>>;
std::expected<StockBatchCommand, GeneralError> batch_place_order(KavroSdk& sdk,
                                                                 const models::auth::Account& account,
                                                                 std::vector<models::stock::Order> orders);
std::expected<StockBatchCommand, GeneralError> batch_modify_quantity(
    KavroSdk& sdk, const models::auth::Account& account, std::vector<models::stock::ModifyQuantity> orders);
std::expected<StockBatchCommand, GeneralError> batch_modify_price(
    KavroSdk& sdk, const models::auth::Account& account, std::vector<models::stock::ModifyPrice> orders);
std::expected<StockBatchCommand, GeneralError> batch_cancel_order(
    KavroSdk& sdk, const models::auth::Account& account, std::vector<models::stock::OrderResult> orders);

// The account's batches of today (local date). Call with the SDK mutex held.
std::expected<std::vector<models::stock::BatchResult>, GeneralError> batch_order_lists(
    KavroSdk& sdk, const models::auth::Account& account);

// The orders of one batch, asked for by the batch's date and sequence number under the account
// given (the batch's own branch and account are not sent). Call with the SDK mutex held.
std::expected<std::vector<models::stock::OrderResult>, GeneralError> batch_order_detail(
    KavroSdk& sdk, const models::auth::Account& account, const models::stock::BatchResult& batch);

}  // namespace kavro::kavro_sdk::stock::batch
