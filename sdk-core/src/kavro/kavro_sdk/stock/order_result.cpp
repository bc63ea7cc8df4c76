/*
 * Asks the gateway for today's orders, for past orders and for past fills, and waits for each
 * answer. A make_*_query function logs, checks the account and builds the command; send_query
 * sends it under the connector mutex; a reader then turns the reply into records after that mutex
 * is released. The overloads taking a KavroSdk only create the stock context and call the overload
 * of the same name that takes a context. A refusal while the command is built ends the call before
 * anything is sent.
 */
#include "kavro/kavro_sdk/stock/order_result.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/method_call.h"
#include "logging/log.h"
#include "util/dates.h"
#include "util/duration.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::stock::order_result {

namespace {

using models::auth::Account;
using models::stock::FilledData;
using models::stock::OrderResult;

using OrderList = std::expected<std::vector<OrderResult>, GeneralError>;

// Sent as the verb of today's query when details are wanted. Without details the verb is left out
// altogether, not sent with another value.
constexpr std::string_view kWithDetails = "1";

// Queries take the default common part as it stands, while single orders adapt theirs through
// single_order_common. It is copied, so the context stays usable for further commands.
template <typename Data>
methods::Command<Data> command_of(const StockOrderContext& context, const Account& account, Data data) {
  return methods::Command<Data>{account, context.default_stock_common, std::move(data), 1};
}

// Sends under the connector mutex and waits for the reply there; the reply comes back judged.
template <typename Command>
std::expected<util::Json, GeneralError> send_query(const StockOrderContext& context,
                                                   const methods::RequestType& type, const Command& command) {
  // The request is prepared before the lock is taken, so the connector is not held up by that
  // work.
  auto request = methods::prepare_request(type, command, context.certificate);
  // Both pointers are tested because both are dereferenced below. A context without a connection
  // gives ConnectionClosed, not a crash.
  if (context.connector == nullptr || context.connector_mutex == nullptr) {
    return std::unexpected(GeneralError(ConnectionClosed{}));
  }
  // Held until call_method has returned, so anyone else who needs this mutex waits for the whole
  // exchange, not just for the sending.
  std::lock_guard lock(*context.connector_mutex);
  return methods::call_method(*context.connector, std::move(request));
}

// The order list of a query reply sits where the batch replies keep theirs.
OrderList read_orders(std::expected<util::Json, GeneralError> reply) {
  // Takes the outcome of send_query as it is, so callers can chain the two and a failed send comes
  // out as the error of the list.
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  return models::stock::order_results_from_batch_reply(std::move(*reply));
}

// The shared body of the two queries for today; with_details changes only the verb in the request.
// Both log lines are the same with or without details.
OrderList todays_orders(const StockOrderContext& context, const Account& account, bool with_details) {
  auto command = make_order_results_query(context, account, with_details);
  if (!command) return std::unexpected(std::move(command.error()));
  // The time starts before send_query, so it covers preparing the request and waiting for the
  // connector mutex as well as the gateway's answer. Reading the records is not included.
  const auto start = std::chrono::steady_clock::now();
  auto reply = send_query(context, methods::kGetOrderQuery, *command);
  // Logged before the reply is looked at, so a failed query leaves its duration too.
  KLOG_INFO(kClientTarget, "[order_result]: {}",
            util::duration_text(std::chrono::steady_clock::now() - start));
  return read_orders(std::move(reply));
}

}  // namespace

std::expected<OrderResultsCommand, GeneralError> make_order_results_query(const StockOrderContext& context,
                                                                          const Account& account,
                                                                          bool with_details) {
  KLOG_INFO(kClientTarget, "[get_order_results] account={}", util::single_line(account));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  std::optional<std::string> verb;
  // With details the verb is "1"; without them it stays nullopt.
  if (with_details) verb = std::string(kWithDetails);
  return command_of(context, account, methods::build_stock_query_body(std::move(verb)));
}

// A start date is required here, unlike in the filled history, so no default day is needed. The
// end date may be missing and is then passed on as missing.
std::expected<OrderHistoryCommand, GeneralError> make_order_history_query(
    const StockOrderContext& context, const Account& account, const std::string& start_date,
    const std::optional<std::string>& end_date) {
  KLOG_INFO(kClientTarget, "[order_history] account={}, date={}, date1={}", util::single_line(account),
            start_date, util::single_line(end_date));
  // The account comes before the dates: with a refused account and an unreadable date, the caller
  // gets the account's error.
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  auto dates = util::format_query_date_range(start_date, end_date);
  // A date that cannot be formatted stops the query here, with the formatter's error turned into
  // the query's own date error.
  if (!dates) return std::unexpected(query_date_error(dates.error()));
  methods::OrderHistoryRequest request;
  request.date = std::move(*dates->first);  // a given date comes back given
  request.date1 = std::move(dates->second);
  return command_of(context, account, std::move(request));
}

// Both dates may be missing. With neither given, the request asks from today on and has no end
// date.
std::expected<FilledHistoryCommand, GeneralError> make_filled_history_query(
    const StockOrderContext& context, const Account& account, const std::optional<std::string>& start_date,
    const std::optional<std::string>& end_date) {
  KLOG_INFO(kClientTarget, "[filled] account={}, date={}, date1={}", util::single_line(account),
            util::single_line(start_date), util::single_line(end_date));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  auto dates = util::format_query_date_range(start_date, end_date);
  if (!dates) return std::unexpected(query_date_error(dates.error()));
  methods::DealtHistoryRequest request;
  // Only a missing start is filled in, with today's local date in compact form. A given start goes
  // out as the formatter returned it. The choice is made after formatting, so the default does not
  // pass through format_query_date_range.
  request.date = dates->first ? std::move(*dates->first)
                              : util::format_date(util::local_today(), util::DateForm::Compact);
  request.date1 = std::move(dates->second);
  // The first log line shows the dates as the caller gave them; this one shows the start date
  // really sent, which matters when it was filled in.
  KLOG_INFO(kClientTarget, "[dealt history] date={}", request.date);
  return command_of(context, account, std::move(request));
}

OrderList get_order_results(const StockOrderContext& context, const Account& account) {
  return todays_orders(context, account, false);
}

OrderList get_order_results_detail(const StockOrderContext& context, const Account& account) {
  return todays_orders(context, account, true);
}

OrderList order_history(const StockOrderContext& context, const Account& account,
                        const std::string& start_date, const std::optional<std::string>& end_date) {
  auto command = make_order_history_query(context, account, start_date, end_date);
  if (!command) return std::unexpected(std::move(command.error()));
  // Uses the same request type as today's orders, so only the body tells the gateway which of the
  // two is wanted. No duration is logged here.
  return read_orders(send_query(context, methods::kGetOrderQuery, *command));
}

std::expected<std::vector<FilledData>, GeneralError> filled_history(
    const StockOrderContext& context, const Account& account, const std::optional<std::string>& start_date,
    const std::optional<std::string>& end_date) {
  auto command = make_filled_history_query(context, account, start_date, end_date);
  if (!command) return std::unexpected(std::move(command.error()));
  // Fills have a request type of their own and a different record, so the reply is handled here
  // and not by read_orders, which gives order results.
  auto reply = send_query(context, methods::kGetFilledQuery, *command);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  return models::stock::filled_data_from_reply(*reply);
}

OrderList get_order_results(KavroSdk& sdk, const Account& account) {
  // Uses the declaration's default guard, Taken, where the order commands pass NotTaken. The
  // temporary context lives until the inner call returns, so it covers the sending and the wait.
  return get_order_results(stock_order_context(sdk), account);
}

OrderList get_order_results_detail(KavroSdk& sdk, const Account& account) {
  return get_order_results_detail(stock_order_context(sdk), account);
}

OrderList order_history(KavroSdk& sdk, const Account& account, const std::string& start_date,
                        const std::optional<std::string>& end_date) {
  return order_history(stock_order_context(sdk), account, start_date, end_date);
}

std::expected<std::vector<FilledData>, GeneralError> filled_history(
    KavroSdk& sdk, const Account& account, const std::optional<std::string>& start_date,
    const std::optional<std::string>& end_date) {
  // The missing dates are passed on untouched, since the default for the start is chosen where the
  // command is built.
  return filled_history(stock_order_context(sdk), account, start_date, end_date);
}

}  // namespace kavro::kavro_sdk::stock::order_result
