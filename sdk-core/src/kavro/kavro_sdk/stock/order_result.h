#pragma once
// The read-only queries of a stock account: today's orders (with or without each order's
// modification records), the orders of a date range and the fills of a date range.
//
// Each query comes in two steps, so that what it sends can be looked at without a connection:
//   1. make_*_query: the log line(s), the account check (stock), the permission check
//      (StockTrading), the dates, and the command; nothing is sent on a refusal;
//   2. the send-and-wait call under the connector mutex, then the reading of the reply.
// The whole operations run both; the KavroSdk overloads take the context of the SDK object.
//
// Threads: the caller holds the SDK object's mutex for the whole operation; the checks take the account-list
// and permission-set mutexes one at a time, and the connector mutex is held from the send until the reply has
// arrived. The reply is read after the connector mutex is released.
//
// Log lines are written at info level with the target "client".

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/kavro_sdk/stock/order.h"
#include "kavro/methods/command.h"
#include "kavro/methods/order_query.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/stock/filled.h"
#include "kavro/models/stock/order_result.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::stock::order_result {

using OrderResultsCommand = methods::Command<methods::OrderResultRequest>;
using OrderHistoryCommand = methods::Command<methods::OrderHistoryRequest>;
using FilledHistoryCommand = methods::Command<methods::DealtHistoryRequest>;

// Today's orders (local date); with_details asks for the modification records ("_verb" "1"). Both
// forms log "[get_order_results] account=<account>".
std::expected<OrderResultsCommand, GeneralError> make_order_results_query(
    const StockOrderContext& context, const models::auth::Account& account, bool with_details);

// The orders from `start_date` to `end_date` (or from `start_date` on), each read as "%Y/%m/%d" when
// it holds a "/" and as "%Y%m%d" otherwise and sent as "%Y%m%d": DateFormatError for a date that
// does not read, DateRangeError when the end lies 31 days or more after the start.
std::expected<OrderHistoryCommand, GeneralError> make_order_history_query(
    const StockOrderContext& context, const models::auth::Account& account, const std::string& start_date,
    const std::optional<std::string>& end_date);

// The fills of a date range, dates as for the order history; without a start date, today (local
// date), which is never compared with the end date.
std::expected<FilledHistoryCommand, GeneralError> make_filled_history_query(
    const StockOrderContext& context, const models::auth::Account& account,
    const std::optional<std::string>& start_date, const std::optional<std::string>& end_date);

// The whole operations. The errors: the refusals of step 1, the call's own (ConnectionClosed,
// the gateway's failure status, NoDataResponse with the gateway's cause for "-2200"), then the
// reading's: EmptyTargetResponseError ("查無資料") without the list, ResponseParseError with the
// reader's message for a list that does not read. No partial list.
std::expected<std::vector<models::stock::OrderResult>, GeneralError> get_order_results(
    const StockOrderContext& context, const models::auth::Account& account);
std::expected<std::vector<models::stock::OrderResult>, GeneralError> get_order_results_detail(
    const StockOrderContext& context, const models::auth::Account& account);
std::expected<std::vector<models::stock::OrderResult>, GeneralError> order_history(
    const StockOrderContext& context, const models::auth::Account& account, const std::string& start_date,
    const std::optional<std::string>& end_date);
std::expected<std::vector<models::stock::FilledData>, GeneralError> filled_history(
    const StockOrderContext& context, const models::auth::Account& account,
    const std::optional<std::string>& start_date, const std::optional<std::string>& end_date);

std::expected<std::vector<models::stock::OrderResult>, GeneralError> get_order_results(
    KavroSdk& sdk, const models::auth::Account& account);
std::expected<std::vector<models::stock::OrderResult>, GeneralError> get_order_results_detail(
    KavroSdk& sdk, const models::auth::Account& account);
std::expected<std::vector<models::stock::OrderResult>, GeneralError> order_history(
    KavroSdk& sdk, const models::auth::Account& account, const std::string& start_date,
    const std::optional<std::string>& end_date);
std::expected<std::vector<models::stock::FilledData>, GeneralError> filled_history(
    KavroSdk& sdk, const models::auth::Account& account, const std::optional<std::string>& start_date,
    const std::optional<std::string>& end_date);

}  // namespace kavro::kavro_sdk::stock::order_result
