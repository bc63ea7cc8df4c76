// The reservation and transfer methods of Stock: cash and stock reservations, the transferable
// stocks, stock transfers and the transfer records. They close the Stock method table
// (stock_class() in stock.cpp appends them).
//
// Each releases the interpreter lock and holds the SDK mutex around the operation, which sends its
// request and waits for the reply inside (kavro/kavro_sdk/stock/xbf.h). The
// operations make their own checks and write their own log lines; a refusal comes back as a failed
// CustomReturnType, never as an exception.
#include "shared_sdk.h"

#include "kavro/kavro_sdk/stock/xbf.h"
#include "model_classes.h"
#include "py_model.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kavro::py {

// Each specialization derives the Python class from the record through RecordClass. They stand
// ahead of the methods because model_result and account_query may instantiate ModelClass for these
// records, and C++ forbids specializing a template after its first implicit instantiation.
template <>
struct ModelClass<models::stock::ReserveCashRecord> : RecordClass<models::stock::ReserveCashRecord> {};
template <>
struct ModelClass<models::stock::ReserveCashSummary> : RecordClass<models::stock::ReserveCashSummary> {};
template <>
struct ModelClass<models::stock::ReserveStockRecord> : RecordClass<models::stock::ReserveStockRecord> {};
template <>
struct ModelClass<models::stock::ReserveStockItem> : RecordClass<models::stock::ReserveStockItem> {};
template <>
struct ModelClass<models::stock::TransferRecord> : RecordClass<models::stock::TransferRecord> {};
template <>
struct ModelClass<models::stock::TransferInventoryItem> : RecordClass<models::stock::TransferInventoryItem> {
};

namespace {

namespace ops = kavro_sdk::stock;
using kavro_sdk::KavroSdk;
using methods::StateChangingCall;

constexpr std::string_view kReserveCashParams[] = {"account", "amount"};
// The last number counts the required parameters, taken from the front of the list: 2 of 2 here,
// against 1 of 4 in kQueryTransfers.
constexpr Signature kReserveCash{"Stock.reserve_cash", kReserveCashParams, 2};
constexpr std::string_view kReserveCashDoc = "圈款（預繳）申請。amount 為新台幣金額。";
// All arguments become C++ values before with_sdk starts, since no Python object may be touched
// while the interpreter lock is released. The reply turns into a Python object only after with_sdk
// has returned.
Ref reserve_cash(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  const auto amount = a.get<std::int64_t>(1);
  // Giving with_sdk the signature selects the form that hands the lambda a StateChangingCall,
  // which the operation requires. The signature must be this method's own.
  return model_result(
      with_sdk(operation_sdk(self), kReserveCash, [&](KavroSdk& sdk, const StateChangingCall& call) {
        // The lambda captures by reference and moves account out, so it can serve one run only; a
        // second would send a moved-from account.
        return ops::reserve_cash(sdk, std::move(account), amount, call);
      }));
}

constexpr Signature kQueryReserves{"Stock.query_reserves", kAccountParams, 1};
constexpr std::string_view kQueryReservesDoc = "圈款（預繳）紀錄查詢。";

constexpr std::string_view kReserveStockParams[] = {"account", "stock_no", "quantity"};
constexpr Signature kReserveStock{"Stock.reserve_stock", kReserveStockParams, 3};
constexpr std::string_view kReserveStockDoc =
    "圈券申請。quantity 為「股」（與 place_order / transfer_stock 一致）。";
// The quantity goes through unscaled: 2000 from Python reaches the operation as 2000 shares, with
// no conversion to lots.
Ref reserve_stock(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  auto stock_no = a.get<std::string>(1);
  const auto quantity = a.get<std::int64_t>(2);
  return model_result(
      with_sdk(operation_sdk(self), kReserveStock, [&](KavroSdk& sdk, const StateChangingCall& call) {
        return ops::reserve_stock(sdk, std::move(account), std::move(stock_no), quantity, call);
      }));
}

// Queries that take just an account have no function here. Their table rows instantiate
// account_query with the operation's address.
constexpr Signature kQueryReservedStocks{"Stock.query_reserved_stocks", kAccountParams, 1};
constexpr std::string_view kQueryReservedStocksDoc =
    "圈券查詢（raw 模式）：僅回傳後端系統本身提供的欄位。\n"
    "合併 available_share 與 name 的版本將於後續提供。";

constexpr Signature kQueryTransferInventory{"Stock.query_transfer_inventory", kAccountParams, 1};
constexpr std::string_view kQueryTransferInventoryDoc = "匯撥可用庫存查詢（_oxtz=120）。";

constexpr std::string_view kTransferStockParams[] = {"account", "target_branch_no", "target_account",
                                                     "stock_no", "quantity"};
constexpr Signature kTransferStock{"Stock.transfer_stock", kTransferStockParams, 5};
constexpr std::string_view kTransferStockDoc =
    "匯撥申請。quantity 為「股」（與 place_order / reserve_stock 一致）。\n"
    "不收 market：市場別由後端自 stock_no 自解（同下單心智模型）。";
// The indexes follow kTransferStockParams, from 0 for account to 4 for quantity. Three neighbours
// are plain strings, so a swapped index would still compile and send the wrong field.
Ref transfer_stock(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  auto target_branch_no = a.get<std::string>(1);
  auto target_account = a.get<std::string>(2);
  auto stock_no = a.get<std::string>(3);
  const auto quantity = a.get<std::int64_t>(4);
  return model_result(
      with_sdk(operation_sdk(self), kTransferStock, [&](KavroSdk& sdk, const StateChangingCall& call) {
        return ops::transfer_stock(sdk, std::move(account), std::move(target_branch_no),
                                   std::move(target_account), std::move(stock_no), quantity, call);
      }));
}

constexpr std::string_view kQueryTransfersParams[] = {"account", "start_date", "end_date", "stock_no"};
// Only account is required. A call with just stock_no="2330" besides the account leaves both dates
// as nullopt, and the operation receives them so.
constexpr Signature kQueryTransfers{"Stock.query_transfers", kQueryTransfersParams, 1};
constexpr std::string_view kQueryTransfersDoc =
    "匯撥紀錄查詢（_oxtz=0）。start_date / end_date / stock_no 為選填過濾條件。";
Ref query_transfers(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  auto start_date = a.opt<std::string>(1);
  auto end_date = a.opt<std::string>(2);
  auto stock_no = a.opt<std::string>(3);
  // This call passes no signature, so the lambda gets the SDK alone and no StateChangingCall: the
  // operation only reads.
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return ops::query_transfers(sdk, std::move(account), std::move(start_date), std::move(end_date),
                                std::move(stock_no));
  }));
}

// Each row names its Signature twice, once for the table and once as the fastcall argument that
// binds the call. Both must be the same one, or the documented parameters and the accepted ones
// drift apart.
constexpr Method kReserveMethods[] = {
    {&kReserveCash, &fastcall<kReserveCash, reserve_cash>, kReserveCashDoc},
    {&kQueryReserves, &fastcall<kQueryReserves, account_query<&ops::query_reserves>>, kQueryReservesDoc},
    {&kReserveStock, &fastcall<kReserveStock, reserve_stock>, kReserveStockDoc},
    {&kQueryReservedStocks, &fastcall<kQueryReservedStocks, account_query<&ops::query_reserved_stocks>>,
     kQueryReservedStocksDoc},
    {&kQueryTransferInventory,
     &fastcall<kQueryTransferInventory, account_query<&ops::query_transfer_inventory>>,
     kQueryTransferInventoryDoc},
    {&kTransferStock, &fastcall<kTransferStock, transfer_stock>, kTransferStockDoc},
    {&kQueryTransfers, &fastcall<kQueryTransfers, query_transfers>, kQueryTransfersDoc},
};

}  // namespace

// The span points into a constexpr array of static storage, so it stays valid for the life of the
// module and nothing is copied.
std::span<const Method> stock_reserve_methods() {
  return kReserveMethods;
}

}  // namespace kavro::py
