#pragma once
// The stock accounting queries of the Accounting class: inventories, bank balance, unrealized and
// realized gains and losses, settlements, margin maintenance. Each runs the query frame
// (kavro/kavro_sdk/stock/query_frame.h) with the account check (stock) and the StockAccounting
// permission, then reads its reply.
//
// Threads: the caller holds the SDK mutex; see the frame for the locks taken inside.

#include <expected>
#include <string>
#include <vector>

#include "kavro/models/auth/account.h"
#include "kavro/models/stock/bank_remain.h"
#include "kavro/models/stock/inventory.h"
#include "kavro/models/stock/maintenance.h"
#include "kavro/models/stock/realized.h"
#include "kavro/models/stock/settlement.h"
#include "kavro/models/stock/unrealized.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::stock {

// The positions in reply order; an answer without positions is an empty list.
std::expected<std::vector<models::stock::Inventory>, GeneralError> inventories(KavroSdk& sdk,
                                                                               models::auth::Account account);

// The "TWD" balance. The reading's own failures ("查無資料", the not-supported text, the reader's
// message) come back as plain messages.
std::expected<models::stock::BankRemain, GeneralError> bank_remain(KavroSdk& sdk,
                                                                   models::auth::Account account);

// The open positions' gains and losses in reply order; none is an empty list.
std::expected<std::vector<models::stock::UnrealizedData>, GeneralError> unrealized_gains_and_loses(
    KavroSdk& sdk, models::auth::Account account);

// The closing fills in reply order; none is an empty list. First asks for the day-trade
// information of the stock "1101" and sends its date as the request's dates; when that fails, its
// error comes back unchanged and nothing else is sent or logged.
std::expected<std::vector<models::stock::Realized>, GeneralError> realized_gains_and_loses(
    KavroSdk& sdk, models::auth::Account account);

// The same request and records, folded per stock, side and order type (order not defined).
std::expected<std::vector<models::stock::RealizedSummary>, GeneralError> realized_gains_and_loses_summary(
    KavroSdk& sdk, models::auth::Account account);

// The settlements of the period that `range` names: exactly "3d" the last three days (period code
// "5"), any other text today (code "0"). No timing line. A reply without data fails ("查無資料").
std::expected<models::stock::SettlementData, GeneralError> query_settlement(KavroSdk& sdk,
                                                                            models::auth::Account account,
                                                                            std::string range);

// The margin maintenance figures. A reply that is not the wrapper record fails with "Empty
// response"; no maintenance object with "查無資料"; the rest as read_maintenance_data says.
std::expected<models::stock::MaintenanceData, GeneralError> maintenance(KavroSdk& sdk,
                                                                        models::auth::Account account);

}  // namespace kavro::kavro_sdk::stock
