#pragma once
// What stock and futures/options order records share: the wire values that some of their shown
// values are worked out from (OrderSources, read as input fields of the record's table),
// finish(), which works those values out once the record is read, and the readers of one record,
// of a list of them and of the replies that carry them.
//
// An order record R (OrderResult, FutOptOrderResult) has the members `sources`, `market_type`,
// `is_pre_order`, `status`, `last_time`, `error_message` and `details`; its namespace gives
//   market_type_of(const R&)        the market type, from the sources and the record's values
//   finish_detail(Detail&)          a change record's own finishing (fill_prices below)
//
// Pure apart from the market-type rule's info lines; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/record.h"
#include "util/record_text_reader.h"
#include "vocabulary/error.h"

namespace kavro::models {

// What the price stabilisation of the exchange shows when it cancelled the rest of an order
// ("ttck" exactly "9090"); only futures/options records read "ttck".
inline constexpr std::string_view kPriceStabilisationCode = "9090";
inline constexpr std::string_view kPriceStabilisationText = "交易所穩定價格機制啟動，剩餘口數已取消";

struct OrderSources {
  std::int32_t domn = 0;
  std::optional<std::int32_t> lino;
  std::optional<std::int32_t> sess;
  std::optional<std::int32_t> txst;
  std::optional<std::int32_t> ttst;
  std::optional<std::string> tttm;
  std::optional<std::string> txtm;
  std::optional<std::string> ttec;
  std::optional<std::string> txec;
  std::optional<std::string> ttck;
  bool operator==(const OrderSources&) const = default;
};

// The status as shown: a positive code ending in 4 is reported as 4; without `ttst`, `txst`.
std::optional<std::int32_t> shown_status(std::optional<std::int32_t> ttst, std::optional<std::int32_t> txst);

// The price stabilisation text for its code, nothing for any other.
std::optional<std::string> price_stabilisation_text(const std::optional<std::string>& ttck);

// A field reader: a nullable text of which only the price stabilisation code shows, as its text.
std::expected<std::optional<std::string>, util::JsonError> price_stabilisation_reading(
    const util::Json& value);

// A change record of kind 50 (a fill) sends amounts where the others send prices: its prices become
// the amounts per unit (none for a count of 0; the amount itself without a count) and its
// after-amount the filled money. Other kinds are left as read.
void fill_prices(std::optional<std::int32_t> function_type, std::optional<std::int64_t> before_count,
                 std::optional<std::int64_t> after_count, std::optional<double>& before_price,
                 std::optional<double>& after_price, std::optional<double>& filled_money);

// Works out the shown values of a freshly read record from its sources and drops the sources, so
// that a finished record holds none and records compare by what they show.
template <typename R>
void finish(R& record) {
  OrderSources& s = record.sources;
  record.market_type = market_type_of(record);
  record.is_pre_order = s.txst == 0;
  record.status = shown_status(s.ttst, s.txst);
  if (s.tttm) {
    record.last_time = std::move(*s.tttm);
  } else if (s.txtm) {
    record.last_time = std::move(*s.txtm);
  }
  if (auto stabilised = price_stabilisation_text(s.ttck)) {
    record.error_message = std::move(stabilised);
  } else {
    record.error_message = s.txec ? std::move(s.txec) : std::move(s.ttec);
  }
  if (record.details) {
    for (auto& detail : *record.details) finish_detail(detail);
  }
  s = OrderSources{};
}

// One order record, read through R's table and finished. The failure is the JSON reader's; no
// partial record.
template <typename R>
std::expected<R, util::JsonError> read_order_record(const util::Json& value) {
  auto record = util::read_record<R>(value);
  if (!record) return std::unexpected(std::move(record.error()));
  finish(*record);
  return std::move(*record);
}

// A list of order records in order; the first record that fails fails the list, and a value that
// is not a list fails.
template <typename R>
std::expected<std::vector<R>, util::JsonError> read_order_records(const util::Json& value) {
  if (!value.is_array()) return std::unexpected(util::JsonError::invalid_type(value, "a sequence"));
  std::vector<R> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto record = read_order_record<R>(element);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

// The member of an object found by its key, or nothing (also when the value is no object).
const util::Json* json_member(const util::Json& value, std::string_view key);

// The record list of a batch reply, of the batch list and detail queries and of the order queries
// ("/XBFTXORDS/XBFTXORDS"), or nothing. Any kind of value may be there.
const util::Json* batch_reply_records(const util::Json& reply);

// The order record of a single-command reply ("/XBFTXORD"). Nothing there: EmptyTargetResponseError
// ("查無資料"); a record that cannot be read: ResponseParseError with the reader's message.
template <typename R>
std::expected<R, GeneralError> order_record_from_reply(const util::Json& reply) {
  const util::Json* record = json_member(reply, "XBFTXORD");
  if (record == nullptr)
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  auto result = read_order_record<R>(*record);
  if (!result) return std::unexpected(GeneralError(KavroError::response_parse_error(result.error().message)));
  return std::move(*result);
}

// order_record_from_reply from the text of the reply's "XBFTXORD" member (nothing: none there),
// read without a document.
template <typename R>
std::expected<R, GeneralError> order_record_from_text(std::optional<std::string_view> record) {
  if (!record) return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  auto result = util::read_record_direct<R>(*record);
  if (!result) return std::unexpected(GeneralError(KavroError::response_parse_error(result.error().message)));
  finish(*result);
  return std::move(*result);
}

// The order records of a batch-command reply ("/XBFTXORDS/XBFTXORDS") in reply order, as above.
template <typename R>
std::expected<std::vector<R>, GeneralError> order_records_from_batch_reply(const util::Json& reply) {
  const util::Json* list = batch_reply_records(reply);
  if (list == nullptr)
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  auto results = read_order_records<R>(*list);
  if (!results)
    return std::unexpected(GeneralError(KavroError::response_parse_error(results.error().message)));
  return std::move(*results);
}

}  // namespace kavro::models
