// The FutoptAccounting class: the accounting queries of a futures/options account, each run with
// the interpreter lock released and the SDK mutex taken around the query (which sends its request
// and waits for the reply inside), like the stock Accounting class. The methods write no log line of
// their own: the queries write theirs.
#include "shared_sdk.h"

#include "class_docs.h"
#include "kavro/kavro_sdk/futopt/futopt_inventory.h"
#include "model_classes.h"
#include "py_model.h"

#include <string_view>
#include <utility>

namespace kavro::py {

namespace detail {

// Equity shows as JSON rather than as a record text: str the compact form, repr the indented one
// inside "Equity(" and ")".
inline PyObject* equity_str(PyObject* self) {
  // Both text functions do their work inside boundary(), because the interpreter calls them
  // through C function pointers and a C++ exception must not unwind into it.
  return boundary([&] {
    return text_form_str(with_record<models::futopt::Equity>(self, &models::futopt::equity_compact_json));
  });
}
inline PyObject* equity_repr(PyObject* self) {
  return boundary([&] {
    // equity_compact_json can be handed to with_record as it is; the indented form needs a lambda
    // only because the wrapper text is added around the JSON while the record is at hand.
    return text_form_str(with_record<models::futopt::Equity>(self, [](const models::futopt::Equity& e) {
      return "Equity(" + models::futopt::equity_indented_json(e) + ")";
    }));
  });
}

}  // namespace detail

// Equity spells out its ModelClass instead of deriving from RecordClass like the types below,
// since two entries of its TypeDef are replaced after record_def has filled in the rest. The
// specialisations in this group must stay above the methods that use these types: C++ does not
// allow a template to be specialised after it has been implicitly instantiated.
template <>
struct ModelClass<models::futopt::Equity> {
  static const TypeDef& def() {
    // The lambda runs once, on the first call; later calls return a reference to the same object,
    // so the definition keeps one address.
    static const TypeDef def = [] {
      // The record text is switched off because repr and str are supplied here. The two
      // assignments have to follow this line, as record_def returns a whole TypeDef and would
      // overwrite them.
      TypeDef d = record_def<models::futopt::Equity, RecordOptions{.text_form = false}>();
      d.repr = &detail::equity_repr;
      d.str = &detail::equity_str;
      return d;
    }();
    return def;
  }
};
template <>
struct ModelClass<models::futopt::Position> : RecordClass<models::futopt::Position> {};
// SpreadPosition switches the record text off too, but unlike Equity it puts no repr or str of its
// own in place.
template <>
struct ModelClass<models::futopt::SpreadPosition>
    : RecordClass<models::futopt::SpreadPosition, RecordOptions{.text_form = false}> {};
template <>
struct ModelClass<models::futopt::HybridPosition> : RecordClass<models::futopt::HybridPosition> {};
template <>
struct ModelClass<models::futopt::CloseRecord> : RecordClass<models::futopt::CloseRecord> {};

namespace {

namespace futopt_queries = kavro_sdk::futopt;
using kavro_sdk::KavroSdk;

// The qualified name begins the TypeError text of a wrongly shaped call, so it has to match the
// Python class and method names. With required at 1, a call without arguments reports
// "FutoptAccounting.query_margin_equity() missing 1 required positional argument".
constexpr Signature kQueryMarginEquity{"FutoptAccounting.query_margin_equity", kAccountParams, 1};
// The sample prints Equity the way equity_repr does, as JSON in parentheses, so a change to that
// form belongs here too. Its figures agree with each other and should be edited together:
// today_equity 1050000 less initial_margin 179000 gives the 871000 of excess_margin.
constexpr std::string_view kQueryMarginEquityDoc =
    "Check account margin equity's amount\n"
    "\n"
    "Args:\n"
    "  account (Account): Ordering account\n"
    "\n"
    "Returns:\n"
    "  A list contains one or more Equity objects\n"
    "\n"
    "For example:\n"
    "\n"
    "  Result {\n"
    "    is_success: True,\n"
    "    message: None,\n"
    "    data: [Equity({\n"
    "    \"date\": \"2024/04/08\",\n"
    "    \"branch_no\": \"6460\",\n"
    "    \"account\": \"1234567\",\n"
    "    \"currency\": \"TWD\",\n"
    "    \"yesterday_balance\": 1000000.0,\n"
    "    \"today_balance\": 1020000.0,\n"
    "    \"initial_margin\": 179000.0,\n"
    "    \"maintenance_margin\": 137000.0,\n"
    "    \"clearing_margin\": 128000.0,\n"
    "    \"today_equity\": 1050000.0,\n"
    "    \"today_deposit\": 0.0,\n"
    "    \"today_withdrawal\": 0.0,\n"
    "    \"today_trading_fee\": 80.0,\n"
    "    \"today_trading_tax\": 53.0,\n"
    "    \"receivable_premium\": 0.0,\n"
    "    \"payable_premium\": 0.0,\n"
    "    \"excess_margin\": 871000.0,\n"
    "    \"available_margin\": 871000.0,\n"
    "    \"disgorgement\": 0.0,\n"
    "    \"opt_pnl\": 0.0,\n"
    "    \"opt_value\": 0.0,\n"
    "    \"opt_long_value\": 0.0,\n"
    "    \"opt_short_value\": 0.0,\n"
    "    \"fut_realized_pnl\": 20000.0,\n"
    "    \"fut_unrealized_pnl\": 30000.0,\n"
    "    \"buy_lot\": 1.0,\n"
    "    \"sell_lot\": 0.0\n"
    "  })]\n"
    "  }";

// The order is a contract with close_position_record, which fetches the dates by index 1 and 2.
// The names are also the accepted keywords and appear in error texts.
constexpr std::string_view kCloseParams[] = {"account", "start_date", "end_date"};
// The first two parameters are required and end_date is optional, so the signature text reads
// "(account, start_date, end_date=None)" after any $self.
constexpr Signature kClosePositionRecord{"FutoptAccounting.close_position_record", kCloseParams, 2};
constexpr std::string_view kClosePositionRecordDoc =
    "Check account closing position record\n"
    "\n"
    "Args:\n"
    "  account (Account): Ordering account\n"
    "  start_date (str): Query record start date\n"
    "  end_date (str, optional): Query record end date (if empty will fill in today automatically)\n"
    "\n"
    "Returns:\n"
    "  A list contains one or more CloseRecord objects\n"
    "\n"
    "For example:\n"
    "\n"
    "  Result {\n"
    "    is_success: True,\n"
    "    message: None,\n"
    "    data: [CloseRecord {\n"
    "      date: \"2024/04/10\",\n"
    "      branch_no: \"6460\",\n"
    "      account: \"1234567\",\n"
    "      position_kind: 1,\n"
    "      order_no: \"C0005\",\n"
    "      order_type: New,\n"
    "      market: \"TAIMEX\",\n"
    "      symbol: \"FITX\",\n"
    "      expiry_date: \"202404\",\n"
    "      strike_price: None,\n"
    "      call_put: None,\n"
    "      buy_sell: Buy,\n"
    "      price: 20847.0,\n"
    "      orig_lots: 1,\n"
    "      transaction_fee: 40,\n"
    "      tax: 83,\n"
    "    }]\n"
    "  }";
// Works in three steps: convert the Python arguments to native values, run the query on them, then
// build the Python result. The first and last steps touch Python objects and therefore stay
// outside with_sdk, whose callback runs without the interpreter lock. It is written by hand
// because account_query is used here for the queries that take just an account.
Ref close_position_record(PyObject* self, const Args& a) {
  auto account = account_argument(a);
  auto start_date = a.get<std::string>(1);
  // Leaving end_date out and passing None both give nullopt, while an empty string stays an empty
  // string; both are handed to the query as they are, with no default filled in at this level.
  auto end_date = a.opt<std::string>(2);
  // The lambda captures the locals by reference and moves them out, so it may run only once and
  // must finish before this function returns.
  return model_result(with_sdk(operation_sdk(self), [&](KavroSdk& sdk) {
    return futopt_queries::get_inventory(sdk, std::move(account), std::move(start_date), std::move(end_date));
  }));
}

// The queries that take just an account share kAccountParams, so renaming its parameter changes
// the accepted keyword in each of them.
constexpr Signature kQueryHybridPosition{"FutoptAccounting.query_hybrid_position", kAccountParams, 1};
constexpr std::string_view kQueryHybridPositionDoc =
    "Check account position contain spread and single\n"
    "\n"
    "Args:\n"
    "  account (Account): Ordering account\n"
    "\n"
    "For example:\n"
    "\n"
    "  Result {\n"
    "    is_success: True,\n"
    "    message: None,\n"
    "    data: [HybridPosition {\n"
    "      date: \"2024/04/08\",\n"
    "      branch_no: \"6460\",\n"
    "      account: \"1234567\",\n"
    "      is_spread: false,\n"
    "      position_kind: 1,\n"
    "      symbol: \"FITX\",\n"
    "      expiry_date: \"202404\",\n"
    "      strike_price: None,\n"
    "      call_put: None,\n"
    "      buy_sell: Buy,\n"
    "      price: 20362,\n"
    "      orig_lots: 1,\n"
    "      tradable_lot: 1,\n"
    "      order_type: New,\n"
    "      currency: \"TWD\",\n"
    "      market_price: \"20521\",\n"
    "      initial_margin: 179000.0,\n"
    "      maintenance_margin: 137000.0,\n"
    "      clearing_margin: 128000.0,\n"
    "      initial_margin_all_single: 179000.0,\n"
    "      opt_value: 0.0,\n"
    "      opt_long_value: 0.0,\n"
    "      opt_short_value: 0.0,\n"
    "      profit_or_loss: 31800.0,\n"
    "      premium: 0.0,\n"
    "      spreads: None,\n"
    "    }]\n"
    "  }";

constexpr Signature kQuerySinglePosition{"FutoptAccounting.query_single_position", kAccountParams, 1};
// Compared with the hybrid sample, this one has an order_no and lacks is_spread, spreads and the
// option value fields, as the two methods return different record types.
constexpr std::string_view kQuerySinglePositionDoc =
    "Check account position in single\n"
    "\n"
    "Args:\n"
    "  account (Account): Ordering account\n"
    "\n"
    "Returns:\n"
    "  A list contains one or more Position objects\n"
    "\n"
    "For Example:\n"
    "\n"
    "  Result {\n"
    "    is_success: True,\n"
    "    message: None,\n"
    "    data: [Position {\n"
    "      date: \"2024/04/08\",\n"
    "      branch_no: \"6460\",\n"
    "      account: \"1234567\",\n"
    "      position_kind: 1,\n"
    "      order_no: \"l0001\",\n"
    "      symbol: \"FITX\",\n"
    "      expiry_date: \"202404\",\n"
    "      strike_price: None,\n"
    "      call_put: None,\n"
    "      buy_sell: Buy,\n"
    "      price: 20362,\n"
    "      orig_lots: 1,\n"
    "      tradable_lot: 1,\n"
    "      order_type: New,\n"
    "      currency: \"TWD\",\n"
    "      profit_or_loss: 31800.0,\n"
    "      market_price: \"20521\",\n"
    "      initial_margin: 179000.0,\n"
    "      maintenance_margin: 137000.0,\n"
    "      clearing_margin: 128000.0,\n"
    "      premium: 0.0,\n"
    "    }]\n"
    "  }";

// In the order of the class's method table.
constexpr Method kFutoptAccountingMethods[] = {
    {&kQueryMarginEquity, &fastcall<kQueryMarginEquity, account_query<&futopt_queries::get_equity>>,
     kQueryMarginEquityDoc},
    {&kClosePositionRecord, &fastcall<kClosePositionRecord, close_position_record>, kClosePositionRecordDoc},
    {&kQueryHybridPosition,
     &fastcall<kQueryHybridPosition, account_query<&futopt_queries::query_hybrid_position>>,
     kQueryHybridPositionDoc},
    {&kQuerySinglePosition,
     &fastcall<kQuerySinglePosition, account_query<&futopt_queries::query_single_position>>,
     kQuerySinglePositionDoc},
};

}  // namespace

const TypeDef& futopt_accounting_class() {
  // Built on the first call and then reused. The method table has static storage, so the
  // definition can refer to it for as long as the process runs.
  static const TypeDef def =
      operation_def("FutoptAccounting", docs::kFutoptAccounting, kFutoptAccountingMethods);
  return def;
}

}  // namespace kavro::py
