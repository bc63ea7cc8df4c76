// Every golden message (testing/messages) read through its record's reader and compared, attribute
// by attribute, with what the file says Python shows. The replies use a distinct value for every
// key, so a field read from the wrong wire key, or two fields whose keys are swapped, fails here
// (and in the Python suite, which reads the same files).
//
// A new message is a new file; a new reader is one row of kReaders.

#include <gtest/gtest.h>

#include <golden.h>

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

#include "kavro/models/auth/login_reply.h"
#include "kavro/models/auth/sdk_token.h"
#include "kavro/models/contract/condition_detail.h"
#include "kavro/models/contract/response.h"
#include "kavro/models/futopt/close_record.h"
#include "kavro/models/futopt/equity.h"
#include "kavro/models/futopt/estimate_margin.h"
#include "kavro/models/futopt/filled_data.h"
#include "kavro/models/futopt/futopt_info.h"
#include "kavro/models/futopt/hybrid_position.h"
#include "kavro/models/futopt/order_result.h"
#include "kavro/models/futopt/position.h"
#include "kavro/models/recover.h"
#include "kavro/models/stock/bank_remain.h"
#include "kavro/models/stock/batch.h"
#include "kavro/models/stock/filled.h"
#include "kavro/models/stock/inventory.h"
#include "kavro/models/stock/maintenance.h"
#include "kavro/models/stock/margin_loan_quota.h"
#include "kavro/models/stock/order_result.h"
#include "kavro/models/stock/realized.h"
#include "kavro/models/stock/settlement.h"
#include "kavro/models/stock/stock_quote.h"
#include "kavro/models/stock/unrealized.h"
#include "kavro/models/stock/xbf_records.h"
#include "kavro/push_records.h"

namespace kavro {
namespace {

using Json = nlohmann::json;
using testing::python_view;
using Attributes = std::expected<Json, std::string>;

// Lets `view_of` and the hand-written readers report failures of different error types as one
// string. A type that offers `debug()` is shown through it, even if it also has `message`; one
// with neither does not compile.
template <typename E>
std::string error_text(const E& error) {
  // Decided at compile time, and the branch not taken is discarded, so an error type needs only
  // one of the two members.
  if constexpr (requires { error.debug(); }) {
    return error.debug();
  } else {
    return error.message;
  }
}

// The Python view of what a reader gives, or its error as text.
template <typename R>
Attributes view_of(const R& result) {
  // `R` is left open because the readers return different record types; it needs only a truth
  // test, `error()` and `*`.
  if (!result) return std::unexpected(error_text(result.error()));
  return python_view(*result);
}

// The reader is a template argument, not a parameter, so each instantiation is a plain function of
// type `Attributes(const Json&)`. That is what lets readers with unrelated result types share one
// table.
template <auto Read>
Attributes read_with(const Json& reply) {
  return view_of(Read(reply));
}

// Pushed reports: the record the callback is handed.
template <auto Read>
Attributes read_push(const Json& body) {
  // Does not go through `view_of`, which would show the whole result of the push reader; what is
  // compared is its `record` member alone.
  auto pushed = Read(body);
  if (!pushed) return std::unexpected(error_text(pushed.error()));
  return python_view(pushed->record);
}

// The certificate login's account list, from the second login step's reply.
Attributes login_accounts(const Json& body) {
  // Two readers in a row, either of which may fail: an error of the first returns here, one of the
  // second comes back through `view_of`.
  auto reply = models::auth::read_account_response(body);
  if (!reply) return std::unexpected(error_text(reply.error()));
  return view_of(models::auth::accounts_from_reply(*reply));
}

// The maintenance reply of the account "9809876" at branch "6460".
Attributes maintenance(const Json& reply) {
  // The records sit under `xpxfiast`, so the wrapper is read first and that member is handed on.
  // Account and branch are fixed here, not taken from the message, so every message naming this
  // reader is read with this same pair.
  auto wrapper = util::read_record<models::stock::MaintenanceNewResponse>(reply);
  if (!wrapper) return std::unexpected(error_text(wrapper.error()));
  return view_of(models::stock::read_maintenance_data(wrapper->xpxfiast, "9809876", "6460"));
}

// The futures/options product lists of each list number ("1", "2", "31", "32") of one file.
Attributes product_lists(const Json& replies) {
  // Starts as an object because a default `Json` is null: with no lists to read the result must be
  // `{}`, which does not compare equal to null.
  Json out = Json::object();
  // Each list keeps its number as key: a reply of {"1": a, "31": b} gives {"1": view of a, "31":
  // view of b}.
  for (const auto& [lino, reply] : replies.items()) {
    auto list = view_of(models::futopt::future_option_mapping_from_reply(reply));
    // One list that fails fails the whole message, and the lists read before it are dropped.
    if (!list) return list;
    out[lino] = std::move(*list);
  }
  return out;
}

// This reader takes text, not parsed JSON, so the body is written out again and its own parsing is
// run as well.
Attributes sdk_token(const Json& body) {
  return view_of(util::parse_and_read_record<models::auth::SdkTokenResponse>(body.dump()));
}

// One row of the table. `read` is a bare function pointer, so a reader of any other signature
// needs an adapter such as `read_with` or `maintenance`. `name` must equal the "reader" text of
// the message files exactly.
struct Reader {
  std::string_view name;
  Attributes (*read)(const Json&);
};

// Every reader of a gateway reply or pushed report, by the name message files give.
constexpr Reader kReaders[] = {
    {"auth::accounts_from_reply", &login_accounts},
    {"auth::sdk_token", &sdk_token},
    {"recovers_from_reply", &read_with<&models::recovers_from_reply>},
    {"contract::submission_result", &read_with<&models::contract::submission_result>},
    {"contract::detail_query_result", &read_with<&models::contract::detail_query_result>},
    {"contract::cancel_result", &read_with<&models::contract::cancel_result>},
    {"stock::order_result_from_reply", &read_with<&models::stock::order_result_from_reply>},
    {"stock::order_results_from_batch_reply", &read_with<&models::stock::order_results_from_batch_reply>},
    {"stock::filled_data_from_reply", &read_with<&models::stock::filled_data_from_reply>},
    {"stock::batch_results_from_reply", &read_with<&models::stock::batch_results_from_reply>},
    {"stock::batch_orders_from_reply", &read_with<&models::stock::batch_orders_from_reply>},
    {"stock::inventories_from_reply", &read_with<&models::stock::inventories_from_reply>},
    {"stock::read_bank_remain", &read_with<&models::stock::read_bank_remain>},
    {"stock::unrealized_from_reply", &read_with<&models::stock::unrealized_from_reply>},
    {"stock::realized_from_reply", &read_with<&models::stock::realized_from_reply>},
    {"stock::settlement_from_reply", &read_with<&models::stock::settlement_from_reply>},
    {"stock::read_maintenance_data", &maintenance},
    {"stock::read_margin_short_quota", &read_with<&models::stock::read_margin_short_quota>},
    {"stock::read_day_trade_stock_info", &read_with<&models::stock::read_day_trade_stock_info>},
    {"stock::read_symbol_quote", &read_with<&models::stock::read_symbol_quote>},
    {"stock::read_symbol_snapshot", &read_with<&models::stock::read_symbol_snapshot>},
    {"stock::reserve_cash_record_from_reply", &read_with<&models::stock::reserve_cash_record_from_reply>},
    {"stock::reserve_stock_record_from_reply", &read_with<&models::stock::reserve_stock_record_from_reply>},
    {"stock::transfer_record_from_reply", &read_with<&models::stock::transfer_record_from_reply>},
    {"stock::reserve_cash_summary_from_reply", &read_with<&models::stock::reserve_cash_summary_from_reply>},
    {"stock::reserve_stock_items_from_reply", &read_with<&models::stock::reserve_stock_items_from_reply>},
    {"stock::transfer_records_from_reply", &read_with<&models::stock::transfer_records_from_reply>},
    {"stock::transfer_inventory_items_from_reply",
     &read_with<&models::stock::transfer_inventory_items_from_reply>},
    {"futopt::futopt_order_result_from_reply", &read_with<&models::futopt::futopt_order_result_from_reply>},
    {"futopt::futopt_order_results_from_batch_reply",
     &read_with<&models::futopt::futopt_order_results_from_batch_reply>},
    {"futopt::futopt_filled_data_from_reply", &read_with<&models::futopt::futopt_filled_data_from_reply>},
    {"futopt::future_option_mapping_from_reply", &product_lists},
    {"futopt::parse_estimate_margin", &read_with<&models::futopt::parse_estimate_margin>},
    {"futopt::equities_from_reply", &read_with<&models::futopt::equities_from_reply>},
    {"futopt::close_records_from_reply", &read_with<&models::futopt::close_records_from_reply>},
    {"futopt::hybrid_positions_from_reply", &read_with<&models::futopt::hybrid_positions_from_reply>},
    {"futopt::single_positions_from_reply", &read_with<&models::futopt::single_positions_from_reply>},
    {"push::stock_order", &read_push<&read_stock_order_push>},
    {"push::futopt_order", &read_push<&read_futopt_order_push>},
    {"push::stock_fill", &read_push<&read_stock_fill_push>},
    {"push::futopt_fill", &read_push<&read_futopt_fill_push>},
};

// The first row with the name wins, so a second row of the same name would never be reached. The
// pointer refers to the static table, not to `name`, and so stays valid after a temporary string
// passed in is gone; an unknown name gives null.
const Reader* find_reader(std::string_view name) {
  auto it =
      std::find_if(std::begin(kReaders), std::end(kReaders), [&](const Reader& r) { return r.name == name; });
  return it == std::end(kReaders) ? nullptr : it;
}

TEST(GoldenMessages, EachReadsAsTheAttributesItNames) {
  const auto names = testing::golden_message_names();
  // With no files found the loop would run zero times and the test would pass having compared
  // nothing.
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const Json message = testing::golden_message(name);
    // Must come before the lookups below: `message` is const, and `[]` on a const object does not
    // add a missing key but requires it to exist.
    if (!message.is_object() || !message.contains("reader") || !message.contains("reply") ||
        !message.contains("attributes")) {
      // Recorded without ending the test, here and below, so one bad file does not hide the
      // results of the others.
      ADD_FAILURE() << "a golden message holds \"reader\", \"reply\" and \"attributes\"";
      continue;
    }
    const Reader* reader = find_reader(message["reader"].get<std::string>());
    if (reader == nullptr) {
      ADD_FAILURE() << "no reader named " << message["reader"];
      continue;
    }
    auto got = reader->read(message["reply"]);
    if (!got) {
      ADD_FAILURE() << "the reader failed: " << got.error();
      continue;
    }
    // Compares the whole JSON value, so an attribute the file lacks fails just as a missing or
    // different one does. Numbers compare by value (1 equals 1.0), but the string "1" does not
    // equal 1.
    EXPECT_EQ(*got, message["attributes"]) << "read as:\n" << got->dump(2);
  }
}

// A reader without a message would let its keys drift unnoticed.
TEST(GoldenMessages, EveryReaderHasAMessage) {
  // Goes the other way from the test above: from the table to the files. Names that several
  // messages share are simply stored more than once.
  std::vector<std::string> used;
  for (const auto& name : testing::golden_message_names()) {
    const Json message = testing::golden_message(name);
    // A file without "reader" is passed over here because the test above already reports it.
    if (message.contains("reader")) used.push_back(message["reader"].get<std::string>());
  }
  for (const Reader& reader : kReaders) {
    // Does not stop at the first gap, so one run lists every reader that lacks a message.
    EXPECT_NE(std::find(used.begin(), used.end(), reader.name), used.end())
        << "no golden message for " << reader.name;
  }
}

}  // namespace
}  // namespace kavro
