// The parameter object written straight from a record's field table against the document path
// (util::write_record, signed as a document, dump_json): the same text and the same signature for
// every command the order path sends, every login and query, and the shapes the writer handles
// generically; and neither the bytes sent nor the masked log copy depend on the log level.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cert/cert.h"
#include "kavro/methods/accounting.h"
#include "kavro/methods/auth.h"
#include "kavro/methods/batch.h"
#include "kavro/methods/command.h"
#include "kavro/methods/condition.h"
#include "kavro/methods/condition_query.h"
#include "kavro/methods/frame.h"
#include "kavro/methods/futopt_accounting.h"
#include "kavro/methods/futopt_info.h"
#include "kavro/methods/order_query.h"
#include "kavro/methods/recover.h"
#include "kavro/methods/xbf.h"
#include "kavro/models/futopt/futopt_modify_lot.h"
#include "kavro/models/futopt/futopt_modify_price.h"
#include "kavro/models/futopt/futopt_order.h"
#include "kavro/models/stock/cancel_order.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "kavro/models/stock/order.h"
#include "logging/log.h"
#include "pki.h"
#include "util/json.h"
#include "util/record.h"
#include "util/record_writer.h"

// Shapes no gateway record has today, but the writer must treat as write_record does.
namespace kavro::params_text_fixture {

// Small record used inside Tree on its own, as an optional and in a list, so that nested writing
// is covered in each position. Its optional count is present in some uses and absent in others.
struct Leaf {
  std::string text;
  std::optional<std::int64_t> count;
};

// One member for each kind of value the writer handles. The defaults already sit at awkward
// points, and the cases in generic_cases change the rest.
struct Tree {
  // The lowest signed and, below, the highest unsigned 64-bit value: both are altered if a writer
  // passes them through a double or through the other signedness.
  std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::uint64_t high = std::numeric_limits<std::uint64_t>::max();
  std::int8_t tiny = -7;
  double ratio = 0.1;
  std::optional<double> big;
  bool flag = false;
  Leaf leaf;
  std::optional<Leaf> maybe_leaf;
  std::vector<Leaf> leaves;
  std::vector<std::vector<std::int32_t>> grid;
  // An absent element still takes a place in the array, unlike an absent optional field, whose key
  // can simply be left out.
  std::vector<std::optional<std::string>> holes;
  std::optional<std::string> written_null;  // its writer writes null when absent
  std::string dropped;                      // its writer leaves it out when empty
  std::string spread;                       // flattened: its writer makes an object of two keys
  util::Json document;
  // No case sets this member, so both writers always meet it empty.
  std::optional<std::string> absent;
  // Listed in the field table with attr instead of field, so it has no key on the wire. A case
  // fills it to show that its text stays out of the output.
  std::string model_only;
};

// Wraps the missing value as a JSON null. Returning nullopt instead would tell the writer to leave
// the key out, which is what unless_empty does.
inline std::optional<util::Json> null_when_absent(const std::optional<std::string>& v) {
  return v ? util::Json(*v) : util::Json(nullptr);
}
// An empty text gives nullopt and "dr" disappears from the object; "d" gives "dr":"d".
inline std::optional<util::Json> unless_empty(const std::string& v) {
  if (v.empty()) return std::nullopt;
  return util::Json(v);
}
// Supplies members for the enclosing object instead of a value of its own. For "s\n" it yields
// "spread_a":"s\n" and "Spread_b":2. The capital S comes before all lower-case letters in byte
// order, so the merged keys have to be sorted again, not just appended.
inline std::optional<util::Json> spread_keys(const std::string& v) {
  // "leaf" here is replaced by the record's own "leaf", written after it.
  return util::Json{{"spread_a", v}, {"leaf", "from the spread"}, {"Spread_b", v.size()}};
}

}  // namespace kavro::params_text_fixture

namespace kavro::util {

// These specializations stand in kavro::util because they must be declared in a namespace
// enclosing the templates they specialize, and they must come before the first use that writes the
// fixture's records.
template <>
inline constexpr auto kRecord<params_text_fixture::Leaf> = RecordInfo{"Leaf"};
// The keys on the wire, "t" and "c", differ from the member names "text" and "count", so a mix-up
// of the two would show in the output.
template <>
inline constexpr auto kFields<params_text_fixture::Leaf> = FieldList{
    field("t", "text", &params_text_fixture::Leaf::text),
    field("c", "count", &params_text_fixture::Leaf::count, kOptional),
};

template <>
inline constexpr auto kRecord<params_text_fixture::Tree> = RecordInfo{"Tree"};
// The order of the entries matters. The flattened spread comes first so that the record's own
// "leaf" replaces the one it brings, and the second "tiny" comes last, so the key carries flag,
// false by default, instead of the -7 of the tiny member.
template <>
inline constexpr auto kFields<params_text_fixture::Tree> = FieldList{
    field("", "spread", &params_text_fixture::Tree::spread)
        .flattened()
        .write_with(&params_text_fixture::spread_keys),
    field("low", "low", &params_text_fixture::Tree::low),
    field("high", "high", &params_text_fixture::Tree::high),
    field("tiny", "tiny", &params_text_fixture::Tree::tiny),
    field("ratio", "ratio", &params_text_fixture::Tree::ratio),
    field("big", "big", &params_text_fixture::Tree::big, kOptional),
    field("flag", "flag", &params_text_fixture::Tree::flag),
    field("leaf", "leaf", &params_text_fixture::Tree::leaf),
    field("maybe", "maybe_leaf", &params_text_fixture::Tree::maybe_leaf, kOptional),
    field("leaves", "leaves", &params_text_fixture::Tree::leaves),
    field("grid", "grid", &params_text_fixture::Tree::grid),
    field("holes", "holes", &params_text_fixture::Tree::holes),
    field("wn", "written_null", &params_text_fixture::Tree::written_null, kOptional)
        .write_with(&params_text_fixture::null_when_absent),
    field("dr", "dropped", &params_text_fixture::Tree::dropped)
        .write_with(&params_text_fixture::unless_empty),
    field("doc", "document", &params_text_fixture::Tree::document),
    field("absent", "absent", &params_text_fixture::Tree::absent, kOptional),
    attr("model_only", &params_text_fixture::Tree::model_only),
    // A key written twice: the later field wins.
    field("tiny", "tiny_again", &params_text_fixture::Tree::flag),
};

}  // namespace kavro::util

namespace kavro::methods {
namespace {

using models::StockCommon;
using models::auth::Account;

// Strings whose written forms differ: escapes, control characters, non-ASCII, and bytes that are
// not UTF-8 (overlong, surrogate, beyond U+10FFFF, cut short, stray).
const std::vector<std::string>& params_awkward_texts() {
  // Static, so that the returned reference stays valid and the list is built once. The zero byte
  // is appended as a string of its own because a literal converted to std::string would end at it.
  static const std::vector<std::string> texts = {
      "",
      "2330",
      std::string("q\"uo\\te/\b\f\n\r\t\x01\x1f\x7f") + std::string(1, '\0') + "z",
      "王小明 é €𝄞",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "ab\xE4\xB8",
      "\x80x\xFF",
      "\xE4\xB8\xAD\xF0\x9F",
  };
  return texts;
}

// One request: prepared by the direct writer (prepare_request) and by the document path.
struct ParamsCase {
  // Shown in the trace of a failing check. The awkward-text cases use an index here, since the
  // texts themselves may not be printable.
  std::string name;
  // Points at the request type without owning it, so that type must outlive the case.
  const RequestType* type = nullptr;
  // Both functions take the certificate slot as an argument, so one case can be prepared unsigned
  // and signed without building its record again.
  std::function<PreparedRequest(const CertificateSlot&)> direct;
  std::function<PreparedRequest(const CertificateSlot&)> document;
};

// The direct side is prepare_request for the gateway's records, params_text for the fixture's
// shapes (which have no text form).
template <typename R>
ParamsCase params_case(std::string name, const RequestType& type, R record) {
  // The record is captured by value, which lets the callers go on changing and reusing one object
  // between cases. The type is captured by reference, so callers must pass one with static storage
  // and never a temporary.
  return {std::move(name), &type,
          [&type, record](const CertificateSlot& slot) {
            if constexpr (std::same_as<R, params_text_fixture::Tree>) {
              // The three optional parts are left empty, so a Tree case can be compared by its
              // params_text only, not by a masked copy.
              return PreparedRequest{&type, params_text(type, record, slot).value(), std::nullopt,
                                     std::nullopt, std::nullopt};
            } else {
              return prepare_request(type, record, slot);
            }
          },
          [&type, record](const CertificateSlot& slot) {
            // Builds the whole JSON document first and then signs and dumps it. This is the slower
            // reference against which the direct writer is judged.
            return prepare_params(type, util::write_record(record), slot, std::nullopt);
          }};
}

// A catalogue record as its request type sends it.
template <typename R>
ParamsCase catalogue_case(std::string name, R record) {
  // Finds the request type from the record type alone. Records that share a type with others, such
  // as the order commands and the order queries, go through params_case with the type named.
  return params_case(std::move(name), kRequestType<R>, std::move(record));
}

// Starts from the contract defaults and overrides three members. An empty oxtp or async_flag
// leaves that member unset.
StockCommon params_common(std::optional<Oxtp> oxtp, std::optional<std::int32_t> async_flag) {
  StockCommon common = models::stock_contract_defaults();
  common.clerk = "32800";
  common.oxtp = oxtp;
  common.async_flag = async_flag;
  return common;
}

template <typename Data>
Command<Data> params_command(Data data, std::optional<Oxtp> common_oxtp = std::nullopt) {
  // Wraps the data in the same account and common part for every command. An oxtp in the common
  // part is there to collide with the data's own "_oxtp", so most callers leave it out.
  return Command<Data>{Account{"6460", "26", "stock", "王小明"}, params_common(common_oxtp, 2),
                       std::move(data), 1};
}

std::vector<ParamsCase> order_path_cases() {
  std::vector<ParamsCase> cases;
  // The object is changed step by step from here on, and each case keeps the state it had when it
  // was added. Inserting a change in the middle alters every later case.
  models::stock::Order order;
  order.stock_no = "2330";
  order.price = "580.5";
  order.quantity = 2000;
  order.sess = "1";
  // The record's "_oxtp" replaces the common part's.
  cases.push_back(params_case("stock place", kOrderCommand, params_command(order, Oxtp::ModifyPrice)));
  order.price.reset();  // written as null by the field's writer
  order.sess.reset();
  order.buy_sell = BSAction::Sell;
  order.price_type = PriceType::Market;
  order.time_in_force = TimeInForce::IOC;
  order.order_type = OrderType::DayTrade;
  order.market_type = MarketType::Odd;
  // The lowest 64-bit value cannot be negated in the same type, which catches a writer that prints
  // a minus sign and then the negated number.
  order.quantity = std::numeric_limits<std::int64_t>::min();
  cases.push_back(params_case("stock place, market, no price", kOrderCommand, params_command(order)));
  // Each text goes into two fields of the same command, so bytes that are not UTF-8 have to be
  // treated alike in both, in the output and in the signature.
  for (std::size_t i = 0; i < params_awkward_texts().size(); ++i) {
    models::stock::Order odd = order;
    odd.stock_no = params_awkward_texts()[i];
    odd.user_def = params_awkward_texts()[i];
    cases.push_back(
        params_case("stock place, text " + std::to_string(i), kOrderCommand, params_command(odd)));
  }
  // Both outer parts are optional. Without them only the data and the command's own members are
  // left to write.
  auto no_parts = params_command(order);
  no_parts.account.reset();
  no_parts.stock_common.reset();
  cases.push_back(params_case("without account and common parts", kOrderCommand, no_parts));

  cases.push_back(
      params_case("stock cancel", kOrderCommand,
                  params_command(models::stock::CancelOrderRequest{"1", "x0001", "20250310", "0", "2330"})));
  // First a new price with no new price type; the lines below turn it round, with the price absent
  // and the type set. Each of the two optionals is thus seen both present and missing.
  models::stock::ModifyPrice price{"1", "x0001", "20250310", "0", PriceType::Limit, "2330", "19.35", {}};
  cases.push_back(params_case("stock modify price", kOrderCommand, params_command(price, Oxtp::ModifyPrice)));
  price.new_price.reset();
  price.new_price_type = PriceType::LimitUp;
  cases.push_back(params_case("stock modify price type", kOrderCommand, params_command(price)));
  cases.push_back(params_case(
      "stock modify quantity", kOrderCommand,
      params_command(models::stock::ModifyQuantity{"1", "x0001", "20250310", "0", MarketType::Common, "2330",
                                                   std::numeric_limits<std::int64_t>::max()})));

  // A two-legged order with the second leg's symbol, side and call or put filled in. The negative
  // price is a text, and the tab in user_def needs an escape.
  models::futopt::FutOptOrderRequest futopt;
  futopt.symbol = "TXO";
  futopt.market = "TAIMEX";
  futopt.expired_date = "202503";
  futopt.price = "-12.5";
  futopt.lot = 3;
  futopt.call_put = CallPut::Put;
  futopt.exercise_price = "20000";
  futopt.second_symbol = "TXO";
  futopt.second_call_put = CallPut::Call;
  futopt.second_buy_sell = BSAction::Sell;
  futopt.user_def = "from\tpython";
  cases.push_back(params_case("futopt place, spread", kOrderCommand, params_command(futopt)));
  // Assigning an empty value clears everything set above, so only the symbol differs from the
  // defaults.
  futopt = {};
  futopt.symbol = "FITX";
  cases.push_back(params_case("futopt place, optionals absent", kOrderCommand, params_command(futopt)));
  cases.push_back(params_case(
      "futopt cancel", kOrderCommand,
      params_command(models::futopt::FutOptCancelOrderRequest{"1", "x0001", "20250310", "FITX"})));
  cases.push_back(params_case("futopt modify lot", kOrderCommand,
                              params_command(models::futopt::FutOptModifyLot{
                                  "1", "x0001", "20250310", "0", FutOptMarketType::Option, "TXO", 0})));
  cases.push_back(params_case("futopt modify price", kOrderCommand,
                              params_command(models::futopt::FutOptModifyPrice{
                                  "1", "x0001", "20250310", "0", FutOptMarketType::Future,
                                  FutOptPriceType::Limit, "FITX", "1.5", FutOptPriceType::RangeMarket})));

  // Built from order as the stock cases left it: no price, market type, odd lot. Price and
  // quantity are set again because the last quantity was the 64-bit minimum.
  models::stock::Order first = order;
  first.price = "10";
  first.quantity = 1000;
  models::stock::Order second = first;
  second.stock_no = "0050";
  // A stray byte inside a list element, so the replacement of invalid UTF-8 is also exercised
  // below the top level.
  second.user_def = "\x80";
  cases.push_back(params_case("stock batch place", kBatchOrderCommand,
                              params_command(BatchBody<models::stock::Order>{{first, second}})));
  // A batch with no orders, so that the list is empty on both paths.
  cases.push_back(
      params_case("empty batch", kBatchOrderCommand, params_command(BatchBody<models::stock::Order>{})));

  // Both arguments of params_common are empty here, unlike in params_command, which sets the async
  // flag to 2. The common part is therefore also written without these members.
  ConditionCommand condition{Account{"6460", "26", "stock", "王小明"},
                             params_common(std::nullopt, std::nullopt),
                             ConditionSet{"/api/cond", R"({"a":"b"})", "12"}};
  cases.push_back(params_case("condition order", kConditionCommand, condition));
  condition.data.lino.reset();
  condition.account.reset();
  cases.push_back(params_case("condition order without lino and account", kConditionCommand, condition));
  return cases;
}

// The logins (their secrets among them), the token exchange, the event recovery and the queries.
std::vector<ParamsCase> login_and_query_cases() {
  using models::auth::AuthenticateApiKey;
  using models::auth::AuthenticateApiKeyDMA;
  using models::auth::AuthenticatePhase1;
  using models::auth::AuthenticatePhase2;
  using models::auth::DMAAuthenticate;
  std::vector<ParamsCase> cases;
  // The password holds a quote and a non-ASCII letter, so a secret, too, passes through escaping
  // before it is sent.
  auto phase1 = AuthenticatePhase1::create("A123456789", "p\"w\u00e9", "2.5.0");
  cases.push_back(catalogue_case("login, first step", phase1));
  // The same login with only the nonce added, which shows the optional member both absent and
  // present.
  phase1.nonce = "n0nce";
  cases.push_back(catalogue_case("login, first step with its nonce", phase1));
  auto phase2 = AuthenticatePhase2::create("A123456789", "A123456789", "c2ln+/=", "256");
  phase2.nonce = "n0nce";
  cases.push_back(catalogue_case("login, signed step", phase2));
  // No request of the catalogue is both signed and secret; were one, its mask follows its signature.
  static constexpr RequestType kSignedWithSecrets{"AthMFAAUTHN", "", true, kSecretKeys};
  // The case keeps a reference to the request type, which is why the type above is a static
  // constant and not a plain local. It is the only login here whose type is signed, so its masked
  // copy must hold a signature as well.
  cases.push_back(params_case("login, signed step, as a signed type", kSignedWithSecrets, phase2));
  cases.push_back(catalogue_case("api key login", AuthenticateApiKey::create("A123456789", "key", "2.5.0")));
  cases.push_back(catalogue_case("dma login", DMAAuthenticate::create("王小明", "pw", "2.5.0")));
  cases.push_back(
      catalogue_case("api key dma login", AuthenticateApiKeyDMA::create("A123456789", "\x80key", "2.5.0")));
  cases.push_back(catalogue_case("token exchange", models::auth::AuthEncrypt{"TESMI"}));
  cases.push_back(
      catalogue_case("event recovery", models::RecoverEvent{std::nullopt, params_common({}, {}), 1}));

  cases.push_back(catalogue_case("inventories", params_command(InventoryRequest{})));
  cases.push_back(catalogue_case("bank balance", params_command(BankRemainRequest{})));
  cases.push_back(catalogue_case("unrealized", params_command(UnrealizedProfit{})));
  cases.push_back(catalogue_case("realized", params_command(new_realized_request("20250101", "20250110"))));
  cases.push_back(catalogue_case("settlements", params_command(settlement_request_defaults("3"))));
  cases.push_back(catalogue_case("margin quota", params_command(new_stock_info_request("2330"))));
  cases.push_back(catalogue_case("maintenance", params_command(new_maintenance_request("26"))));
  cases.push_back(catalogue_case("symbol quote", params_command(new_symbol_quote_request("2330", "Fixing"))));
  // The command is stored first so that its account and common part can be removed, giving a
  // catalogue request that consists of little more than its data.
  auto snapshot = params_command(new_symbol_snapshot_request("IntradayOdd", {"Stock", "Warrent"}));
  snapshot.account.reset();
  snapshot.stock_common.reset();
  cases.push_back(catalogue_case("symbol snapshot without parts", snapshot));
  cases.push_back(catalogue_case("futopt equity", params_command(futopt::EquityRequest{})));
  // The end date is absent here and given in the next case, so the optional member is compared
  // both ways.
  cases.push_back(
      catalogue_case("futopt close records", params_command(futopt::new_inventory_request("20250101", {}))));
  cases.push_back(catalogue_case("futopt close records with an end",
                                 params_command(futopt::new_inventory_request("20250101", "20250131"))));
  cases.push_back(catalogue_case("futopt hybrid positions", params_command(futopt::HybridPositionRequest{})));
  cases.push_back(catalogue_case("futopt single positions", params_command(futopt::SinglePositionRequest{})));
  cases.push_back(catalogue_case("futopt products", params_command(FutOptItems{FutOptMarketType::Option})));
  // The estimate is derived from an order record through to_estimate_margin_request, so the
  // conversion's result is what both writers receive.
  models::futopt::FutOptOrderRequest margin;
  margin.symbol = "TXO";
  margin.lot = 2;
  margin.call_put = CallPut::Call;
  margin.exercise_price = "20000";
  cases.push_back(
      catalogue_case("futopt margin estimate", params_command(to_estimate_margin_request(margin))));
  cases.push_back(catalogue_case("reserve cash", params_command(new_reserve_cash_request(5000))));
  cases.push_back(catalogue_case("reserve cash query", params_command(new_reserve_cash_query_request())));
  cases.push_back(catalogue_case("reserve stock", params_command(new_reserve_stock_request("2330", 1000))));
  cases.push_back(catalogue_case("reserved stocks", params_command(new_reserved_stocks_request())));
  cases.push_back(catalogue_case("transfer inventory", params_command(new_transfer_inventory_request())));
  cases.push_back(catalogue_case("transfer stock",
                                 params_command(new_transfer_stock_request("6461", "99", "2330", 1000))));
  cases.push_back(catalogue_case(
      "transfer query", params_command(new_transfer_query_request("20250101", std::nullopt, "2330"))));
  cases.push_back(
      catalogue_case("batch list", params_command(BatchOrderListRequest{Oxtp::BatchOrderList, "d"})));
  cases.push_back(catalogue_case(
      "batch detail", params_command(BatchOrderDetailRequest{Oxtp::BatchOrderDetail, "2025/01/02 ", "B07"})));
  // Order results and order history share one request type although their data differ, so the type
  // is named here instead of being looked up from the record.
  cases.push_back(
      params_case("stock order results", kGetOrderQuery, params_command(build_stock_query_body("1"))));
  FutOptOrderResultRequest futopt_results;
  futopt_results.date = "20250101";
  futopt_results.market_type = FutOptMarketType::Option;
  // Both market members are written under "lino". The later one must replace the earlier, so the
  // key carries the list [1,2] and not the single market type.
  futopt_results.market_type2 = std::vector<std::int32_t>{1, 2};  // the list's "lino" wins
  cases.push_back(params_case("futopt order results", kGetOrderQuery, params_command(futopt_results)));
  cases.push_back(params_case("stock order history", kGetOrderQuery,
                              params_command(OrderHistoryRequest{"20250101", "20250130"})));
  cases.push_back(params_case("stock fill history", kGetFilledQuery,
                              params_command(DealtHistoryRequest{"20250101", std::nullopt})));
  cases.push_back(params_case(
      "futopt fill history", kGetFilledQuery,
      params_command(futopt::DealtHistoryRequest{FutOptMarketType::Option, "20250101", "20250102", 0})));
  cases.push_back(
      catalogue_case("condition query", params_command(ConditionGet{"QByGuid", R"({"guid":"g\n"})", "2"})));
  return cases;
}

std::vector<ParamsCase> generic_cases() {
  using params_text_fixture::Leaf;
  using params_text_fixture::Tree;
  std::vector<ParamsCase> cases;
  // Starts from the defaults, so flag is false, and "tiny", which the last table entry takes from
  // flag, is false as well.
  Tree tree;
  tree.leaf = {"a\"b", 5};
  // Two elements, one without a count and one with a byte that is not UTF-8, so optional members
  // and invalid text are also met inside a list of records.
  tree.leaves = {{"x", std::nullopt}, {"\xFF", -1}};
  // An empty inner list beside a filled one, giving [[],[1,-2]]; separators and brackets must come
  // out right at both levels.
  tree.grid = {{}, {1, -2}};
  tree.holes = {std::nullopt, "h"};
  tree.spread = "s\n";
  // A member that is already a JSON document, with a mixed array, a control character and an empty
  // object, is merged into text that otherwise comes from typed fields.
  tree.document = util::Json{{"k", {1, 2.5, "z\x01"}}, {"e", util::Json::object()}};
  tree.model_only = "never written";
  cases.push_back(params_case("nested records, lists, numbers", kOrderCommand, tree));

  // A very large number and, below, a negative zero: both paths must format doubles alike,
  // including an exponent and the sign of zero.
  tree.big = 1e300;
  tree.ratio = -0.0;
  // Also changes "tiny", because the repeated key at the end of the field table reads the same
  // member.
  tree.flag = true;
  tree.maybe_leaf = Leaf{"", std::nullopt};
  // Emptied lists keep their keys and are compared as empty arrays, in contrast to an empty
  // dropped, whose writer removes the key.
  tree.leaves.clear();
  tree.grid.clear();
  tree.written_null = "w";
  tree.dropped = "d";
  tree.spread = "";
  // A parsed document keeps its repeated keys' mark: the text leaves it out, the signature not.
  auto parsed = util::parse_json(R"({"r":1,"r":2,"n":{"q":true,"q":false}})");
  // If the text did not parse, the document would be a JSON null and the case would still run,
  // only without the repeated keys.
  tree.document = parsed ? *parsed : util::Json();
  cases.push_back(params_case("present optionals, empty lists, repeated keys", kOrderCommand, tree));
  return cases;
}

// The test certificate, loaded; none when it cannot be.
CertificateSlot params_certificate() {
  const auto& identity = testing::user_identity("A123456789");
  // A failure gives an empty slot instead of an error. Each test therefore asserts that the slot
  // is filled; otherwise its signed half would silently repeat the unsigned one.
  auto certificate = LoadedCertificate::create(identity.key.get(), identity.cert.get());
  return certificate ? CertificateSlot(*certificate) : CertificateSlot{};
}

// Every request the system sends from a record: the order path's commands, logins and queries.
std::vector<ParamsCase> sent_request_cases() {
  std::vector<ParamsCase> cases = order_path_cases();
  // The elements are moved out of a temporary vector that lives until the loop ends; the non-const
  // reference is what makes the move possible.
  for (auto& c : login_and_query_cases()) cases.push_back(std::move(c));
  return cases;
}

TEST(ParamsText, DirectWriterMatchesTheDocumentPathSignedAndUnsigned) {
  const CertificateSlot loaded = params_certificate();
  ASSERT_NE(loaded, nullptr);

  // The generic shapes are added only in this test. They are not requests the system sends, and
  // their Tree cases carry no masked copy.
  std::vector<ParamsCase> cases = sent_request_cases();
  for (auto& c : generic_cases()) cases.push_back(std::move(c));
  for (const auto& c : cases) {
    // An empty slot first, then the loaded certificate, so each case is compared both without and
    // with a signature.
    for (const CertificateSlot& slot : {CertificateSlot{}, loaded}) {
      SCOPED_TRACE(c.name + (slot ? ", signed" : ", unsigned"));
      const std::string direct = c.direct(slot).params_text;
      EXPECT_EQ(direct, c.document(slot).params_text);
      // Signing needs both a signed type and a certificate, so a login of an unsigned type has no
      // "_sign" even with the certificate loaded. The quotes are part of the search: inside a JSON
      // text value they would be escaped, so only a real key or value matches.
      EXPECT_EQ(direct.find("\"_sign\"") != std::string::npos, c.type->is_signed && slot != nullptr);
    }
  }
}

TEST(ParamsText, TheBytesSentDoNotDependOnTheLogLevel) {
  const CertificateSlot loaded = params_certificate();
  ASSERT_NE(loaded, nullptr);
  const std::vector<ParamsCase> cases = sent_request_cases();
  // Turned off before the first round, so the reference texts are made with no log copy being
  // prepared.
  log::set_sink(nullptr, log::Level::Off);
  std::vector<std::string> quiet;
  // Stored in the order of the cases, since the second round pairs them by index.
  for (const auto& c : cases) quiet.push_back(c.direct(loaded).params_text);
  // Must come after the first round; creating it raises the level, and both rounds would otherwise
  // run with logging on. The comparison covers the signature as well, so preparing the same record
  // twice has to give the same one.
  log::ScopedCapture capture;  // debug and trace on
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].direct(loaded).params_text, quiet[i]);
  }
}

// With the debug level on, a request with secrets carries the copy its "[method call] = " line
// shows: the masked document's text, the same keys as sent (signature included) with every
// secret's value masked.
TEST(ParamsText, MaskedLogCopyIsTheMaskedDocument) {
  const CertificateSlot loaded = params_certificate();
  ASSERT_NE(loaded, nullptr);
  // Has to exist before the requests are prepared, because the masked copy is made during
  // preparation and only with the debug level on.
  log::ScopedCapture capture;  // debug and trace on
  // Guards against a loop that skips every case: if no type listed secret keys any more, the
  // checks inside would never run and the test would pass without testing anything.
  bool checked_one = false;
  for (const auto& c : sent_request_cases()) {
    if (c.type->secret_keys.empty()) continue;
    checked_one = true;
    for (const CertificateSlot& slot : {CertificateSlot{}, loaded}) {
      SCOPED_TRACE(c.name + (slot ? ", signed" : ", unsigned"));
      const PreparedRequest direct = c.direct(slot);
      const PreparedRequest document = c.document(slot);
      // Stops the case here, since the text is dereferenced below.
      ASSERT_TRUE(direct.masked_params_text.has_value());
      EXPECT_EQ(direct.masked_params_text, document.masked_params_text);
      // Both requests are framed with the same id, "9", so any difference in the log line comes
      // from the preparation.
      EXPECT_EQ(frame_log_text(direct, "9"), frame_log_text(document, "9"));
      auto sent = util::parse_json(direct.params_text);
      auto masked = util::parse_json(*direct.masked_params_text);
      ASSERT_TRUE(sent && masked);
      for (const auto& [key, value] : sent->items()) {
        ASSERT_TRUE(masked->contains(key)) << key;
        // Values that are not secret must equal those sent. This covers "_sign": the signature
        // shown is the one made over the real values, not one made over the masked copy.
        EXPECT_EQ((*masked)[key], is_secret_key(key) ? util::Json(util::kMask) : value) << key;
      }
      // The loop finds every sent key in the masked copy; equal sizes then rule out extra keys
      // there.
      EXPECT_EQ(masked->size(), sent->size());
    }
  }
  EXPECT_TRUE(checked_one);  // the logins
}

TEST(ParamsText, LaterMembersReplaceEarlierOnesPastTheInlineStorage) {
  // More members than the storage the owner gives: the list moves to the heap and keeps its order
  // and its last-wins rule.
  std::array<util::MemberSlot, 2> storage{};
  // Works on storage owned by the test. It has two slots, so the third put already has to move the
  // list to the heap, with "d" and "b" in it.
  util::MemberList list(storage);
  // The list is given the address of each value, so the vector is filled completely first and not
  // changed afterwards; growth would move the strings.
  const std::vector<std::string> values = {"1", "2", "3", "4", "5"};
  const char* keys[] = {"d", "b", "e", "a", "b"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Passes the key, the address of the value and the function that appends a value of that type,
    // so the list itself needs no knowledge of the type.
    list.put({keys[i], &values[i], &util::append_member<std::string>});
  }
  // The second "b" arrives after the move to the heap and replaces "2" with "5". Five puts
  // therefore leave four members, sorted by key and not by arrival: a from the fourth put, b from
  // the fifth, d from the first and e from the third.
  EXPECT_EQ(list.json_text(), R"({"a":"4","b":"5","d":"1","e":"3"})");
  EXPECT_EQ(list.keys_joined(), "a,b,d,e");
  // The values follow the sorted keys, joined by commas and without JSON quotes. Order and
  // replacement must match the JSON text, or the signature would cover something other than what
  // is sent.
  EXPECT_EQ(list.signed_values(), "4,5,1,3");
}

}  // namespace
}  // namespace kavro::methods
