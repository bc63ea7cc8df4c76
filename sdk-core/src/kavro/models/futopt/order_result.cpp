#include "kavro/models/futopt/order_result.h"

#include <utility>

#include "logging/log.h"

namespace kavro::models::futopt {

namespace {

constexpr std::int32_t kFillRecord = 50;

// The status as shown: a code whose last digit is 4 is reported as 4.
std::optional<std::int32_t> status_of(std::optional<std::int32_t> ttst, std::optional<std::int32_t> txst) {
  if (ttst) return *ttst % 10 == 4 ? 4 : *ttst;
  return txst;
}

// A fill record sends amounts: the price is the amount over the lot (over 1 without a lot); none
// for a lot of 0, which has no price per lot.
std::optional<double> per_lot(std::optional<double> amount, std::optional<std::int64_t> lot) {
  if (!amount || lot == 0) return std::nullopt;
  return *amount / static_cast<double>(lot.value_or(1));
}

bool price_stabilisation(const std::optional<std::string>& ttck) {
  return ttck && *ttck == kPriceStabilisationCode;
}

// The member of an object found by its key, or nothing (also when the value is no object).
const util::Json* member(const util::Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

FutOptMarketType futopt_market_type_of(std::int32_t domn, std::optional<std::int32_t> lino,
                                       std::optional<std::int32_t> sess) {
  const std::int32_t l = lino.value_or(0);
  const std::int32_t s = sess.value_or(0);
  FutOptMarketType market = FutOptMarketType::UnDefined;
  if (s == 50 || s == 60 || s == 61 || s == 62) {
    market = FutOptMarketType::UnSupported;
  } else if (domn == 2) {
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

FutOptOrderDetail futopt_order_detail_from_hidden(const FutOptOrderDetailHidden& record) {
  FutOptOrderDetail detail;
  detail.function_type = record.tttp;
  detail.modified_time = record.tttm;
  detail.before_lot = record.ttov;
  detail.after_lot = record.ttva;
  if (record.tttp == kFillRecord) {
    detail.before_price = per_lot(record.ttor, record.ttov);
    detail.after_price = per_lot(record.ttra, record.ttva);
    detail.filled_money = record.ttra;
  } else {
    detail.before_price = record.ttor;
    detail.after_price = record.ttra;
  }
  if (price_stabilisation(record.ttck)) detail.error_message = std::string(kPriceStabilisationText);
  detail.status = record.ttst;
  detail.err_msg = record.ttec;
  return detail;
}

FutOptOrderResult futopt_order_result_from_hidden(FutOptOrderResultHidden record) {
  FutOptOrderResult out;
  out.function_type = record.oxtp;
  out.date = std::move(record.date);
  out.seq_no = std::move(record.txse);
  out.branch_no = std::move(record.comp);
  out.account = std::move(record.sett);
  out.order_no = std::move(record.comm);
  out.asset_type = record.asty;
  out.market = std::move(record.mark);
  out.market_type = futopt_market_type_of(record.domn, record.lino, record.sess);
  out.symbol = std::move(record.symb);
  out.unit = record.txun;
  out.currency = std::move(record.curr);
  out.expiry_date = std::move(record.exdt);
  out.strike_price = record.stpr;
  out.call_put = record.capu;
  out.buy_sell = record.losh;
  out.symbol_leg2 = std::move(record.sesy);
  out.expiry_date_leg2 = std::move(record.seed);
  out.strike_price_leg2 = record.sesp;
  out.call_put_leg2 = record.secp;
  out.buy_sell_leg2 = record.sels;
  out.price_type = record.txpt;
  out.price = record.txpr;
  out.after_price = record.txvp;
  out.lot = record.txsh;
  out.after_lot = record.txvs;
  out.time_in_force = record.txcn;
  out.order_type = record.txtr;
  out.status = status_of(record.ttst, record.txst);
  out.is_pre_order = record.txst == 0;
  out.after_price_type = record.ttpt;
  out.filled_lot = record.txex;
  out.filled_money = record.txem;
  out.before_lot = record.ttov;
  out.before_price = record.ttor;
  out.user_def = std::move(record.clor);
  if (record.tttm) {
    out.last_time = std::move(*record.tttm);
  } else if (record.txtm) {
    out.last_time = std::move(*record.txtm);
  }
  if (record.xbftxstts && record.xbftxstts->xbftxstts) {
    std::vector<FutOptOrderDetail> details;
    details.reserve(record.xbftxstts->xbftxstts->size());
    for (const auto& hidden : *record.xbftxstts->xbftxstts)
      details.push_back(futopt_order_detail_from_hidden(hidden));
    out.details = std::move(details);
  }
  if (price_stabilisation(record.ttck)) {
    out.error_message = std::string(kPriceStabilisationText);
  } else {
    out.error_message = record.txec ? std::move(record.txec) : std::move(record.ttec);
  }
  return out;
}

std::expected<FutOptOrderResult, util::JsonError> deserialize_futopt_order_result(const util::Json& value) {
  auto hidden = util::read_record<FutOptOrderResultHidden>(value);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  return futopt_order_result_from_hidden(std::move(*hidden));
}

std::expected<std::vector<FutOptOrderResult>, util::JsonError> read_futopt_order_result_list(
    const util::Json& value) {
  if (!value.is_array()) return std::unexpected(util::JsonError::invalid_type(value, "a sequence"));
  std::vector<FutOptOrderResult> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto record = deserialize_futopt_order_result(element);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

std::expected<FutOptOrderResult, GeneralError> futopt_order_result_from_reply(util::Json reply) {
  const util::Json* record = member(reply, "XBFTXORD");
  if (record == nullptr)
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  auto result = deserialize_futopt_order_result(*record);
  if (!result) return std::unexpected(GeneralError(KavroError::response_parse_error(result.error().message)));
  return std::move(*result);
}

std::expected<std::vector<FutOptOrderResult>, GeneralError> futopt_order_results_from_batch_reply(
    util::Json reply) {
  const util::Json* list = stock::batch_reply_records(reply);
  if (list == nullptr)
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  auto results = read_futopt_order_result_list(*list);
  if (!results)
    return std::unexpected(GeneralError(KavroError::response_parse_error(results.error().message)));
  return std::move(*results);
}

}  // namespace kavro::models::futopt
