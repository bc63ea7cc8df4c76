/*
 * Writes lists of orders into one flat JSON object for the batch commands, and checks a batch's
 * length and its reply. A writer first sets the keys shared by the whole command, then goes
 * through the entries, mostly by writing an entry's single-order record and copying selected keys
 * under numbered names. The key lists below decide what survives that copy, so a new record field
 * stays out of a batch until its key is listed. The two price writers can stop midway with an
 * error, leaving the object partly filled.
 */
#include "kavro/methods/batch.h"

#include <span>
#include <utility>

#include "kavro/models/order_record.h"
#include "kavro/models/stock/cancel_order.h"
#include "kavro/reply_status.h"
#include "util/dates.h"
#include "vocabulary/enum_table.h"

namespace kavro::methods {

namespace {

using models::futopt::FutOptModifyLot;
using models::futopt::FutOptModifyPrice;
using models::futopt::FutOptOrderRequest;
using models::futopt::FutOptOrderResult;
using models::stock::ModifyPrice;
using models::stock::ModifyQuantity;
using models::stock::Order;
using models::stock::OrderResult;

// The keys each batch keeps of its entry's single-order body, in the order it writes them.
constexpr std::string_view kPlaceKeys[] = {"lino", "sess", "losh", "symb", "txpt",
                                           "txpr", "txsh", "txcn", "txtr", "clor"};
// No "sess" here: write_stock_change_fixed sets one unnumbered session for the whole command.
constexpr std::string_view kModifyVolumeKeys[] = {"txse", "ttva", "lino"};
// Kept apart from kModifyPriceKeys because the stock price writer copies the market before its
// price check.
constexpr std::string_view kMarketKey[] = {"lino"};
// Shared by the stock and the futures/options price bodies, so a key added here shows up in both.
constexpr std::string_view kModifyPriceKeys[] = {"txse", "ttra", "ttpt"};
constexpr std::string_view kCancelKeys[] = {"txse", "lino"};
constexpr std::string_view kFutOptPlaceKeys[] = {"lino", "losh", "symb", "mark", "exdt", "txpt",
                                                 "txpr", "txsh", "txcn", "txtr", "capu", "stpr",
                                                 "sesy", "seed", "sels", "secp", "sesp", "clor"};
// "lino" is left out on purpose: the writer sets it from futopt_batch_market_text, and copying the
// record's own value would replace that text.
constexpr std::string_view kFutOptModifyLotKeys[] = {"txse", "ttva"};

// The batch placement's operation text; no member of Oxtp.
constexpr std::string_view kBatchPlaceOxtp = "10";
constexpr std::string_view kStockDomain = "1";
constexpr std::string_view kStockSubDomain = "0";
constexpr std::string_view kStockSession = "0";
constexpr std::string_view kNoNewPrice = "modify price must use new_price";

// The keys of `single` (an entry's single-order body) named by `keys`, indexed; a key the body
// left out stays out.
void copy_indexed(const util::Json& single, std::span<const std::string_view> keys, std::size_t position,
                  util::Json& object) {
  for (std::string_view key : keys) {
    // Looking the key up with find keeps an absent key from turning into a null in the batch.
    auto it = single.find(key);
    if (it != single.end()) object[indexed_key(key, position)] = *it;
  }
}

void write_fixed(util::Json& object, std::string_view oxtp) {
  object["_oxtp"] = std::string(oxtp);
}

void write_stock_change_fixed(util::Json& object, Oxtp oxtp) {
  write_fixed(object, request_code(oxtp));
  object["domn"] = std::string(kStockDomain);
  object["sbdm"] = std::string(kStockSubDomain);
  object["sess"] = std::string(kStockSession);
}

// Reads the clock on each call, so a body written twice around midnight can carry two different
// dates.
void write_futopt_change_fixed(util::Json& object, Oxtp oxtp) {
  write_fixed(object, request_code(oxtp));
  object["date"] = util::format_date(util::local_today(), util::DateForm::Compact);
}

GeneralError no_new_price() {
  return GeneralError(KavroError::other_error(std::string(kNoNewPrice)));
}

}  // namespace

// The limit itself is allowed: 30 entries pass and 31 are refused. An empty list passes too.
std::expected<void, GeneralError> check_batch_length(std::size_t entries) {
  if (entries <= kBatchOrderLimit) return {};
  return std::unexpected(
      GeneralError(OrderCheckError(OrderCheckError::BatchOrderLengthTooLong{kBatchOrderLimit})));
}

std::expected<void, GeneralError> check_batch_command_reply(const util::Json& reply) {
  const util::Json* records = models::batch_reply_records(reply);
  // The null pointer test must come first, since the later tests dereference it. A value that is
  // neither null, array nor object counts as records present.
  const bool none = records == nullptr || records->is_null() ||
                    ((records->is_array() || records->is_object()) && records->empty());
  if (!none) return {};
  if (auto error = status_error(reply)) return std::unexpected(std::move(*error));
  return {};
}

// The position is appended in plain decimal without padding or separator, and the writers pass
// index + 1, so the first entry's "txse" becomes "txse1".
std::string indexed_key(std::string_view key, std::size_t position) {
  return std::string(key) + std::to_string(position);
}

std::string futopt_batch_market_text(FutOptMarketType market_type) {
  if (market_type == FutOptMarketType::UnSupported || market_type == FutOptMarketType::UnDefined) return {};
  return std::string(request_code(market_type));
}

void serialize_batch_place_body(const std::vector<Order>& entries, util::Json& object) {
  write_fixed(object, kBatchPlaceOxtp);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t position = i + 1;
    // With sess unset, the line after this copy writes the default, so the second entry still gets
    // "sess2" as "0".
    copy_indexed(util::write_record(entries[i]), kPlaceKeys, position, object);
    // Unlike the single placement, every entry names its session; "0" unless the market set one.
    if (!entries[i].sess) object[indexed_key("sess", position)] = std::string(kStockSession);
  }
}

void serialize_batch_modify_volume_body(const std::vector<ModifyQuantity>& entries, util::Json& object) {
  write_stock_change_fixed(object, Oxtp::ModifyQuantity);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    copy_indexed(util::write_record(entries[i]), kModifyVolumeKeys, i + 1, object);
  }
}

// After an error the object still holds the fixed keys, the entries before the refused one and
// that entry's market, so a caller must drop it. If entry 2 of 3 has no price, "txse1" is there
// but "txse2" is not.
std::expected<void, GeneralError> serialize_batch_modify_price_body(const std::vector<ModifyPrice>& entries,
                                                                    util::Json& object) {
  write_stock_change_fixed(object, Oxtp::ModifyPrice);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t position = i + 1;
    // Written once and used for both copies, on either side of the price check.
    const util::Json single = util::write_record(entries[i]);
    copy_indexed(single, kMarketKey, position, object);
    // Either field is enough; an entry is refused only when both are unset.
    if (!entries[i].new_price && !entries[i].new_price_type) return std::unexpected(no_new_price());
    copy_indexed(single, kModifyPriceKeys, position, object);
  }
  return {};
}

void serialize_batch_cancel_body(const std::vector<OrderResult>& entries, util::Json& object) {
  write_stock_change_fixed(object, Oxtp::CancelOrder);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The single cancel body of the order, without the checks of its builder: a batch cancel names
    // each order by its sequence number and market alone.
    models::stock::CancelOrderRequest cancel;
    // The sequence number fills the cancel record's txse, so the first order's goes out as
    // "txse1".
    cancel.txse = entries[i].seq_no;
    cancel.market_type = entries[i].market_type;
    copy_indexed(util::write_record(cancel), kCancelKeys, i + 1, object);
  }
}

// Unlike the stock placement, no default is filled in here: a key the record leaves out is missing
// for that entry.
void serialize_futopt_batch_place_body(const std::vector<FutOptOrderRequest>& entries, util::Json& object) {
  write_fixed(object, kBatchPlaceOxtp);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    copy_indexed(util::write_record(entries[i]), kFutOptPlaceKeys, i + 1, object);
  }
}

void serialize_futopt_batch_modify_lot_body(const std::vector<FutOptModifyLot>& entries, util::Json& object) {
  write_futopt_change_fixed(object, Oxtp::ModifyQuantity);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t position = i + 1;
    // Set from the field rather than copied, so UnSupported and UnDefined still send the key, with
    // an empty text.
    object[indexed_key("lino", position)] = futopt_batch_market_text(entries[i].market_type);
    copy_indexed(util::write_record(entries[i]), kFutOptModifyLotKeys, position, object);
  }
}

// Refuses on the same condition as the stock price body and likewise leaves a partly filled
// object, here with the refused entry's "lino" already in it.
std::expected<void, GeneralError> serialize_futopt_batch_modify_price_body(
    const std::vector<FutOptModifyPrice>& entries, util::Json& object) {
  write_futopt_change_fixed(object, Oxtp::ModifyPrice);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t position = i + 1;
    object[indexed_key("lino", position)] = futopt_batch_market_text(entries[i].market_type);
    if (!entries[i].new_price && !entries[i].new_price_type) return std::unexpected(no_new_price());
    // kModifyPriceKeys holds no "lino", so this copy cannot replace the market text set above.
    copy_indexed(util::write_record(entries[i]), kModifyPriceKeys, position, object);
  }
  return {};
}

// Builds no single-order record: both keys of an entry come straight from its fields, so each
// order always adds exactly one "lino" and one "comm".
void serialize_futopt_batch_cancel_body(const std::vector<FutOptOrderResult>& entries, util::Json& object) {
  write_futopt_change_fixed(object, Oxtp::CancelOrder);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t position = i + 1;
    object[indexed_key("lino", position)] = futopt_batch_market_text(entries[i].market_type);
    // Named by its order number alone; an order without one is sent as null.
    const auto& order_no = entries[i].order_no;
    object[indexed_key("comm", position)] = order_no ? util::Json(*order_no) : util::Json(nullptr);
  }
}

}  // namespace kavro::methods
