/*
 * Sends cash reservations, stock reservations and stock transfers, and the queries that list them,
 * each as one call to the shared template `run`. The public functions supply only what differs: a
 * constant frame with the log tags, extra text for the entry line, an argument check, a request
 * body and a reply reader. `run` takes these through the entry checks, the argument check, the
 * send and the reading, and stops at the first refusal. The functions that change state also pass
 * on their caller's StateChangingCall, which travels down to the sender; the queries pass none.
 */
#include "kavro/kavro_sdk/stock/xbf.h"

#include <fmt/format.h>

#include <string_view>
#include <type_traits>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/query_frame.h"
#include "kavro/methods/xbf.h"
#include "logging/log.h"
#include "util/text_form.h"
#include "vocabulary/board_lot.h"

namespace kavro::kavro_sdk::stock {

using models::auth::Account;

namespace {

// Every operation here: the StockAccounting permission, a timing line only after a reply.
constexpr QueryFrame xbf_frame(std::string_view entry_tag, std::string_view timing_tag) {
  // Filled by position, so the order must follow the fields of QueryFrame; the two tags have the
  // same type and would swap without a compile error.
  return {entry_tag, timing_tag, PermissionModule::StockAccounting, TimingLine::AfterReply};
}
// The tags are views of string literals, which live as long as the program, so these constants can
// be shared by all calls.
constexpr QueryFrame kReserveCash = xbf_frame("[reserve_cash] account=", "[reserve_cash]: ");
constexpr QueryFrame kQueryReserves = xbf_frame("[query_reserves] account=", "[query_reserves]: ");
constexpr QueryFrame kReserveStock = xbf_frame("[reserve_stock] account=", "[reserve_stock]: ");
constexpr QueryFrame kQueryReservedStocks =
    xbf_frame("[query_reserved_stocks] account=", "[query_reserved_stocks]: ");
constexpr QueryFrame kQueryTransferInventory =
    xbf_frame("[query_transfer_inventory] account=", "[query_transfer_inventory]: ");
constexpr QueryFrame kTransferStock = xbf_frame("[transfer_stock] account=", "[transfer_stock]: ");
constexpr QueryFrame kQueryTransfers = xbf_frame("[query_transfers] account=", "[query_transfers]: ");

// The refusal of an amount or quantity of 0 or less: `lead` followed by the value.
std::expected<void, GeneralError> positive(std::int64_t value, std::string_view lead) {
  // Zero is refused along with negative values. For an amount of -5 the text handed to other_error
  // is the lead followed by the value: "預繳金額必須大於 0，收到 -5".
  if (value > 0) return {};
  return std::unexpected(GeneralError(KavroError::other_error(fmt::format("{}{}", lead, value))));
}

// The frame with the operation's argument check between the permission check and the call, and
// the reply read by `read` (Json -> expected<T, KavroError>). `changing`: an application's call
// (methods::StateChangingCall), without which its request does not go out.
template <typename Check, typename Body, typename Read, typename... Changing>
auto run(KavroSdk& sdk, const Account& account, const QueryFrame& frame, std::string_view entry_extra,
         Check&& check, Body body, Read&& read, const Changing&... changing)
    -> std::expected<typename std::invoke_result_t<Read, const util::Json&>::value_type, GeneralError> {
  if (auto ok = enter_account_query(sdk, account, frame, entry_extra); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Runs after the account and permission checks, so a call that fails both gets the account's or
  // permission's refusal. The body already exists at this point, as it was built for the call to
  // `run`; a refused value has therefore been through the request builder, and the body is dropped
  // unsent.
  if (auto ok = check(); !ok) return std::unexpected(std::move(ok.error()));
  // `frame.timing` has to be given explicitly because the `changing` pack follows it. The pack
  // holds at most one object: timed_call's constraint rejects more at compile time.
  auto reply = timed_account_call(sdk, account, frame.timing_tag, std::move(body), frame.timing, changing...);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  auto result = read(*reply);
  // The reader's KavroError is passed on as it is, not reduced to text as in the stock information
  // queries, so a caller can still tell its kind.
  if (!result) return std::unexpected(GeneralError(std::move(result.error())));
  return std::move(*result);
}

// Stands in as the argument check of the queries, so that `run` needs no second path without one.
std::expected<void, GeneralError> no_check() {
  return {};
}

}  // namespace

std::expected<models::stock::ReserveCashRecord, GeneralError> reserve_cash(
    KavroSdk& sdk, Account account, std::int64_t amount, const methods::StateChangingCall& call) {
  // The formatted text is a temporary that `run` sees as a view; it lives until the whole call
  // expression ends, after `run` has finished with it. Its leading space separates it from the
  // account, so an amount of 500 ends the entry line with " amount=500".
  return run(
      sdk, account, kReserveCash, fmt::format(" amount={}", amount),
      [&] { return positive(amount, "預繳金額必須大於 0，收到 "); },
      methods::new_reserve_cash_request(amount), &models::stock::reserve_cash_record_from_reply, call);
}

std::expected<models::stock::ReserveCashSummary, GeneralError> query_reserves(KavroSdk& sdk,
                                                                              Account account) {
  // The empty extra text leaves the entry line ending with the account.
  return run(sdk, account, kQueryReserves, {}, &no_check, methods::new_reserve_cash_query_request(),
             &models::stock::reserve_cash_summary_from_reply);
}

std::expected<models::stock::ReserveStockRecord, GeneralError> reserve_stock(
    KavroSdk& sdk, Account account, std::string stock_no, std::int64_t quantity,
    const methods::StateChangingCall& call) {
  // Formatted before `stock_no` is moved into the request below; the other order would log a
  // moved-from string.
  const std::string entry_extra = fmt::format(" stock_no={} quantity={} shares", stock_no, quantity);
  // The sign is tested first, so a refused quantity never reaches the warning: -1500 would
  // otherwise leave a remainder of -500 and warn. With lots of 1000 shares, 1500 leaves 500, warns
  // and is still accepted, while 2000 passes without a line.
  auto check = [&]() -> std::expected<void, GeneralError> {
    if (auto ok = positive(quantity, "圈券股數必須大於 0，收到 "); !ok) return ok;
    // Odd lots are the gateway's to accept or refuse; the line only leaves a trace of the ask.
    if (quantity % kBoardLotShares != 0) {
      KLOG_WARN(
          kClientTarget,
          "[reserve_stock] quantity={} 非整張（{} 的倍數）；Kavro業務規則是否限整張待 issue #392 #11 確認",
          quantity, kBoardLotShares);
    }
    return {};
  };
  return run(sdk, account, kReserveStock, entry_extra, check,
             methods::new_reserve_stock_request(std::move(stock_no), quantity),
             &models::stock::reserve_stock_record_from_reply, call);
}

std::expected<std::vector<models::stock::ReserveStockItem>, GeneralError> query_reserved_stocks(
    KavroSdk& sdk, Account account) {
  // The request builder takes no arguments; the account joins the command later, in
  // timed_account_call.
  return run(sdk, account, kQueryReservedStocks, {}, &no_check, methods::new_reserved_stocks_request(),
             &models::stock::reserve_stock_items_from_reply);
}

std::expected<std::vector<models::stock::TransferInventoryItem>, GeneralError> query_transfer_inventory(
    KavroSdk& sdk, Account account) {
  return run(sdk, account, kQueryTransferInventory, {}, &no_check, methods::new_transfer_inventory_request(),
             &models::stock::transfer_inventory_items_from_reply);
}

std::expected<models::stock::TransferRecord, GeneralError> transfer_stock(
    KavroSdk& sdk, Account account, std::string target_branch_no, std::string target_account,
    std::string stock_no, std::int64_t quantity, const methods::StateChangingCall& call) {
  // Built while the three texts are still intact, as they are moved into the request below. Branch
  // and account are joined by a slash, and a quantity of 2000 ends the line with "quantity=2000
  // shares".
  const std::string entry_extra = fmt::format(" target={}/{} stock_no={} quantity={} shares",
                                              target_branch_no, target_account, stock_no, quantity);
  // By the time `run` calls the check, the strings have been moved from; the lambda reads only
  // `quantity`, which is passed by value and keeps its number. A check on the texts would have to
  // be made before this call.
  return run(
      sdk, account, kTransferStock, entry_extra,
      [&] { return positive(quantity, "匯撥股數必須大於 0，收到 "); },
      methods::new_transfer_stock_request(std::move(target_branch_no), std::move(target_account),
                                          std::move(stock_no), quantity),
      &models::stock::transfer_record_from_reply, call);
}

std::expected<std::vector<models::stock::TransferRecord>, GeneralError> query_transfers(
    KavroSdk& sdk, Account account, std::optional<std::string> start_date,
    std::optional<std::string> end_date, std::optional<std::string> stock_no) {
  // Each filter is turned into text even when absent, so the entry line has a place for all three.
  // This too must precede the moves below.
  const std::string entry_extra =
      fmt::format(" start_date={} end_date={} stock_no={}", util::single_line(start_date),
                  util::single_line(end_date), util::single_line(stock_no));
  // `no_check` compares nothing, so a start date later than the end date is not refused at this
  // step.
  return run(
      sdk, account, kQueryTransfers, entry_extra, &no_check,
      methods::new_transfer_query_request(std::move(start_date), std::move(end_date), std::move(stock_no)),
      &models::stock::transfer_records_from_reply);
}

}  // namespace kavro::kavro_sdk::stock
