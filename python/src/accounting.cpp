// The Accounting class: the stock account queries, each run with the interpreter lock released and
// the SDK mutex taken around the query (which sends its request and waits for the reply inside).
// While a query waits other Python threads and the callbacks run, but no other call on the same
// CoreSDK starts. The methods write no log line of their own: the queries write theirs.
#include "shared_sdk.h"

#include "class_docs.h"
#include "kavro/kavro_sdk/stock/inventory.h"
#include "model_classes.h"
#include "py_model.h"

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::py {

// No text form of its own: Python's default repr; it prints inside Inventory's text.
template <>
struct ModelClass<models::stock::InventoryOdd>
    : RecordClass<models::stock::InventoryOdd, RecordOptions{.text_form = false}> {};
// A specialisation has to be declared before the first use that would instantiate the general
// ModelClass, so a new record belongs in this group, above the method table whose queries return
// these records. With no options given, the record keeps the text form that InventoryOdd turns
// off.
template <>
struct ModelClass<models::stock::Inventory> : RecordClass<models::stock::Inventory> {};
template <>
struct ModelClass<models::stock::BankRemain> : RecordClass<models::stock::BankRemain> {};
template <>
struct ModelClass<models::stock::UnrealizedData> : RecordClass<models::stock::UnrealizedData> {};
template <>
struct ModelClass<models::stock::Realized> : RecordClass<models::stock::Realized> {};
template <>
struct ModelClass<models::stock::RealizedSummary> : RecordClass<models::stock::RealizedSummary> {};
// With `text_form` off, printing a settlement gives Python's default repr, which shows no amounts;
// a caller reads the attributes, as the example of query_settlement does.
template <>
struct ModelClass<models::stock::Settlement>
    : RecordClass<models::stock::Settlement, RecordOptions{.text_form = false}> {};
template <>
struct ModelClass<models::stock::SettlementData> : RecordClass<models::stock::SettlementData> {};
// The summary and the detail records below both go without a text form, while MaintenanceData
// keeps one.
template <>
struct ModelClass<models::stock::MaintenanceSummary>
    : RecordClass<models::stock::MaintenanceSummary, RecordOptions{.text_form = false}> {};
template <>
struct ModelClass<models::stock::MaintenanceDetail>
    : RecordClass<models::stock::MaintenanceDetail, RecordOptions{.text_form = false}> {};
template <>
struct ModelClass<models::stock::MaintenanceData> : RecordClass<models::stock::MaintenanceData> {};
// The account of a settlement reply shows in Python as a class `Account` of its own, with just
// `branch_no` and `account`; it is not the login Account.
template <>
struct ModelClass<models::stock::AccountRes> {
  // Does not derive from RecordClass as the others do, because the finished definition needs
  // another name. The reference stays valid until the program ends, as the definition is a
  // function static.
  static const TypeDef& def() {
    // Built by a lambda that runs once, on the first call, so the name can be changed on a local
    // copy before the definition becomes const.
    static const TypeDef def = [] {
      TypeDef d = record_def<models::stock::AccountRes, RecordOptions{.text_form = false}>();
      // Replaces only the class name; the rest stays as record_def derived it from AccountRes.
      d.name = "Account";
      return d;
    }();
    return def;
  }
};

namespace {

namespace queries = kavro_sdk::stock;
using kavro_sdk::KavroSdk;

// The method table uses this object twice, by address and as a template argument of fastcall, so
// it has to stay a constant with static storage. Its text is also the only name in the table row:
// changing the spelling `loses` would break Python callers.
constexpr Signature kUnrealized{"Accounting.unrealized_gains_and_loses", kAccountParams, 1};
// The pieces are joined into one string with nothing between them, so each line needs its own
// `\n`; without it two lines of the help text run together.
constexpr std::string_view kUnrealizedDoc =
    "Check your unrealized gain and loss detail\n"
    "\n"
    "Args:\n"
    "    account (Account): the ordering account\n"
    "\n"
    "Return:\n"
    "    A list contains one or more unrealizedData objects\n"
    "\n"
    "For example :\n"
    "    result = sdk.accounting.unrealized_gains_and_loses(account)\n"
    "    for position in result.data:\n"
    "        print(position.stock_no, position.unrealized_profit, position.unrealized_loss)";

// Has no function of its own: the table passes the query to account_query, which serves the
// methods that take just an account.
constexpr Signature kRealized{"Accounting.realized_gains_and_loses", kAccountParams, 1};
constexpr std::string_view kRealizedDoc =
    "Check account realized gain and loss detail\n"
    "\n"
    "Args:\n"
    "    account (Account): the ordering account\n"
    "\n"
    "Return:\n"
    "    A list contains one or more Realized objects\n"
    "\n"
    "For example :\n"
    "    result = sdk.accounting.realized_gains_and_loses(account)\n"
    "    for fill in result.data:\n"
    "        print(fill.stock_no, fill.realized_profit, fill.realized_loss)";

constexpr Signature kRealizedSummary{"Accounting.realized_gains_and_loses_summary", kAccountParams, 1};
constexpr std::string_view kRealizedSummaryDoc =
    "Check account realized gain and loss summary\n"
    "\n"
    "Args:\n"
    "    account (Account): the ordering account\n"
    "\n"
    "Return:\n"
    "    A list contains one or more realizedSummary objects\n"
    "\n"
    "For example :\n"
    "    result = sdk.accounting.realized_gains_and_loses_summary(account)\n"
    "    for summary in result.data:\n"
    "        print(summary.stock_no, summary.filled_avg_price, summary.realized_profit_and_loss)";

// The order counts: query_settlement reads `range` by its position, 1, and the account comes
// first, at 0.
constexpr std::string_view kSettlementParams[] = {"account", "range"};
// The closing number is 2 here, where the list holds two names, and 1 for the methods that take
// just the account. A new parameter needs both places looked at.
constexpr Signature kQuerySettlement{"Accounting.query_settlement", kSettlementParams, 2};
// The apostrophe in the first line is not ASCII, so the file has to stay UTF-8. The two range
// values are named only in this text: the function below passes on the string it was given.
constexpr std::string_view kQuerySettlementDoc =
    "Check account’s settlement amount\n"
    "\n"
    "Args:\n"
    "    account (Account): the ordering account\n"
    "    range ( string ) : Time range , valid value `0d` and `3d`\n"
    "\n"
    "Return:\n"
    "    An object contains account settlement data\n"
    "\n"
    "For example :\n"
    "    result = sdk.accounting.query_settlement(account, \"3d\")\n"
    "    for day in result.data.details:\n"
    "        print(day.date, day.total_settlement_amount)";
// Written out because account_query has no place for the second argument. It works in three steps:
// arguments become C++ values, the query runs under with_sdk, and model_result makes the Python
// result from the reply.
Ref query_settlement(PyObject* self, const Args& a) {
  // Both arguments are read before with_sdk, since reading Python objects needs the interpreter
  // lock and the query runs without it.
  auto account = account_argument(a);
  auto range = a.get<std::string>(1);
  // The lambda runs with the interpreter lock released, so it must not touch `self`, `a` or
  // another Python object. Capturing by reference works because the query waits for its reply
  // inside, while the locals still exist.
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    // Moving empties the captured values, so the lambda is good for one call; running it again,
    // for a retry say, would need copies.
    return queries::query_settlement(sdk, std::move(account), std::move(range));
  }));
}

constexpr Signature kMaintenance{"Accounting.maintenance", kAccountParams, 1};
// One object comes back here, not a list: the summary is a single record inside it and the details
// are the part to loop over.
constexpr std::string_view kMaintenanceDoc =
    "Check account’s maintenance data\n"
    "\n"
    "Args:\n"
    "    account (Account): the ordering account\n"
    "\n"
    "Return:\n"
    "    An object contains account maintenance information and inventory maintenance data\n"
    "\n"
    "For example :\n"
    "    result = sdk.accounting.maintenance(account)\n"
    "    print(result.data.maintenance_summary.maintenance_ratio)\n"
    "    for position in result.data.maintenance_detail:\n"
    "        print(position.stock_no, position.maintenance_ratio)";

constexpr Signature kInventories{"Accounting.inventories", kAccountParams, 1};
// Each inventory carries a nested `odd` record with a `today_qty` of its own, separate from the
// outer one, so the example prints both.
constexpr std::string_view kInventoriesDoc =
    "Check your inventories data and transactions record\n"
    "\n"
    "Args:\n"
    "    account (Account): the ordering account\n"
    "\n"
    "Return:\n"
    "    A list contains one or more inventory objects\n"
    "\n"
    "For example :\n"
    "    result = sdk.accounting.inventories(account)\n"
    "    for inventory in result.data:\n"
    "        print(inventory.stock_no, inventory.today_qty, inventory.odd.today_qty)";

constexpr Signature kBankRemain{"Accounting.bank_remain", kAccountParams, 1};
// `result.data` is a single record, so the example reads it without a loop.
constexpr std::string_view kBankRemainDoc =
    "Query bank remains balance\n"
    "\n"
    "Args:\n"
    "    account (Account): the ordering account\n"
    "\n"
    "Return:\n"
    "    An object contains the balance and the available balance of the account's settlement bank\n"
    "\n"
    "For example :\n"
    "    result = sdk.accounting.bank_remain(account)\n"
    "    print(result.data.balance, result.data.available_balance)";

// In the order of the class's method table.
constexpr Method kAccountingMethods[] = {
    {&kUnrealized, &fastcall<kUnrealized, account_query<&queries::unrealized_gains_and_loses>>,
     kUnrealizedDoc},
    {&kRealized, &fastcall<kRealized, account_query<&queries::realized_gains_and_loses>>, kRealizedDoc},
    {&kRealizedSummary,
     &fastcall<kRealizedSummary, account_query<&queries::realized_gains_and_loses_summary>>,
     kRealizedSummaryDoc},
    {&kQuerySettlement, &fastcall<kQuerySettlement, query_settlement>, kQuerySettlementDoc},
    {&kMaintenance, &fastcall<kMaintenance, account_query<&queries::maintenance>>, kMaintenanceDoc},
    {&kInventories, &fastcall<kInventories, account_query<&queries::inventories>>, kInventoriesDoc},
    {&kBankRemain, &fastcall<kBankRemain, account_query<&queries::bank_remain>>, kBankRemainDoc},
};

}  // namespace

// The definition is made on the first call and later calls return the same object. It can refer to
// the method table for as long as it lives, because the table has static storage too.
const TypeDef& accounting_class() {
  static const TypeDef def = operation_def("Accounting", docs::kAccounting, kAccountingMethods);
  return def;
}

}  // namespace kavro::py
