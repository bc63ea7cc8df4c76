/*
 * Runs four accounting queries through one shared function, run, which does the checks, the call
 * and the reading. What differs between them sits in a constant Query row: the log tags, the
 * treatment of the no-data status and the reader. Each public function only pairs its row with a
 * request body.
 */
#include "kavro/kavro_sdk/futopt/futopt_inventory.h"

#include <string_view>
#include <utility>

#include "kavro/kavro_sdk/kavro_sdk.h"
#include "kavro/kavro_sdk/stock/query_frame.h"
#include "kavro/methods/futopt_accounting.h"
#include "logging/log.h"
#include "logging/targets.h"

namespace kavro::kavro_sdk::futopt {

using models::auth::Account;
namespace requests = methods::futopt;

namespace {

constexpr std::string_view kTarget = kFutoptInventoryTarget;

// The gateway's no-data status, as the call reports it.
bool is_no_data_status(const GeneralError& error) {
  const auto* kavro = error.get_if<KavroError>();
  return kavro != nullptr && kavro->is<KavroError::NoDataResponse>();
}

// No field uses Body; it ties a row to its request type, so that passing run a body of another
// type does not compile.
template <typename Record, typename Body>
struct Query {
  std::string_view entry_tag;
  std::string_view timing_tag;
  bool no_data_is_empty;  // the gateway's no-data status gives an empty list
  // A plain function pointer, which lets the rows below be compile-time constants. The reader
  // reports a KavroError, which run turns into a message error.
  std::expected<std::vector<Record>, KavroError> (*read)(const util::Json&);
};

template <typename Record, typename Body>
std::expected<std::vector<Record>, GeneralError> run(KavroSdk& sdk, const Account& account,
                                                     const Query<Record, Body>& query, Body body) {
  if (auto ok = sdk.check_account(account, AccountKind::FutOpt); !ok)
    return std::unexpected(std::move(ok.error()));
  if (auto ok = sdk.check_permission(PermissionModule::FutoptAccounting); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  KLOG_DEBUG(kTarget, "{}", query.entry_tag);
  // A futures/options request carries the futures/options common part ("domn" "2").
  auto reply = stock::timed_call(sdk, account, sdk.futopt_common(), query.timing_tag, std::move(body));
  if (!reply) {
    // The row decides what the same status means: with kInventory it becomes an empty list, with
    // kEquity it falls through and is returned as the error it came as.
    if (query.no_data_is_empty && is_no_data_status(reply.error())) return std::vector<Record>{};
    return std::unexpected(std::move(reply.error()));
  }
  // The no_data_is_empty flag has no say from here on. A reply that came as a success but has no
  // list is still an error, even for the rows that set the flag.
  auto records = query.read(*reply);
  if (!records) return std::unexpected(stock::error_into_message_error(records.error()));
  return std::move(*records);
}

// A further query needs a row here and a short function below. The timing tag ends in a colon and
// a space because the elapsed time is written right after it.
constexpr Query<models::futopt::Equity, requests::EquityRequest> kEquity{
    "[get_equity]", "[get equity]: ", false, &models::futopt::equities_from_reply};
constexpr Query<models::futopt::CloseRecord, requests::InventoryRequest> kInventory{
    "[get_inventory]", "[get inventory]: ", true, &models::futopt::close_records_from_reply};
constexpr Query<models::futopt::HybridPosition, requests::HybridPositionRequest> kHybridPosition{
    "[query_hybrid_position]", "[query_hybrid_position]: ", false,
    &models::futopt::hybrid_positions_from_reply};
constexpr Query<models::futopt::Position, requests::SinglePositionRequest> kSinglePosition{
    "[query_single_position]", "[query_single_position]: ", true,
    &models::futopt::single_positions_from_reply};

}  // namespace

// The body is left at its defaults; the account travels beside it, as an argument of its own to
// run and on to the call.
std::expected<std::vector<models::futopt::Equity>, GeneralError> get_equity(KavroSdk& sdk, Account account) {
  return run(sdk, account, kEquity, requests::EquityRequest{});
}

// The one query here with input besides the account. Both dates are moved into the request, and an
// absent end date is handed on as absent.
std::expected<std::vector<models::futopt::CloseRecord>, GeneralError> get_inventory(
    KavroSdk& sdk, Account account, std::string start_date, std::optional<std::string> end_date) {
  return run(sdk, account, kInventory,
             requests::new_inventory_request(std::move(start_date), std::move(end_date)));
}

std::expected<std::vector<models::futopt::HybridPosition>, GeneralError> query_hybrid_position(
    KavroSdk& sdk, Account account) {
  return run(sdk, account, kHybridPosition, requests::HybridPositionRequest{});
}

std::expected<std::vector<models::futopt::Position>, GeneralError> query_single_position(KavroSdk& sdk,
                                                                                         Account account) {
  return run(sdk, account, kSinglePosition, requests::SinglePositionRequest{});
}

}  // namespace kavro::kavro_sdk::futopt
