#include "kavro/models/stock/order_result.h"

#include <cmath>
#include <limits>
#include <utility>

#include "logging/log.h"

namespace kavro::util::order_result_detail {

std::expected<std::optional<std::int64_t>, JsonError> rounded_money(const Json& value) {
  auto number = ::kavro::models::optional_number_to_f64(value);
  if (!number) return std::unexpected(std::move(number.error()));
  if (!*number) return std::optional<std::int64_t>();
  // Halves away from zero; beyond the 64-bit range the nearest limit.
  const double rounded = std::round(**number);
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (rounded >= kTwoTo63) return std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max());
  if (rounded < -kTwoTo63) return std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min());
  return std::optional<std::int64_t>(static_cast<std::int64_t>(rounded));
}

std::expected<std::optional<Wrapper>, JsonError> lenient_details(const Json& value) {
  // The details are an extra of the order queries: whatever is wrong in them is dropped so that
  // the order record itself still reads.
  if (value.is_null()) return std::optional<Wrapper>();
  auto wrapper = read_record<Wrapper>(value);
  if (!wrapper || !wrapper->xbftxstts) return std::optional<Wrapper>();
  return std::optional<Wrapper>(std::move(*wrapper));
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

// The status as shown: a positive code ending in 4 is reported as 4.
std::optional<std::int32_t> status_of(std::optional<std::int32_t> ttst, std::optional<std::int32_t> txst) {
  if (ttst) return *ttst > 0 && *ttst % 10 == 4 ? 4 : *ttst;
  return txst;
}

// Price over quantity for a fill record; no value when there is no price or the quantity is zero.
std::optional<double> per_unit(std::optional<double> amount, std::optional<std::int64_t> quantity) {
  if (!amount) return std::nullopt;
  if (!quantity) return *amount;
  if (*quantity == 0) return std::nullopt;
  return *amount / static_cast<double>(*quantity);
}

constexpr std::int32_t kFillRecord = 50;

}  // namespace

MarketType market_type_of(std::int32_t domn, std::optional<std::int32_t> lino,
                          std::optional<std::int32_t> sess, const std::optional<std::string>& mark) {
  const std::int32_t l = lino.value_or(0);
  const std::int32_t s = sess.value_or(0);
  enum class Line { None, Unsupported, Undefined };
  Line line = Line::None;
  MarketType market = MarketType::UnDefined;
  if (s == 50 || s == 60 || s == 61 || s == 62) {
    market = MarketType::UnSupported;
    line = Line::Unsupported;
  } else if (domn == 1 && s == 0 && (l == 0 || l == 20 || l == 30)) {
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
    KLOG_INFO(kOrderResultTarget, "unsupported MarketType. domn={}, lino={}, sess={}", domn, l, s);
  } else if (line == Line::Undefined) {
    KLOG_INFO(kOrderResultTarget, "undefined MarketType. domn={}, lino={}, sess={}", domn, l, s);
  }
  if (mark && *mark == "TAIEMG") market = l == 20 ? MarketType::EmgOdd : MarketType::Emg;
  if (!lino || !sess) market = MarketType::UnSupported;
  return market;
}

OrderDetail order_detail_from_hidden(const OrderDetailHidden& record) {
  OrderDetail detail;
  detail.function_type = record.tttp;
  detail.modified_time = record.tttm;
  detail.before_qty = record.ttov;
  detail.after_qty = record.ttva;
  if (record.tttp == kFillRecord) {
    // A fill record sends amounts: the prices are per unit, the amount is the filled money.
    detail.before_price = per_unit(record.ttor, record.ttov);
    detail.after_price = per_unit(record.ttra, record.ttva);
    detail.filled_money = record.ttra;
  } else {
    detail.before_price = record.ttor;
    detail.after_price = record.ttra;
  }
  detail.status = record.ttst;
  detail.err_msg = record.ttec;
  return detail;
}

OrderResult order_result_from_hidden(OrderResultHidden record) {
  OrderResult out;
  out.function_type = record.oxtp;
  out.date = std::move(record.date);
  out.seq_no = std::move(record.txse);
  out.branch_no = std::move(record.comp);
  out.account = std::move(record.sett);
  out.order_no = std::move(record.comm);
  out.asset_type = record.asty;
  out.market_type = market_type_of(record.domn, record.lino, record.sess, record.mark);
  out.market = std::move(record.mark);
  out.stock_no = std::move(record.symb);
  out.buy_sell = record.losh;
  out.price_type = record.txpt;
  out.price = record.txpr;
  out.quantity = record.txsh;
  out.time_in_force = record.txcn;
  out.order_type = record.txtr;
  out.is_pre_order = record.txst == 0;
  out.status = status_of(record.ttst, record.txst);
  out.after_price_type = record.ttpt;
  out.after_price = record.txvp;
  out.unit = record.txun;
  out.after_qty = record.txvs;
  out.filled_qty = record.txex;
  out.filled_money = record.txem;
  out.before_qty = record.ttov;
  out.before_price = record.ttor;
  out.user_def = std::move(record.clor);
  if (record.tttm) {
    out.last_time = std::move(*record.tttm);
  } else if (record.txtm) {
    out.last_time = std::move(*record.txtm);
  }
  if (record.xbftxstts && record.xbftxstts->xbftxstts) {
    std::vector<OrderDetail> details;
    details.reserve(record.xbftxstts->xbftxstts->size());
    for (const auto& hidden : *record.xbftxstts->xbftxstts)
      details.push_back(order_detail_from_hidden(hidden));
    out.details = std::move(details);
  }
  out.error_message = record.txec ? std::move(record.txec) : std::move(record.ttec);
  return out;
}

std::expected<OrderResult, util::JsonError> deserialize_order_result(const util::Json& value) {
  auto hidden = util::read_record<OrderResultHidden>(value);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  return order_result_from_hidden(std::move(*hidden));
}

std::expected<std::vector<OrderResult>, util::JsonError> deserialize_order_results(const util::Json& value) {
  if (!value.is_array()) return std::unexpected(util::JsonError::invalid_type(value, "a sequence"));
  std::vector<OrderResult> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto record = deserialize_order_result(element);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

namespace {

// The member of an object found by its key, or nothing (also when the value is no object).
const util::Json* member(const util::Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

const util::Json* batch_reply_records(const util::Json& reply) {
  const util::Json* outer = member(reply, "XBFTXORDS");
  return outer == nullptr ? nullptr : member(*outer, "XBFTXORDS");
}

std::expected<OrderResult, GeneralError> order_result_from_reply(util::Json reply) {
  const util::Json* record = member(reply, "XBFTXORD");
  if (record == nullptr)
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  auto result = deserialize_order_result(*record);
  if (!result) return std::unexpected(GeneralError(KavroError::response_parse_error(result.error().message)));
  return std::move(*result);
}

std::expected<std::vector<OrderResult>, GeneralError> order_results_from_batch_reply(util::Json reply) {
  const util::Json* list = batch_reply_records(reply);
  if (list == nullptr)
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  auto results = deserialize_order_results(*list);
  if (!results)
    return std::unexpected(GeneralError(KavroError::response_parse_error(results.error().message)));
  return std::move(*results);
}

}  // namespace kavro::models::stock
