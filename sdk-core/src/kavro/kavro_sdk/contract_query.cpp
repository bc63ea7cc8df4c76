/*
 * Reads back and cancels smart orders in three steps: check access, build a small JSON request,
 * send it under a webapi code. The queries all end in run_query, which sends on the caller's
 * thread and turns the reply into details. Those that verify the account start from
 * account_request; those that ask only for a login must pass their result through only_account,
 * since nothing else ties the answer to the caller's account. The cancellation sends nothing
 * itself: it returns a command that the order path signs and sends later.
 */
#include "kavro/kavro_sdk/contract_query.h"

#include <string_view>
#include <utility>

#include "kavro/kavro_sdk/contract.h"
#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/query_frame.h"
#include "kavro/methods/condition_query.h"
#include "kavro/models/common.h"
#include "kavro/models/contract/contract_order.h"
#include "util/dates.h"
#include "util/json.h"

namespace kavro::kavro_sdk {

namespace {

namespace contract = models::contract;
using models::auth::Account;
using util::Json;

// The request's "telno" and the cancellation's channel: fixed texts of the service.
constexpr std::string_view kTelNo = "0";
constexpr std::string_view kCancelChannel = "32802";

// Tests whether a market is present, not its value: none gives Stock, and any member, even one
// whose numeric value is zero, gives FutOpt.
AccountKind kind_of(ConditionMarket market) {
  return market ? AccountKind::FutOpt : AccountKind::Stock;
}

PermissionModule permission_of(AccountKind kind) {
  return kind == AccountKind::Stock ? PermissionModule::StockTrading : PermissionModule::FutoptTrading;
}

// The trail queries and the by-GUID query take their common part from the account's type, not
// from the market.
AccountKind kind_of_type(const Account& account) {
  // An exact, case-sensitive match: any text other than "futopt", an empty one included, counts as
  // Stock.
  return account.account_type == "futopt" ? AccountKind::FutOpt : AccountKind::Stock;
}

// The common part for run_query only; the cancellation gets its own from smart_condition_command.
models::StockCommon defaults_of(AccountKind kind) {
  return kind == AccountKind::Stock ? models::stock_contract_defaults() : models::futopt_contract_defaults();
}

std::string_view market_letter(ConditionMarket market) {
  if (!market) return "T";
  switch (*market) {
    case FutOptConditionMarketType::Future:
      return "F";
    case FutOptConditionMarketType::Option:
      return "O";
    case FutOptConditionMarketType::FutureNight:
      return "G";
    case FutOptConditionMarketType::OptionNight:
      return "P";
  }
  // Reached only by a value outside the four members, such as one cast from an integer; it goes
  // out as a day future.
  return "F";
}

// Who may ask: the account among the logged-in ones, of the market's kind; or, for the queries
// that filter by account number instead, anyone logged in. Then the permission.
enum class Access : std::uint8_t { Account, LoggedIn };

// The account or login check comes first, so a caller who fails both gets that error and not the
// permission's. With Access::LoggedIn neither `account` nor `kind` is looked at, so an account
// number that belongs to nobody passes here and the caller has to filter the reply.
std::expected<void, GeneralError> check(KavroSdk& sdk, const Account& account, Access access,
                                        AccountKind kind, PermissionModule permission) {
  if (access == Access::Account) {
    if (auto ok = sdk.check_account(account, kind); !ok) return ok;
  } else if (auto ok = sdk.ensure_logged_in(); !ok) {
    return ok;
  }
  return sdk.check_permission(permission);
}

// Both dates as the caller typed them; account_request brings them to the slash form.
struct Period {
  std::string start;
  std::string end;
};

// The checks of a query by account, then the inner parameters those queries share, with the
// period's dates in the slash form when it has one (DateFormatError for a date in neither form).
std::expected<Json, GeneralError> account_request(KavroSdk& sdk, const Account& account,
                                                  ConditionMarket market,
                                                  std::optional<Period> period = std::nullopt) {
  // One kind, taken from the market, drives both the account check and the permission, so a stock
  // account given with a futures market is refused here.
  const AccountKind kind = kind_of(market);
  if (auto ok = check(sdk, account, Access::Account, kind, permission_of(kind)); !ok)
    return std::unexpected(std::move(ok.error()));
  Json request{{"acno", account.account},
               {"marketType", market_letter(market)},
               {"telno", kTelNo},
               {"unit", account.branch_no}};
  // The start date is handled first, so when both are bad the error is the start's. The dates are
  // added only after both have parsed, and a query without a period sends neither key.
  if (period) {
    auto start = util::normalize_slash_date(std::move(period->start));
    if (!start) return std::unexpected(contract_error(start.error()));
    auto end = util::normalize_slash_date(std::move(period->end));
    if (!end) return std::unexpected(contract_error(end.error()));
    request["stDate"] = std::move(*start);
    request["endDate"] = std::move(*end);
  }
  return request;
}

// `defaults` and `market` are separate because they can disagree: `defaults` selects the common
// part, `market` the channel code. For example, query_condition_by_guid with a "futopt" account
// and no market sends the futures/options common part with the channel code of a stock call.
std::expected<ConditionDetails, GeneralError> run_query(KavroSdk& sdk, AccountKind defaults,
                                                        std::string webapi, const Json& request,
                                                        ConditionMarket market, std::string_view tag) {
  methods::ConditionGet get{std::move(webapi), util::dump_json(request),
                            contract::contract_channel_code(market)};
  auto reply = stock::timed_call(sdk, std::nullopt, defaults_of(defaults), tag, std::move(get));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Declared after `reply`, so it is destroyed before it; the return value below is built before
  // either goes, so the details are read while the body is still whole.
  const util::ReleaseAtEnd release_reply(*reply);
  return contract::detail_query_result(*reply);
}

// The service answers a GUID or batch number whoever holds it; keep the caller's account's only.
std::expected<ConditionDetails, GeneralError> only_account(
    std::expected<ConditionDetails, GeneralError> details, const Account& account) {
  // Compares the account number alone, not the branch or the type. With entries of accounts 11, 22
  // and 11 and a caller's account 11, two remain; when none match, the result is an empty list and
  // not an error. A failed query passes through unchanged.
  if (details) std::erase_if(*details, [&](const auto& d) { return d.account != account.account; });
  return details;
}

}  // namespace

// The order kind number follows the account's type text, as the common part does: "2305" for
// "futopt", "1308" otherwise. The market still decides the access check, the market letter and the
// channel code.
std::expected<ConditionDetails, GeneralError> query_trail_order(KavroSdk& sdk, Account account,
                                                                ConditionMarket market) {
  auto request = account_request(sdk, account, market);
  if (!request) return std::unexpected(std::move(request.error()));
  (*request)["orderKindNo"] = account.account_type == "futopt" ? "2305" : "1308";
  return run_query(sdk, kind_of_type(account), "QMT01", *request, market, "[query_trail_order]: ");
}

// Differs from query_trail_order in its webapi code and in sending the period in place of an order
// kind number.
std::expected<ConditionDetails, GeneralError> query_trail_order_history(KavroSdk& sdk, Account account,
                                                                        std::string start_date,
                                                                        std::string end_date,
                                                                        ConditionMarket market) {
  auto request = account_request(sdk, account, market, Period{std::move(start_date), std::move(end_date)});
  if (!request) return std::unexpected(std::move(request.error()));
  return run_query(sdk, kind_of_type(account), "QMH01", *request, market, "[query_trail_order_history]: ");
}

// The status travels only as the webapi code and never enters the request. Here the common part
// follows the market, unlike in the trail queries.
std::expected<ConditionDetails, GeneralError> query_condition_order(
    KavroSdk& sdk, Account account, ConditionMarket market, std::optional<ConditionStatus> condition_status) {
  auto request = account_request(sdk, account, market);
  if (!request) return std::unexpected(std::move(request.error()));
  (*request)["orderKindNo"] = "0";
  (*request)["orderBy"] = "";
  return run_query(sdk, kind_of(market),
                   std::string(query_code(condition_status.value_or(ConditionStatus::Type1))), *request,
                   market, "[query_condition_order]: ");
}

// As in query_condition_order the filter is the webapi code alone, but a period is sent and no
// order kind number.
std::expected<ConditionDetails, GeneralError> query_condition_history_all(
    KavroSdk& sdk, Account account, std::string start_date, std::string end_date, ConditionMarket market,
    std::optional<HistoryStatus> history_type) {
  auto request = account_request(sdk, account, market, Period{std::move(start_date), std::move(end_date)});
  if (!request) return std::unexpected(std::move(request.error()));
  (*request)["orderBy"] = "";
  return run_query(sdk, kind_of(market), std::string(query_code(history_type.value_or(HistoryStatus::Type1))),
                   *request, market, "[query_condition_history_all]: ");
}

// The market decides the permission and the channel code, the account's type the common part. The
// request carries no account number, so the filter at the end is what limits the answer to the
// caller's account.
std::expected<ConditionDetails, GeneralError> query_condition_by_guid(KavroSdk& sdk, Account account,
                                                                      std::string guid,
                                                                      ConditionMarket market) {
  const AccountKind kind = kind_of(market);
  if (auto ok = check(sdk, account, Access::LoggedIn, kind, permission_of(kind)); !ok)
    return std::unexpected(std::move(ok.error()));
  // "null" here is the service's four-letter text, not JSON null.
  const Json request{{"dtfguid", "null"}, {"dtguid", "null"}, {"guid", std::move(guid)}};
  return only_account(run_query(sdk, kind_of_type(account), "QByGuid", request, market, "[query by guid]: "),
                      account);
}

// Stock throughout, whatever the account's type text says: the permission, the common part and the
// absent market are fixed.
std::expected<ConditionDetails, GeneralError> query_condition_daytrade_by_guid(KavroSdk& sdk, Account account,
                                                                               std::string guid) {
  if (auto ok = check(sdk, account, Access::LoggedIn, AccountKind::Stock, PermissionModule::StockTrading);
      !ok)
    return std::unexpected(std::move(ok.error()));
  const Json request{{"guid", std::move(guid)}};
  return only_account(
      run_query(sdk, AccountKind::Stock, "QByGuidDT", request, std::nullopt, "[query_condition_order]: "),
      account);
}

// Filtered by account like the GUID queries, but the common part comes from the market and not
// from the account's type.
std::expected<ConditionDetails, GeneralError> query_time_slice_order(KavroSdk& sdk, Account account,
                                                                     std::string batch_no,
                                                                     ConditionMarket market) {
  const AccountKind kind = kind_of(market);
  if (auto ok = check(sdk, account, Access::LoggedIn, kind, permission_of(kind)); !ok)
    return std::unexpected(std::move(ok.error()));
  const Json request{{"batchNo", std::move(batch_no)}};
  return only_account(run_query(sdk, kind, "QByBatchNo", request, market, "[query_time_slice_order]: "),
                      account);
}

// Must run under the SDK mutex, since it reads the login record. The checks come before the user
// lookup, so a wrong account is reported before a missing login record.
std::expected<OrderCommand<std::string>, GeneralError> make_cancel_condition_order(KavroSdk& sdk,
                                                                                   CancelConditionArgs args) {
  const AccountKind kind = kind_of(args.market);
  if (auto ok = check(sdk, args.account, Access::Account, kind, permission_of(kind)); !ok)
    return std::unexpected(std::move(ok.error()));
  auto user = contract_user(sdk);
  if (!user) return std::unexpected(std::move(user.error()));
  // The user's ID goes into the request, which becomes text before this function returns, so the
  // command keeps no pointer into the login record and can be signed after the mutex is released.
  const Json request{
      {"cancelCH", kCancelChannel}, {"cancelUser", (*user)->ptid}, {"guid", std::move(args.guid)}};
  // The reader passed last fixes the command's result type as text; it runs on the reply body once
  // the order path has it.
  return smart_order_command(smart_condition_command(kind, "CancelSubScribe", util::dump_json(request),
                                                     contract::contract_channel_code(args.market)),
                             &contract::cancel_result);
}

}  // namespace kavro::kavro_sdk
