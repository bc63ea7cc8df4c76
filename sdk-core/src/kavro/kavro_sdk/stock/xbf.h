#pragma once
// Cash and stock reservations and stock transfers of one stock account. Each runs the query frame
// (kavro/kavro_sdk/stock/query_frame.h) with the account check (stock) and the StockAccounting
// permission, then, for the applications, its argument check: an amount or quantity of 0 or less
// is refused with OtherError and nothing is sent. The timing line is written only when a reply came
// back and passed its status check. Replies are read by kavro/models/stock/xbf_records.h; `status`
// of a record is the back end's and never decides the outcome. The applications (a reservation, a
// transfer) change state: each takes the program's call that sends it (`call`, a
// methods::StateChangingCall, whose name its warning names when its caller is interrupted after its
// request left; kavro/methods/method_call.h).
//
// Threads: the caller holds the SDK mutex; see the frame for the locks taken inside.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/methods/method_call.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/stock/xbf_records.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::stock {

// A cash reservation (prepayment) of `amount` New Taiwan dollars.
std::expected<models::stock::ReserveCashRecord, GeneralError> reserve_cash(
    KavroSdk& sdk, models::auth::Account account, std::int64_t amount,
    const methods::StateChangingCall& call);

// The account's whole reservation summary; per-stock details in the reply are ignored.
std::expected<models::stock::ReserveCashSummary, GeneralError> query_reserves(KavroSdk& sdk,
                                                                              models::auth::Account account);

// A stock reservation of `quantity` shares. A quantity that is not whole board lots (1000 shares)
// is sent all the same, with a warning line.
std::expected<models::stock::ReserveStockRecord, GeneralError> reserve_stock(
    KavroSdk& sdk, models::auth::Account account, std::string stock_no, std::int64_t quantity,
    const methods::StateChangingCall& call);

// The reserved stocks in reply order; none is an empty list.
std::expected<std::vector<models::stock::ReserveStockItem>, GeneralError> query_reserved_stocks(
    KavroSdk& sdk, models::auth::Account account);

// The stocks that can be transferred, in reply order; none is an empty list.
std::expected<std::vector<models::stock::TransferInventoryItem>, GeneralError> query_transfer_inventory(
    KavroSdk& sdk, models::auth::Account account);

// Moves `quantity` shares of `stock_no` to the account `target_account` of the branch
// `target_branch_no`. The texts are sent unchecked.
std::expected<models::stock::TransferRecord, GeneralError> transfer_stock(
    KavroSdk& sdk, models::auth::Account account, std::string target_branch_no, std::string target_account,
    std::string stock_no, std::int64_t quantity, const methods::StateChangingCall& call);

// The transfer records, filtered by whichever of the texts is given (sent as given, unchecked); none
// is an empty list.
std::expected<std::vector<models::stock::TransferRecord>, GeneralError> query_transfers(
    KavroSdk& sdk, models::auth::Account account, std::optional<std::string> start_date,
    std::optional<std::string> end_date, std::optional<std::string> stock_no);

}  // namespace kavro::kavro_sdk::stock
