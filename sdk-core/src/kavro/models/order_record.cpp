/*
 * Works out single shown values of an order record and finds records inside a reply. Missing input
 * mostly travels through as an empty optional or a null pointer, which callers must test.
 */
#include "kavro/models/order_record.h"

#include "util/record.h"

namespace kavro::models {

std::optional<std::int32_t> shown_status(std::optional<std::int32_t> ttst, std::optional<std::int32_t> txst) {
  // 24 shows as 4, while 20, 0 and negative codes stay as they are; even a `ttst` of 0 hides
  // `txst`.
  if (ttst) return *ttst > 0 && *ttst % 10 == 4 ? 4 : *ttst;
  return txst;
}

std::optional<std::string> price_stabilisation_text(const std::optional<std::string>& ttck) {
  if (ttck && *ttck == kPriceStabilisationCode) return std::string(kPriceStabilisationText);
  return std::nullopt;
}

std::expected<std::optional<std::string>, util::JsonError> price_stabilisation_reading(
    const util::Json& value) {
  auto code = util::read_value<std::optional<std::string>>(value);
  if (!code) return std::unexpected(std::move(code.error()));
  return price_stabilisation_text(*code);
}

const util::Json* json_member(const util::Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  // The pointer refers into `value`, so it is valid only while that document lives unchanged.
  return it == value.end() ? nullptr : &*it;
}

const util::Json* batch_reply_records(const util::Json& reply) {
  const util::Json* outer = json_member(reply, "XBFTXORDS");
  return outer == nullptr ? nullptr : json_member(*outer, "XBFTXORDS");
}

namespace {

constexpr std::int32_t kFillRecord = 50;

std::optional<double> per_unit(std::optional<double> amount, std::optional<std::int64_t> count) {
  // An empty count does not equal 0, so it passes this test and divides by 1; 300 over a count of
  // 3 gives 100.
  if (!amount || count == 0) return std::nullopt;
  return *amount / static_cast<double>(count.value_or(1));
}

}  // namespace

void fill_prices(std::optional<std::int32_t> function_type, std::optional<std::int64_t> before_count,
                 std::optional<std::int64_t> after_count, std::optional<double>& before_price,
                 std::optional<double>& after_price, std::optional<double>& filled_money) {
  if (function_type != kFillRecord) return;
  // Must come before after_price is overwritten below, or the total amount would be lost.
  filled_money = after_price;
  before_price = per_unit(before_price, before_count);
  after_price = per_unit(after_price, after_count);
}

}  // namespace kavro::models
