/*
 * Classifies the market of a futures/options order and gives the shared order-record templates
 * their entry points for this record type. Replies, record texts and already parsed values each
 * have their own entry, and all yield FutOptOrderResult. market_type_of and finish_detail supply
 * the parts of finishing that are specific to these records.
 */
#include "kavro/models/futopt/order_result.h"

#include <utility>

#include "logging/log.h"

namespace kavro::models::futopt {

FutOptMarketType futopt_market_type_of(std::int32_t domn, std::optional<std::int32_t> lino,
                                       std::optional<std::int32_t> sess) {
  // A missing value counts as 0, which matches no case below, and the log lines show it as 0 too.
  const std::int32_t l = lino.value_or(0);
  const std::int32_t s = sess.value_or(0);
  FutOptMarketType market = FutOptMarketType::UnDefined;
  // The session outranks the other two values: domn=2, lino=1, sess=50 is UnSupported, not Future.
  if (s == 50 || s == 60 || s == 61 || s == 62) {
    market = FutOptMarketType::UnSupported;
  } else if (domn == 2) {
    // The four known markets return at once, so the log lines below are reached only for
    // unsupported or undefined combinations.
    switch (l) {
      case 1:
        return FutOptMarketType::Future;
      case 2:
        return FutOptMarketType::Option;
      case 31:
        return FutOptMarketType::FutureNight;
      case 32:
        return FutOptMarketType::OptionNight;
      case 11:
      case 12:
        market = FutOptMarketType::UnSupported;
        break;
      default:
        break;
    }
  }
  if (market == FutOptMarketType::UnSupported) {
    KLOG_INFO(kFutOptOrderResultTarget, "unsupported MarketType. domn={}, lino={}, sess={}", domn, l, s);
  } else {
    KLOG_INFO(kFutOptOrderResultTarget, "undefined FutOptMarketType. domn={}, lino={}, sess={}", domn, l, s);
  }
  return market;
}

FutOptMarketType market_type_of(const FutOptOrderResult& record) {
  return futopt_market_type_of(record.sources.domn, record.sources.lino, record.sources.sess);
}

void finish_detail(FutOptOrderDetail& detail) {
  fill_prices(detail.function_type, detail.before_lot, detail.after_lot, detail.before_price,
              detail.after_price, detail.filled_money);
}

std::expected<FutOptOrderResult, util::JsonError> deserialize_futopt_order_result(const util::Json& value) {
  return read_order_record<FutOptOrderResult>(value);
}

std::expected<std::vector<FutOptOrderResult>, util::JsonError> read_futopt_order_result_list(
    const util::Json& value) {
  return read_order_records<FutOptOrderResult>(value);
}

std::expected<FutOptOrderResult, GeneralError> futopt_order_result_from_reply(util::Json reply) {
  // The guard is named so that it lives until the result has been built from `reply`; an unnamed
  // temporary would end with this statement.
  const util::ReleaseAtEnd release(reply);
  return order_record_from_reply<FutOptOrderResult>(reply);
}

std::expected<FutOptOrderResult, GeneralError> futopt_order_result_from_record_text(
    std::optional<std::string_view> record) {
  return order_record_from_text<FutOptOrderResult>(record);
}

std::expected<std::vector<FutOptOrderResult>, GeneralError> futopt_order_results_from_batch_reply(
    util::Json reply) {
  const util::ReleaseAtEnd release(reply);
  return order_records_from_batch_reply<FutOptOrderResult>(reply);
}

}  // namespace kavro::models::futopt
