/*
 * Builds futures/options batch commands from lists of orders and asks the gateway for the batches
 * it holds. For a command, a make_batch_* function checks the whole list and yields either a
 * command or the first refusal; its batch_* partner passes that outcome to signed_batch together
 * with the reader for the reply, and the caller runs the result later. The two queries take the
 * other path: they send at once through timed_futopt_query and read the reply before they return.
 * A BatchResult from the list query is what the detail query needs to name its batch.
 */
#include "kavro/kavro_sdk/futopt/futopt_batch.h"

#include <utility>

#include "kavro/kavro_sdk/batch_command.h"
#include "kavro/kavro_sdk/futopt/order_query.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/methods/order_query.h"
#include "logging/log.h"
#include "util/dates.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::futopt {

namespace {

using models::auth::Account;
using models::futopt::FutOptModifyLot;
using models::futopt::FutOptModifyPrice;
using models::futopt::FutOptOrder;
using models::futopt::FutOptOrderRequest;
using models::futopt::FutOptOrderResult;
using models::stock::BatchResult;

// The orders of a batch detail reply ("/XBFTXORDS/XBFTXORDS"); nothing there gives none.
std::expected<std::vector<FutOptOrderResult>, GeneralError> batch_orders_from_reply(const util::Json& reply) {
  // A missing list is a success with no orders, while a list that is there but does not read is an
  // error. The two must stay apart, because a caller takes the empty vector for an answer.
  const util::Json* list = models::stock::batch_reply_records(reply);
  if (list == nullptr) return std::vector<FutOptOrderResult>{};
  auto orders = models::futopt::read_futopt_order_result_list(*list);
  if (!orders)
    return std::unexpected(GeneralError(KavroError::response_parse_error(std::move(orders.error().message))));
  return std::move(*orders);
}

// The error may hold something other than a KavroError, in which case get_if gives null; the null
// test therefore has to come before the look at the kind.
bool is_no_data(const GeneralError& error) {
  const auto* kavro = error.get_if<KavroError>();
  return kavro != nullptr && kavro->is<KavroError::NoDataResponse>();
}

}  // namespace

// The orders are taken by value because the user_def rules work on them in place and each one is
// then moved into its request. The account is checked before the argument line is written, so a
// refused account leaves no such line here; the other three make functions log first and check
// afterwards.
std::expected<FutOptBatchCommand<FutOptOrderRequest>, GeneralError> make_batch_place_futopt_order(
    const FutOptOrderContext& context, const Account& account, std::vector<FutOptOrder> orders) {
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  log_batch_arguments("[batch futopt_place order]", account, orders);
  log_batch_condition(kFutoptBatchTarget, orders);
  std::vector<FutOptOrderRequest> requests;
  requests.reserve(orders.size());
  for (FutOptOrder& order : orders) {
    // Runs before the hard check, so its event can go out even for an order that is refused just
    // below. The length rule comes after that check and sees only orders that passed it.
    apply_user_def_character_rule(order.user_def, "batch_place_futopt_order", context.events);
    if (auto ok = models::futopt::validate_futopt_order(order); !ok)
      return std::unexpected(std::move(ok.error()));
    apply_user_def_length_rule(order.user_def, context.events);
    // The order is moved away here, so both user_def rules have to be done by now and nothing
    // later in the loop may read it.
    auto request = models::futopt::build_futopt_place_order_body(std::move(order));
    if (!request) return std::unexpected(std::move(request.error()));
    // Works on the finished request record, not on the order, which is why the look-up cannot be
    // done before the body is built.
    if (auto ok = apply_futopt_symbol_maps(context.maps, *request); !ok)
      return std::unexpected(std::move(ok.error()));
    requests.push_back(std::move(*request));
  }
  // Reached only when every order passed: of 31 orders with a bad second one, the loop returns at
  // the second and the length is never looked at. An empty list skips the loop and gets its
  // verdict here.
  if (auto ok = methods::check_batch_length(requests.size()); !ok)
    return std::unexpected(std::move(ok.error()));
  return batch_command_of(context, account, std::move(requests));
}

// The entries go into the command as given; apart from the account and the length nothing is
// checked here. A refused account still leaves the argument line in the log, but not the condition
// line.
std::expected<FutOptBatchCommand<FutOptModifyLot>, GeneralError> make_batch_modify_lot(
    const OrderContext& context, const Account& account, std::vector<FutOptModifyLot> orders) {
  log_batch_arguments("[batch modify volume]", account, orders);
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  log_batch_condition(kFutoptBatchTarget, orders);
  if (auto ok = methods::check_batch_length(orders.size()); !ok)
    return std::unexpected(std::move(ok.error()));
  return batch_command_of(context, account, std::move(orders));
}

std::expected<FutOptBatchCommand<FutOptModifyPrice>, GeneralError> make_batch_modify_price(
    const OrderContext& context, const Account& account, std::vector<FutOptModifyPrice> orders) {
  log_batch_arguments("[batch modify price]", account, orders);
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = methods::check_batch_length(orders.size()); !ok)
    return std::unexpected(std::move(ok.error()));
  // The length is settled first, the reverse of a placement: 31 entries with a bad one among them
  // are refused for their number. Within an accepted length the first bad entry in list order
  // decides, and no command is made for the good ones.
  for (const FutOptModifyPrice& modify : orders) {
    if (auto ok = models::futopt::validate_futopt_modify_price(modify); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  return batch_command_of(context, account, std::move(orders));
}

// Takes whole order records, the same type that batch_order_detail returns, so orders read from a
// batch can be passed straight in. No entry is looked at singly.
std::expected<FutOptBatchCommand<FutOptOrderResult>, GeneralError> make_batch_cancel(
    const OrderContext& context, const Account& account, std::vector<FutOptOrderResult> orders) {
  log_batch_arguments("[batch cancel order]", account, orders);
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = methods::check_batch_length(orders.size()); !ok)
    return std::unexpected(std::move(ok.error()));
  return batch_command_of(context, account, std::move(orders));
}

// signed_batch receives the make step's outcome whole, refusal included, so there is no test here.
// The context is a temporary that ends with the return statement; a command made from it must not
// keep a reference to it.
std::expected<FutOptBatchOrderCommand, GeneralError> batch_place_futopt_order(
    KavroSdk& sdk, const Account& account, std::vector<FutOptOrder> orders) {
  return signed_batch(make_batch_place_futopt_order(futopt_order_context(sdk, ContextGuard::NotTaken),
                                                    account, std::move(orders)),
                      &models::futopt::futopt_order_results_from_batch_reply);
}

std::expected<FutOptBatchOrderCommand, GeneralError> batch_modify_lot(KavroSdk& sdk, const Account& account,
                                                                      std::vector<FutOptModifyLot> orders) {
  return signed_batch(
      make_batch_modify_lot(futopt_order_context(sdk, ContextGuard::NotTaken), account, std::move(orders)),
      &models::futopt::futopt_order_results_from_batch_reply);
}

std::expected<FutOptBatchOrderCommand, GeneralError> batch_modify_price(
    KavroSdk& sdk, const Account& account, std::vector<FutOptModifyPrice> orders) {
  return signed_batch(
      make_batch_modify_price(futopt_order_context(sdk, ContextGuard::NotTaken), account, std::move(orders)),
      &models::futopt::futopt_order_results_from_batch_reply);
}

// FutOptOrderResult serves both ways here: the records passed in name the orders to cancel, and
// the reader gives new ones from the reply.
std::expected<FutOptBatchOrderCommand, GeneralError> batch_cancel(KavroSdk& sdk, const Account& account,
                                                                  std::vector<FutOptOrderResult> orders) {
  return signed_batch(
      make_batch_cancel(futopt_order_context(sdk, ContextGuard::NotTaken), account, std::move(orders)),
      &models::futopt::futopt_order_results_from_batch_reply);
}

std::expected<std::vector<BatchResult>, GeneralError> batch_order_lists(KavroSdk& sdk,
                                                                        const Account& account) {
  KLOG_INFO(kClientTarget, "[batch order list] account={}", util::single_line(account));
  const auto context = futopt_order_context(sdk);
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  methods::BatchOrderListRequest request;
  // The date is taken anew at each call, so the list starts over at local midnight. A batch of an
  // earlier day can still be read through batch_order_detail, which uses the date in its
  // BatchResult.
  request.date = util::format_date(util::local_today(), util::DateForm::Compact);
  // The lambda gives the request away by move, so only its first call yields the filled body.
  auto reply = timed_futopt_query(context, account, methods::kBatchOrderQuery,
                                  "[batch_order_list]: ", [&] { return std::move(request); });
  if (!reply) {
    // A day without batches arrives as an error, not as an empty list, so it has to be picked out
    // before the remaining errors are passed on.
    if (is_no_data(reply.error())) return std::vector<BatchResult>{};
    return std::unexpected(std::move(reply.error()));
  }
  return models::stock::batch_results_from_reply(*reply);
}

std::expected<std::vector<FutOptOrderResult>, GeneralError> batch_order_detail(KavroSdk& sdk,
                                                                               const Account& account,
                                                                               const BatchResult& batch) {
  KLOG_INFO(kClientTarget, "[batch order detail] account={}", util::single_line(account));
  const auto context = futopt_order_context(sdk);
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  methods::BatchOrderDetailRequest request;
  request.date = batch.date;
  request.batch_seq_no = batch.batch_seq_no;
  auto reply = timed_futopt_query(context, account, methods::kBatchOrderQuery,
                                  "[batch_order_result]: ", [&] { return std::move(request); });
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Made only once there is a reply to refer to. Its destructor runs after the return value has
  // been built, so the orders are read before it acts.
  const util::ReleaseAtEnd release_reply(*reply);
  return batch_orders_from_reply(*reply);
}

}  // namespace kavro::kavro_sdk::futopt
