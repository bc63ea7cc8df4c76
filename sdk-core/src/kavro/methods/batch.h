#pragma once
// The bodies of the batch order commands: one parameter object for a whole list of orders. The
// command's fixed keys come first, then every entry's keys with the entry's position (from 1)
// appended: "lino1", "txse12". The parameter object keeps its keys in byte order, so "lino10" goes
// out between "lino1" and "lino2"; the gateway reads the positions, not the order.
//
//   Command<BatchBody<ModifyQuantity>>{account, common, {{q1, q2}}}
//     -> {"_json":1,"_oxtp":"20","clerk":"32800","comp":"6460","domn":"1","lino1":"0","lino2":"20",
//         "sbdm":"0","sess":"0","sett":"26","ttva1":1000,"ttva2":500,"txse1":"7","txse2":"8"}
//
// An entry's values are taken from the single-order body of the same record (its field table), so
// a value travels in the same form alone or in a batch; each batch keeps only the keys it names.
// The stock bodies of the changes and the cancel also write "domn", "sbdm" and "sess" themselves,
// over whatever the common part held; the futures/options changes and cancel write today's local
// date instead, and their market type as the batch market text (futopt_batch_market_text).
//
// Only the two price bodies can refuse a list: an entry with neither a new price nor a new price
// type ("modify price must use new_price"). The operations refuse such an entry with their own
// check first and make sure the body accepts the list before they sign it (batch_body_refusal).
//
// The commands are "BatXBFTXOrd" at "ICPXBF", signed and send-only; the batch list and detail
// queries (order_query.h) use the same operation name, unsigned and send-and-wait.
//
// Pure values and functions apart from the futures/options bodies reading the clock.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/methods/frame.h"
#include "kavro/models/futopt/futopt_modify_lot.h"
#include "kavro/models/futopt/futopt_modify_price.h"
#include "kavro/models/futopt/futopt_order.h"
#include "kavro/models/futopt/order_result.h"
#include "kavro/models/stock/modify_price.h"
#include "kavro/models/stock/modify_quantity.h"
#include "kavro/models/stock/order.h"
#include "kavro/models/stock/order_result.h"
#include "util/json.h"
#include "util/record.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::methods {

// The eight batch commands, stock and futures/options alike.
inline constexpr RequestType kBatchOrderCommand{
    .operation = "BatXBFTXOrd", .interface = "ICPXBF", .is_signed = true, .changes_state = true};

// The most entries one batch command may carry.
inline constexpr std::size_t kBatchOrderLimit = 30;

// The request data of a batch command: its entries in list order. The entry type names the
// command: core Order (stock place), ModifyQuantity, ModifyPrice, OrderResult (stock cancel),
// FutOptOrderRequest (futures/options place), FutOptModifyLot, FutOptModifyPrice, FutOptOrderResult
// (futures/options cancel).
template <typename Entry>
struct BatchBody {
  std::vector<Entry> entries;
};

// More entries than one command may carry: BatchOrderLengthTooLong with the limit.
std::expected<void, GeneralError> check_batch_length(std::size_t entries);

// The reply of a batch command past its reply check, which hands a batch reply back whatever its
// status: its order records ("/XBFTXORDS/XBFTXORDS") carry the gateway's verdict on each order, so
// a reply that holds some passes. One that holds none (no list, null, an empty list or object) is
// the verdict on the whole command: a failing status is its failure (status_error: the status's
// cause text); a successful one passes, for the reader to judge.
std::expected<void, GeneralError> check_batch_command_reply(const util::Json& reply);

// "lino" + 12 -> "lino12".
std::string indexed_key(std::string_view key, std::size_t position);

// The market type of the futures/options changes and cancel: the request code, but the empty text
// for UnSupported and UnDefined.
std::string futopt_batch_market_text(FutOptMarketType market_type);

// The writers: the fixed keys, then each entry's keys, into `object` (an object).
void serialize_batch_place_body(const std::vector<models::stock::Order>& entries, util::Json& object);
void serialize_batch_modify_volume_body(const std::vector<models::stock::ModifyQuantity>& entries,
                                        util::Json& object);
std::expected<void, GeneralError> serialize_batch_modify_price_body(
    const std::vector<models::stock::ModifyPrice>& entries, util::Json& object);
void serialize_batch_cancel_body(const std::vector<models::stock::OrderResult>& entries, util::Json& object);
void serialize_futopt_batch_place_body(const std::vector<models::futopt::FutOptOrderRequest>& entries,
                                       util::Json& object);
void serialize_futopt_batch_modify_lot_body(const std::vector<models::futopt::FutOptModifyLot>& entries,
                                            util::Json& object);
std::expected<void, GeneralError> serialize_futopt_batch_modify_price_body(
    const std::vector<models::futopt::FutOptModifyPrice>& entries, util::Json& object);
void serialize_futopt_batch_cancel_body(const std::vector<models::futopt::FutOptOrderResult>& entries,
                                        util::Json& object);

// The writer of a body by its entry type.
template <typename Entry>
std::expected<void, GeneralError> serialize_batch_body(const std::vector<Entry>& entries,
                                                       util::Json& object) {
  if constexpr (std::same_as<Entry, models::stock::ModifyPrice>) {
    return serialize_batch_modify_price_body(entries, object);
  } else if constexpr (std::same_as<Entry, models::futopt::FutOptModifyPrice>) {
    return serialize_futopt_batch_modify_price_body(entries, object);
  } else {
    if constexpr (std::same_as<Entry, models::stock::Order>) {
      serialize_batch_place_body(entries, object);
    } else if constexpr (std::same_as<Entry, models::stock::ModifyQuantity>) {
      serialize_batch_modify_volume_body(entries, object);
    } else if constexpr (std::same_as<Entry, models::stock::OrderResult>) {
      serialize_batch_cancel_body(entries, object);
    } else if constexpr (std::same_as<Entry, models::futopt::FutOptOrderRequest>) {
      serialize_futopt_batch_place_body(entries, object);
    } else if constexpr (std::same_as<Entry, models::futopt::FutOptModifyLot>) {
      serialize_futopt_batch_modify_lot_body(entries, object);
    } else {
      static_assert(std::same_as<Entry, models::futopt::FutOptOrderResult>, "no batch body for this entry");
      serialize_futopt_batch_cancel_body(entries, object);
    }
    return {};
  }
}

// The refusal the body's writer would give the list, or nothing.
template <typename Entry>
std::expected<void, GeneralError> batch_body_refusal(const BatchBody<Entry>& body) {
  util::Json scratch = util::Json::object();
  return serialize_batch_body(body.entries, scratch);
}

namespace batch_detail {
// The field writer of a body: the object the writer made (a refused list writes nothing, which the
// operations never send).
template <typename Entry>
std::optional<util::Json> write_entries(const std::vector<Entry>& entries) {
  util::Json object = util::Json::object();
  if (!serialize_batch_body(entries, object)) return std::nullopt;
  return object;
}
}  // namespace batch_detail

}  // namespace kavro::methods

namespace kavro::util {

template <typename Entry>
inline constexpr auto kRecord<methods::BatchBody<Entry>> = RecordInfo{"BatchBody"};
template <typename Entry>
inline constexpr auto kFields<methods::BatchBody<Entry>> = FieldList{
    field("", "entries", &methods::BatchBody<Entry>::entries)
        .flattened()
        .write_with(&methods::batch_detail::write_entries<Entry>),
};

}  // namespace kavro::util
