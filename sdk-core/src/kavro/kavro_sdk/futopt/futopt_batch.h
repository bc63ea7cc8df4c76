#pragma once
// The futures/options batch operations: place, change the lots of, change the price of and cancel
// up to 30 orders in one gateway command, list the account's batches of the day and read one
// batch's orders. The SDK object keeps no batch state: the gateway alone knows the batches.
//
// The four commands follow the order path (kavro/kavro_sdk/order_command.h) like the single
// orders: make_batch_* are the operations up to the command (log lines, checks, rules), and
// batch_place_futopt_order and its three siblings give the signed command, which the caller runs
// with run_order. Each refusal is returned before anything is sent. A placement looks at its
// orders in list order before the length: each order's user_def character rule (with its event),
// its hard check (the first refused order decides), its length rule (with its event) and its
// request record with the product look-up; so the events of the orders before a refused one have
// gone out, and a refused order is reported in preference to a list that is too long. The common
// part is the SDK object's futures/options one, unchanged: a batch has no unblock mode.
//
// Once sent, no single order fails the call: the reply carries the gateway's verdict on each order
// in its own record, read into one FutOptOrderResult per record in reply order.
//
// The two queries send and wait under the connector mutex, with the SDK mutex held by the caller
// (kavro/kavro_sdk/futopt/order_query.h), and give an empty list when the reply holds no list.
//
// Log lines: info, target "client", and "[batch order] condition=..." under kFutoptBatchTarget.

#include <expected>
#include <string_view>
#include <vector>

#include "kavro/kavro_sdk/futopt/order.h"
#include "kavro/kavro_sdk/order_command.h"
#include "kavro/methods/batch.h"
#include "kavro/methods/command.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/futopt/futopt_modify_lot.h"
#include "kavro/models/futopt/futopt_modify_price.h"
#include "kavro/models/futopt/futopt_order.h"
#include "kavro/models/futopt/order_result.h"
#include "kavro/models/stock/batch.h"
#include "logging/targets.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::futopt {

template <typename Entry>
using FutOptBatchCommand = methods::Command<methods::BatchBody<Entry>>;

std::expected<FutOptBatchCommand<models::futopt::FutOptOrderRequest>, GeneralError>
make_batch_place_futopt_order(const FutOptOrderContext& context, const models::auth::Account& account,
                              std::vector<models::futopt::FutOptOrder> orders);
std::expected<FutOptBatchCommand<models::futopt::FutOptModifyLot>, GeneralError> make_batch_modify_lot(
    const OrderContext& context, const models::auth::Account& account,
    std::vector<models::futopt::FutOptModifyLot> orders);
std::expected<FutOptBatchCommand<models::futopt::FutOptModifyPrice>, GeneralError> make_batch_modify_price(
    const OrderContext& context, const models::auth::Account& account,
    std::vector<models::futopt::FutOptModifyPrice> orders);
std::expected<FutOptBatchCommand<models::futopt::FutOptOrderResult>, GeneralError> make_batch_cancel(
    const OrderContext& context, const models::auth::Account& account,
    std::vector<models::futopt::FutOptOrderResult> orders);

// The signed commands of the order path, made against the SDK object's futures/options context;
// each reads the order records of its reply (EmptyTargetResponseError without them,
// ResponseParseError for a list that does not read). Call with the SDK mutex held.
using FutOptBatchOrderCommand = OrderCommand<std::vector<models::futopt::FutOptOrderResult>>;
std::expected<FutOptBatchOrderCommand, GeneralError> batch_place_futopt_order(
    KavroSdk& sdk, const models::auth::Account& account, std::vector<models::futopt::FutOptOrder> orders);
std::expected<FutOptBatchOrderCommand, GeneralError> batch_modify_lot(
    KavroSdk& sdk, const models::auth::Account& account, std::vector<models::futopt::FutOptModifyLot> orders);
std::expected<FutOptBatchOrderCommand, GeneralError> batch_modify_price(
    KavroSdk& sdk, const models::auth::Account& account,
    std::vector<models::futopt::FutOptModifyPrice> orders);
std::expected<FutOptBatchOrderCommand, GeneralError> batch_cancel(
    KavroSdk& sdk, const models::auth::Account& account,
    std::vector<models::futopt::FutOptOrderResult> orders);

// The account's batches of today (local date): the gateway's no-data status gives none. Call with
// the SDK mutex held.
std::expected<std::vector<models::stock::BatchResult>, GeneralError> batch_order_lists(
    KavroSdk& sdk, const models::auth::Account& account);

// The orders of one batch, asked for by the batch's own date and sequence number under the account
// given. The no-data status is the gateway's cause text. Call with the SDK mutex held.
std::expected<std::vector<models::futopt::FutOptOrderResult>, GeneralError> batch_order_detail(
    KavroSdk& sdk, const models::auth::Account& account, const models::stock::BatchResult& batch);

}  // namespace kavro::kavro_sdk::futopt
