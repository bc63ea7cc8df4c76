/*
 * Each public query here sends one accounting request through run_account_query, hands a failure
 * back unchanged and gives the reply to a reader from the models, whose records go to the caller.
 * The two realized queries share dated_realized, which makes a request of its own first to learn
 * the date that the accounting request needs. Nothing is kept between calls: request, reply and
 * records are locals of one call. The QueryFrame constants hold the log texts that tell the
 * queries apart.
 */
#include "kavro/kavro_sdk/stock/inventory.h"

#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/query_frame.h"
#include "kavro/kavro_sdk/stock/stock_info.h"
#include "kavro/methods/accounting.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::stock {

using models::auth::Account;

namespace {

constexpr QueryFrame kInventories{"[get inventories] account=", "[inventory_result]: "};
constexpr QueryFrame kBankRemain{"[bank remain] account=", "[bank remain]: "};
// The second text is the same as in kRealized, so in the log only the account line tells an
// unrealized query from a realized one.
constexpr QueryFrame kUnrealized{"[unrealized gains and loses] account=",
                                 "[inventory_stock_detail_result]: "};
constexpr QueryFrame kRealized{"[realized gains and loses] account=", "[inventory_stock_detail_result]: "};
constexpr QueryFrame kSettlement{"[query_settlement] account=", ""};
constexpr QueryFrame kMaintenance{"[maintenance] account=", "[maintenance]: "};

// The stock whose day-trade information dates the realized request.
constexpr std::string_view kRealizedDateSymbol = "1101";

// Keeps the date next to the records it was asked with, because summarize_realized needs both. The
// plain list drops the date.
struct DatedRealized {
  std::string date;
  std::vector<models::stock::Realized> records;
};

// Both realized queries: the dating pre-step (with a copy of the account), then the frame. A key
// without stock accounting is refused before the pre-step, so that nothing goes out for it; the
// account is checked before the key, as every other stock query does.
std::expected<DatedRealized, GeneralError> dated_realized(KavroSdk& sdk, const Account& account) {
  if (auto ok = sdk.check_account(account, AccountKind::Stock); !ok)
    return std::unexpected(std::move(ok.error()));
  if (auto ok = sdk.check_permission(PermissionModule::StockAccounting); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto info = daytrade_and_stock_info(sdk, account, std::string(kRealizedDateSymbol));
  if (!info) return std::unexpected(std::move(info.error()));
  std::string date = std::move(info->date);
  // The one date is given twice, so the request starts and ends on the same day. The request must
  // be built before the return below, which moves the date away.
  auto reply = run_account_query(sdk, account, kRealized, methods::new_realized_request(date, date));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Declared after the reply, so the guard is destroyed before it, and only once the return value
  // has been made.
  const util::ReleaseAtEnd release_reply(*reply);
  auto records = models::stock::realized_from_reply(*reply);
  if (!records) return std::unexpected(std::move(records.error()));
  return DatedRealized{std::move(date), std::move(*records)};
}

}  // namespace

std::expected<std::vector<models::stock::Inventory>, GeneralError> inventories(KavroSdk& sdk,
                                                                               Account account) {
  // The request is default-built: this query has nothing of its own to ask for, and the account
  // goes to the frame separately.
  auto reply = run_account_query(sdk, account, kInventories, methods::InventoryRequest{});
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  return models::stock::inventories_from_reply(*reply);
}

std::expected<models::stock::BankRemain, GeneralError> bank_remain(KavroSdk& sdk, Account account) {
  auto reply = run_account_query(sdk, account, kBankRemain, methods::BankRemainRequest{});
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  auto balance = models::stock::read_bank_remain(*reply);
  // The reader's error is turned into a message error first, so the reader's result cannot be
  // returned whole as inventories does.
  if (!balance) return std::unexpected(error_into_message_error(balance.error()));
  return std::move(*balance);
}

std::expected<std::vector<models::stock::UnrealizedData>, GeneralError> unrealized_gains_and_loses(
    KavroSdk& sdk, Account account) {
  auto reply = run_account_query(sdk, account, kUnrealized, methods::UnrealizedProfit{});
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  return models::stock::unrealized_from_reply(*reply);
}

std::expected<std::vector<models::stock::Realized>, GeneralError> realized_gains_and_loses(KavroSdk& sdk,
                                                                                           Account account) {
  auto dated = dated_realized(sdk, account);
  if (!dated) return std::unexpected(std::move(dated.error()));
  // The records are moved out of the local result, which ends here, so the list is not copied.
  return std::move(dated->records);
}

std::expected<std::vector<models::stock::RealizedSummary>, GeneralError> realized_gains_and_loses_summary(
    KavroSdk& sdk, Account account) {
  auto dated = dated_realized(sdk, account);
  if (!dated) return std::unexpected(std::move(dated.error()));
  // Folds the same records that realized_gains_and_loses returns. An error from the pre-step or
  // from the query has already returned above, so a summary is never made from a failed request.
  return models::stock::summarize_realized(dated->records, dated->date);
}

std::expected<models::stock::SettlementData, GeneralError> query_settlement(KavroSdk& sdk, Account account,
                                                                            std::string range) {
  // Extra text for the entry log line, so that the log shows the range as the caller wrote it,
  // even one that the request below treats as today.
  const std::string entry_extra = ", range=" + util::single_line(range);
  // The comparison is exact and nothing is refused: "3d" gives "5", while "3D", "1d" or an empty
  // text gives "0".
  auto reply =
      run_account_query(sdk, account, kSettlement,
                        methods::settlement_request_defaults(range == "3d" ? "5" : "0"), entry_extra);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  return models::stock::settlement_from_reply(*reply);
}

std::expected<models::stock::MaintenanceData, GeneralError> maintenance(KavroSdk& sdk, Account account) {
  // Unlike the other queries here, the request itself names the account number, besides the
  // account handed to the frame.
  auto reply =
      run_account_query(sdk, account, kMaintenance, methods::new_maintenance_request(account.account));
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  auto wrapper = util::read_record<models::stock::MaintenanceNewResponse>(*reply);
  // The reader's own error is replaced here, so callers see one fixed failure when the wrapper
  // does not read.
  if (!wrapper) return std::unexpected(empty_response_error(wrapper.error()));
  // Account number and branch come from the caller's account, not from the reply.
  return models::stock::read_maintenance_data(wrapper->xpxfiast, account.account, account.branch_no);
}

}  // namespace kavro::kavro_sdk::stock
