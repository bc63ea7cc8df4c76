/*
 * Fetches the orders and fills of a futures/options account: a request body is built, sent and
 * waited for, and its reply is read into a list. todays_orders serves both forms of the day query,
 * while order_history and get_filled settle their date range first. All of them send through
 * timed_query, the one place that touches the connector, and read the reply after it has let go of
 * the connector's mutex. The overloads on the SDK object build a context and pass it on.
 */
#include "kavro/kavro_sdk/futopt/order_query.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "kavro/kavro_sdk/futopt/order.h"
#include "kavro/methods/method_call.h"
#include "logging/log.h"
#include "util/dates.h"
#include "util/duration.h"
#include "util/text_form.h"

namespace kavro::kavro_sdk::futopt {

namespace {

using models::auth::Account;
using models::futopt::FutOptFilledData;
using models::futopt::FutOptOrderResult;

constexpr std::chrono::minutes kExchangeOffset{8 * 60};  // UTC+8
constexpr std::chrono::hours kNightCut{5};  // the night session belongs to the day before until 05:00
constexpr std::string_view kWithDetails = "1";

// A missing market type equals neither value and so counts as a day market.
bool is_night(std::optional<FutOptMarketType> market_type) {
  return market_type == FutOptMarketType::FutureNight || market_type == FutOptMarketType::OptionNight;
}

// Fills exactly one of the two fields, so a request does not carry both a single market and the
// list.
void set_markets(methods::FutOptOrderResultRequest& request, std::optional<FutOptMarketType> market_type) {
  if (market_type) {
    request.market_type = market_type;
  } else {
    request.market_type2 = std::vector<std::int32_t>{1, 2, 31, 32};
  }
}

// The order list sits where the batch replies keep theirs, "/XBFTXORDS/XBFTXORDS".
FutOptOrderList read_orders(std::expected<util::Json, GeneralError> reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Declared before the read so that its destructor runs at the end of the scope, after the list
  // has been built from the reply.
  const util::ReleaseAtEnd release_reply(*reply);
  return models::futopt::futopt_order_results_from_batch_reply(std::move(*reply));
}

FutOptOrderList todays_orders(const OrderContext& context, const Account& account,
                              std::optional<FutOptMarketType> market_type, bool with_details) {
  KLOG_INFO(kClientTarget, "{} account={}",
            with_details ? "[get_order_results_detail]" : "[get_order_results]", util::single_line(account));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  std::optional<std::string> verb;
  if (with_details) verb = std::string(kWithDetails);
  // The body is built inside the callback because its date comes from the clock: after a long wait
  // for the connector, a date taken here could already be yesterday's. The locals captured by
  // reference outlive the callback, as this call returns only when the query is over.
  return read_orders(timed_futopt_query(context, account, methods::kGetOrderQuery, "[order_result]: ", [&] {
    return build_order_results_request(market_type, verb);
  }));
}

}  // namespace

std::expected<util::Json, GeneralError> detail::timed_query(
    const OrderContext& context, std::string_view timing_tag,
    const std::function<methods::PreparedRequest()>& prepare) {
  // Taken before the mutex, so the logged time includes the wait for another user of the
  // connector.
  const auto start = std::chrono::steady_clock::now();
  // The lambda gives the lock a scope of its own, so the mutex is free again before the timing
  // line is written. A missing connector or mutex gives ConnectionClosed without `prepare` being
  // called, and still gets its timing line.
  auto reply = [&]() -> std::expected<util::Json, GeneralError> {
    if (context.connector == nullptr || context.connector_mutex == nullptr) {
      return std::unexpected(GeneralError(ConnectionClosed{}));
    }
    std::lock_guard lock(*context.connector_mutex);
    return methods::call_method(*context.connector, prepare());
  }();
  KLOG_INFO(kClientTarget, "{}{}", timing_tag, util::duration_text(std::chrono::steady_clock::now() - start));
  return reply;
}

std::chrono::year_month_day futopt_trading_date(std::chrono::system_clock::time_point now,
                                                std::optional<FutOptMarketType> market_type) {
  // Moving the instant back five hours moves the change of day from 00:00 to 05:00. For a night
  // market at UTC+8, 04:59 on 10 June becomes 23:59 on 9 June and gives the 9th; 05:00 becomes
  // 00:00 and gives the 10th.
  if (is_night(market_type)) now -= kNightCut;
  return util::date_at_offset(now, kExchangeOffset);
}

// Reads the clock, so it should be called at the moment of sending. `date1` is left unset, since a
// single day is asked for.
methods::FutOptOrderResultRequest build_order_results_request(std::optional<FutOptMarketType> market_type,
                                                              std::optional<std::string> verb) {
  methods::FutOptOrderResultRequest request;
  request.date = util::format_date(futopt_trading_date(util::current_clock().now(), market_type),
                                   util::DateForm::Compact);
  request.verb = std::move(verb);
  set_markets(request, market_type);
  return request;
}

// Reads no clock, so order_history can build it, or be refused, before the connector's mutex is
// taken. The detail flag is set on each history request, with no form that leaves it out.
std::expected<methods::FutOptOrderResultRequest, GeneralError> build_order_history_request(
    std::optional<FutOptMarketType> market_type, const std::string& start_date, const std::string& end_date) {
  auto dates = util::format_query_date_range(start_date, end_date);
  if (!dates) return std::unexpected(query_date_error(dates.error()));
  methods::FutOptOrderResultRequest request;
  request.date = std::move(dates->first);
  request.date1 = std::move(dates->second);
  request.verb = std::string(kWithDetails);
  set_markets(request, market_type);
  return request;
}

std::expected<methods::futopt::DealtHistoryRequest, GeneralError> build_filled_request(
    FutOptMarketType market_type, const std::string& start_date, const std::optional<std::string>& end_date) {
  auto dates = util::format_query_date_range(start_date, end_date);
  if (!dates) return std::unexpected(query_date_error(dates.error()));
  methods::futopt::DealtHistoryRequest request;
  request.market_type = market_type;
  request.date = std::move(*dates->first);  // a given date comes back given
  request.date1 = std::move(dates->second);
  return request;
}

FutOptOrderList get_order_results(const OrderContext& context, const Account& account,
                                  std::optional<FutOptMarketType> market_type) {
  return todays_orders(context, account, market_type, false);
}

FutOptOrderList get_order_results_detail(const OrderContext& context, const Account& account,
                                         std::optional<FutOptMarketType> market_type) {
  return todays_orders(context, account, market_type, true);
}

FutOptOrderList order_history(const OrderContext& context, const Account& account,
                              const std::string& start_date, const std::string& end_date,
                              std::optional<FutOptMarketType> market_type) {
  KLOG_INFO(kClientTarget, "[order_history] account={}", util::single_line(account));
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  auto body = build_order_history_request(market_type, start_date, end_date);
  if (!body) return std::unexpected(std::move(body.error()));
  // The callback moves the body out and is therefore good for one call; timed_query makes at most
  // one.
  return read_orders(timed_futopt_query(context, account, methods::kGetOrderQuery,
                                        "[order_history]: ", [&] { return std::move(*body); }));
}

FutOptFillList get_filled(const OrderContext& context, const Account& account, FutOptMarketType market_type,
                          const std::string& start_date, const std::optional<std::string>& end_date) {
  // Both checks come before the entry line here, so a refused fill query leaves no such line,
  // while the order queries log first.
  if (auto ok = context.check_account(account); !ok) return std::unexpected(std::move(ok.error()));
  auto body = build_filled_request(market_type, start_date, end_date);
  if (!body) return std::unexpected(std::move(body.error()));
  KLOG_DEBUG(kFutoptResultTarget, "[get_filled]");
  auto reply = timed_futopt_query(context, account, methods::kGetFilledQuery,
                                  "[get filled]: ", [&] { return std::move(*body); });
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release_reply(*reply);
  return models::futopt::futopt_filled_data_from_reply(*reply);
}

FutOptOrderList get_order_results(KavroSdk& sdk, const Account& account,
                                  std::optional<FutOptMarketType> market_type) {
  // The temporary context lasts through the whole query, the wait for the reply included. Its
  // guard is left at the default, Taken, unlike in the order operations; the other three overloads
  // do the same.
  return get_order_results(futopt_order_context(sdk), account, market_type);
}

FutOptOrderList get_order_results_detail(KavroSdk& sdk, const Account& account,
                                         std::optional<FutOptMarketType> market_type) {
  return get_order_results_detail(futopt_order_context(sdk), account, market_type);
}

FutOptOrderList order_history(KavroSdk& sdk, const Account& account, const std::string& start_date,
                              const std::string& end_date, std::optional<FutOptMarketType> market_type) {
  return order_history(futopt_order_context(sdk), account, start_date, end_date, market_type);
}

FutOptFillList get_filled(KavroSdk& sdk, const Account& account, FutOptMarketType market_type,
                          const std::string& start_date, const std::optional<std::string>& end_date) {
  return get_filled(futopt_order_context(sdk), account, market_type, start_date, end_date);
}

}  // namespace kavro::kavro_sdk::futopt
