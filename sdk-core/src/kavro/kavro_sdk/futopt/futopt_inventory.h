#pragma once
// The accounting queries of a futures/options account: margin equity, close records over a
// period, positions with their spreads and single positions. Each checks the account (futures/
// options) and the FutoptAccounting permission, writes its entry tag (debug, target
// "sdk_core::kavro::kavro_sdk::futopt::futopt_inventory"), sends its request and waits for the
// reply under the connector mutex, writes its timing line (info, target "client", whatever the
// outcome) and reads the reply's list into records.
//
// Failures: the checks' refusals (nothing sent, nothing logged); the call's error unchanged; the
// reading's as a plain message ("查無資料" without the list, the reader's message for a record
// that does not read; no partial list). The gateway's no-data status ("-2200") is an empty list
// for the close records and the single positions, and the error with the gateway's text for the
// other two.
//
// Threads: the caller holds the SDK mutex; the connector mutex is taken inside around the call
// only (kavro/kavro_sdk/stock/query_frame.h).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/models/auth/account.h"
#include "kavro/models/futopt/close_record.h"
#include "kavro/models/futopt/equity.h"
#include "kavro/models/futopt/hybrid_position.h"
#include "kavro/models/futopt/position.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::futopt {

std::expected<std::vector<models::futopt::Equity>, GeneralError> get_equity(KavroSdk& sdk,
                                                                            models::auth::Account account);

// The dates go out as given (no check, no default); without an end date the request has no
// "date1" and the gateway picks the end.
std::expected<std::vector<models::futopt::CloseRecord>, GeneralError> get_inventory(
    KavroSdk& sdk, models::auth::Account account, std::string start_date,
    std::optional<std::string> end_date);

std::expected<std::vector<models::futopt::HybridPosition>, GeneralError> query_hybrid_position(
    KavroSdk& sdk, models::auth::Account account);

std::expected<std::vector<models::futopt::Position>, GeneralError> query_single_position(
    KavroSdk& sdk, models::auth::Account account);

}  // namespace kavro::kavro_sdk::futopt
