/*
 * Builds the batch commands for placing, changing and cancelling stock orders, and runs the two
 * queries that read batches back. A make function checks the account, the batch length and, for
 * some operations, each entry, then wraps the list in one command; the function of the same name
 * without the prefix supplies the context and pairs the command with its signature and reply
 * reader. These commands are only prepared here and sent later by the order path, whereas the
 * queries fetch and parse their reply before returning.
 */
#include "kavro/kavro_sdk/stock/batch.h"

#include <utility>

#include "kavro/kavro_sdk/batch_command.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/query_frame.h"
#include "kavro/methods/method_call.h"
#include "kavro/methods/order_query.h"
#include "logging/log.h"
#include "util/dates.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::stock::batch {

namespace {

using models::auth::Account;
using models::stock::BatchResult;
using models::stock::ModifyPrice;
using models::stock::ModifyQuantity;
using models::stock::Order;
using models::stock::OrderResult;

constexpr QueryFrame kBatchList{
    "[batch order list] account=", "[batch_order_list]: ", PermissionModule::StockTrading};
constexpr QueryFrame kBatchDetail{
    "[batch order detail] account=", "[batch_order_result]: ", PermissionModule::StockTrading};

// More entries than one command may carry: refused with the limit.
std::expected<void, GeneralError> check_length(std::size_t entries) {
  // A list of exactly the limit passes, and so does an empty one; the first refused size is the
  // limit plus one.
  if (entries <= methods::kBatchOrderLimit) return {};
  return std::unexpected(
      GeneralError(OrderCheckError(OrderCheckError::BatchOrderLengthTooLong{methods::kBatchOrderLimit})));
}

// Each entry by `check` in list order; the first refusal.
template <typename Entry, typename Check>
std::expected<void, GeneralError> check_each(const std::vector<Entry>& entries, Check&& check) {
  // One bad entry refuses the whole batch: if the second of three fails, the third is not looked
  // at and no command is made.
  for (const Entry& entry : entries) {
    if (auto ok = check(entry); !ok) return ok;
  }
  return {};
}

template <typename Entry>
BatchCommand<Entry> command_of(const StockOrderContext& context, const Account& account,
                               std::vector<Entry> entries) {
  // The context is const, so its common part is copied into the command, which therefore does not
  // depend on the context staying alive. The entries are moved, so the caller's list must not be
  // read afterwards.
  return order_command_of(account, context.default_stock_common,
                          methods::BatchBody<Entry>{std::move(entries)});
}

void log_arguments(std::string_view tag, const Account& account, const auto& entries) {
  KLOG_INFO(kClientTarget, "{} account={}, order_array={}", tag, util::one_line(account),
            util::one_line(entries));
}

void log_condition(const auto& entries) {
  KLOG_INFO(kStockBatchTarget, "[batch order] condition={}", util::one_line(entries));
}

template <typename Entry>
std::expected<StockBatchCommand, GeneralError> signed_stock_batch(
    std::expected<BatchCommand<Entry>, GeneralError> made) {
  // A refusal from the make step is passed on in the same expected, so callers need not test it
  // before signing is set up.
  return signed_batch(std::move(made), &models::stock::order_results_from_batch_reply);
}

}  // namespace

// The account is checked before anything is logged, so a refused account leaves no argument line
// here, unlike in the other three operations.
std::expected<BatchCommand<Order>, GeneralError> make_batch_place_order(const StockOrderContext& context,
                                                                        const Account& account,
                                                                        std::vector<Order> orders) {
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  log_arguments("[batch place order]", account, orders);
  // Written before the user_def rules run, so the log shows the orders as the caller gave them and
  // not as they are sent.
  log_condition(orders);
  // Iterates by reference because the rules edit user_def in place and the edited orders go into
  // the command. It runs ahead of the length check, so a batch refused as too long can still have
  // raised user_def events.
  for (Order& order : orders) apply_user_def_rules(order.user_def, "batch_place_order", context.events);
  if (auto ok = check_length(orders.size()); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_each(orders, models::stock::validate_order); !ok)
    return std::unexpected(std::move(ok.error()));
  return command_of(context, account, std::move(orders));
}

// The argument line comes before the account check and the condition line after it, so a log with
// only the first points to a refused account.
std::expected<BatchCommand<ModifyQuantity>, GeneralError> make_batch_modify_quantity(
    const StockOrderContext& context, const Account& account, std::vector<ModifyQuantity> orders) {
  log_arguments("[batch modify volume]", account, orders);
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  log_condition(orders);
  if (auto ok = check_length(orders.size()); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_each(orders, models::stock::check_modify_quantity); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return command_of(context, account, std::move(orders));
}

// Follows the quantity change but writes no condition line, and checks its entries with the price
// rules.
std::expected<BatchCommand<ModifyPrice>, GeneralError> make_batch_modify_price(
    const StockOrderContext& context, const Account& account, std::vector<ModifyPrice> orders) {
  log_arguments("[batch modify price]", account, orders);
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_length(orders.size()); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_each(orders, models::stock::validate_modify_price); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return command_of(context, account, std::move(orders));
}

// Takes the results of earlier orders as its entries. Only the account and the batch length are
// checked here; the entries go into the command as given.
std::expected<BatchCommand<OrderResult>, GeneralError> make_batch_cancel_order(
    const StockOrderContext& context, const Account& account, std::vector<OrderResult> orders) {
  log_arguments("[batch cancel order]", account, orders);
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_length(orders.size()); !ok) return std::unexpected(std::move(ok.error()));
  return command_of(context, account, std::move(orders));
}

// Call with the SDK mutex held, as run_order does for its make step, because the account check
// reads the SDK object. The context leaves out the dispatch guard since run_order takes its own in
// that same section.
std::expected<StockBatchCommand, GeneralError> batch_place_order(KavroSdk& sdk, const Account& account,
                                                                 std::vector<Order> orders) {
  return signed_stock_batch(
      make_batch_place_order(stock_order_context(sdk, ContextGuard::NotTaken), account, std::move(orders)));
}

std::expected<StockBatchCommand, GeneralError> batch_modify_quantity(KavroSdk& sdk, const Account& account,
                                                                     std::vector<ModifyQuantity> orders) {
  // The temporary context lives until the end of this full expression, long enough for the checks,
  // and the finished command keeps its own copy of the common part.
  return signed_stock_batch(make_batch_modify_quantity(stock_order_context(sdk, ContextGuard::NotTaken),
                                                       account, std::move(orders)));
}

std::expected<StockBatchCommand, GeneralError> batch_modify_price(KavroSdk& sdk, const Account& account,
                                                                  std::vector<ModifyPrice> orders) {
  return signed_stock_batch(
      make_batch_modify_price(stock_order_context(sdk, ContextGuard::NotTaken), account, std::move(orders)));
}

std::expected<StockBatchCommand, GeneralError> batch_cancel_order(KavroSdk& sdk, const Account& account,
                                                                  std::vector<OrderResult> orders) {
  return signed_stock_batch(
      make_batch_cancel_order(stock_order_context(sdk, ContextGuard::NotTaken), account, std::move(orders)));
}

// Asks for the current local day only, so batches of earlier days are not requested. The date is
// worked out at each call, and a process running past midnight moves on to the new day by itself.
std::expected<std::vector<BatchResult>, GeneralError> batch_order_lists(KavroSdk& sdk,
                                                                        const Account& account) {
  methods::BatchOrderListRequest request;
  request.date = util::format_date(util::local_today(), util::DateForm::Compact);
  auto reply = run_account_query(sdk, account, kBatchList, std::move(request));
  // An error has to return before the next line, which dereferences the reply.
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  return models::stock::batch_results_from_reply(*reply);
}

// Expects a batch as returned by batch_order_lists. Its own date is sent along with its sequence
// number, not today's, so a batch listed before midnight can still be looked up under the right
// day afterwards.
std::expected<std::vector<OrderResult>, GeneralError> batch_order_detail(KavroSdk& sdk,
                                                                         const Account& account,
                                                                         const BatchResult& batch) {
  methods::BatchOrderDetailRequest request;
  request.date = batch.date;
  request.batch_seq_no = batch.batch_seq_no;
  auto reply = run_account_query(sdk, account, kBatchDetail, std::move(request));
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  return models::stock::batch_orders_from_reply(*reply);
}

}  // namespace kavro::kavro_sdk::stock::batch
