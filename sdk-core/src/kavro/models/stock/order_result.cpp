/*
 * Supplies the rules for the order record's derived values and the entry points that read records
 * from JSON, a reply or text. The reading itself is done by shared templates instantiated for
 * OrderResult; the market type and the detail prices are worked out by functions defined here. The
 * plain readers fail with a JsonError, while those that take a reply or a record's text fail with
 * a GeneralError.
 */
#include "kavro/models/stock/order_result.h"

#include <cmath>
#include <limits>
#include <utility>

#include "logging/log.h"

namespace kavro::util::order_result_detail {

// A value read as absent stays absent and does not become 0. Otherwise 2.5 gives 3 and -2.5 gives
// -3.
std::expected<std::optional<std::int64_t>, JsonError> rounded_money(const Json& value) {
  auto number = ::kavro::models::optional_number_to_f64(value);
  if (!number) return std::unexpected(std::move(number.error()));
  if (!*number) return std::optional<std::int64_t>();
  // Halves away from zero; beyond the 64-bit range the nearest limit.
  const double rounded = std::round(**number);
  // 2^63 is exact as a double, but the largest int64, 2^63 - 1, is not. Hence the upper test is >=
  // and the lower is <: -2^63 itself fits. Casting a number outside the range would be undefined
  // behaviour, so both tests must come before the cast.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (rounded >= kTwoTo63) return std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max());
  if (rounded < -kTwoTo63) return std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min());
  return std::optional<std::int64_t>(static_cast<std::int64_t>(rounded));
}

}  // namespace kavro::util::order_result_detail

namespace kavro::models::stock {

namespace {

bool is_unsupported_lino(std::int32_t lino) {
  switch (lino) {
    case 10:
    case 40:
    case 50:
    case 60:
    case 70:
    case 80:
      return true;
    default:
      return false;
  }
}

}  // namespace

MarketType market_type_of(std::int32_t domn, std::optional<std::int32_t> lino,
                          std::optional<std::int32_t> sess, const std::optional<std::string>& mark) {
  // Missing codes count as 0 while the rules run and in the log lines; the last override below
  // still sees that they were missing.
  const std::int32_t l = lino.value_or(0);
  const std::int32_t s = sess.value_or(0);
  enum class Line { None, Unsupported, Undefined };
  Line line = Line::None;
  MarketType market = MarketType::UnDefined;
  // These sessions are tested first, so they are unsupported whatever domn and lino say.
  if (s == 50 || s == 60 || s == 61 || s == 62) {
    market = MarketType::UnSupported;
    line = Line::Unsupported;
  } else if (domn == 1 && s == 0 && (l == 0 || l == 20 || l == 30)) {
    // With domn 1 and lino 20, sess 0 gives IntradayOdd here and sess 1 gives Odd in the next
    // branch; lino 30 with sess 1 matches neither and ends up undefined.
    market = l == 0 ? MarketType::Common : l == 20 ? MarketType::IntradayOdd : MarketType::Fixing;
  } else if (domn == 1 && s == 1 && l == 20) {
    market = MarketType::Odd;
  } else if (domn == 1) {
    const bool unsupported = is_unsupported_lino(l);
    market = unsupported ? MarketType::UnSupported : MarketType::UnDefined;
    line = unsupported ? Line::Unsupported : Line::Undefined;
  } else {
    const bool unsupported = domn == 2 && (l == 11 || l == 12);
    market = unsupported ? MarketType::UnSupported : MarketType::UnDefined;
    line = unsupported ? Line::Unsupported : Line::Undefined;
  }
  if (line == Line::Unsupported) {
    KLOG_INFO(kStockOrderResultTarget, "unsupported MarketType. domn={}, lino={}, sess={}", domn, l, s);
  } else if (line == Line::Undefined) {
    KLOG_INFO(kStockOrderResultTarget, "undefined MarketType. domn={}, lino={}, sess={}", domn, l, s);
  }
  // Overrides the result after logging, so an unsupported or undefined line can be written for a
  // record that ends up as Emg or EmgOdd.
  if (mark && *mark == "TAIEMG") market = l == 20 ? MarketType::EmgOdd : MarketType::Emg;
  // Comes last so that it beats even the TAIEMG mark: without both lino and sess the type is
  // UnSupported.
  if (!lino || !sess) market = MarketType::UnSupported;
  return market;
}

MarketType market_type_of(const OrderResult& record) {
  // Needs the sources still filled, so it has to run before they are emptied.
  return market_type_of(record.sources.domn, record.sources.lino, record.sources.sess, record.market);
}

void finish_detail(OrderDetail& detail) {
  fill_prices(detail.function_type, detail.before_qty, detail.after_qty, detail.before_price,
              detail.after_price, detail.filled_money);
}

std::expected<OrderResult, util::JsonError> deserialize_order_result(const util::Json& value) {
  return read_order_record<OrderResult>(value);
}

std::expected<std::vector<OrderResult>, util::JsonError> deserialize_order_results(const util::Json& value) {
  return read_order_records<OrderResult>(value);
}

std::expected<OrderResult, GeneralError> order_result_from_reply(util::Json reply) {
  // The returned value is built before locals are destroyed, so this guard ends only after the
  // record has been read from reply.
  const util::ReleaseAtEnd release(reply);
  return order_record_from_reply<OrderResult>(reply);
}

std::expected<OrderResult, GeneralError> order_result_from_record_text(
    std::optional<std::string_view> record) {
  return order_record_from_text<OrderResult>(record);
}

std::expected<std::vector<OrderResult>, GeneralError> order_results_from_batch_reply(util::Json reply) {
  const util::ReleaseAtEnd release(reply);
  return order_records_from_batch_reply<OrderResult>(reply);
}

}  // namespace kavro::models::stock
