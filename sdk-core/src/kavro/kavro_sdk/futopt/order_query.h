#pragma once
// The read-only queries of a futures/options account: today's orders (with or without each
// order's change records), the orders of a date range and the fills of a date range. Each sends
// one unsigned send-and-wait request on "ICPXBF" ("GetXBFTXOrd", "GetXBFTXFIL") with the SDK
// object's futures/options common part ("domn" 2).
//
// The frame of each query: entry line, account check (futures/options), permission check
// (FutoptTrading), the query's dates (refused before any lock, nothing sent), start time, the
// connector mutex, the command (today's trading date is read from the installed clock here, just
// before the send), the waiting call, the mutex released, the timing line (also after a failed
// call), then the reading of the reply.
//
// Threads: the caller holds the SDK object's mutex for the whole operation; the checks take the account-list
// and permission-set mutexes one at a time before the connector mutex, which is held from building the
// command until the reply has arrived. The reply is read after it is released.
//
// Log lines: info, target "client", except the fill query's entry line (debug, target
// kFutoptResultTarget).

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/kavro_sdk/futopt/futopt_result.h"
#include "kavro/kavro_sdk/order_command.h"
#include "kavro/methods/frame.h"
#include "kavro/methods/order_query.h"
#include "kavro/models/auth/account.h"
#include "kavro/models/futopt/filled_data.h"
#include "kavro/models/futopt/order_result.h"
#include "vocabulary/constants.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {
class KavroSdk;
}  // namespace kavro::kavro_sdk

namespace kavro::kavro_sdk::futopt {

// The exchange's trading day of `now` for the day queries, at UTC+8 whatever the host's zone: the
// night markets (FutureNight, OptionNight) still trade on the previous day before 05:00; every
// other market type, and none, takes the calendar day.
std::chrono::year_month_day futopt_trading_date(std::chrono::system_clock::time_point now,
                                                std::optional<FutOptMarketType> market_type);

// The day queries' body: today's trading date (installed clock), `verb` ("1": with the change
// records), and "lino" as the market type's request text, or the list [1, 2, 31, 32] of all four
// markets when none is given.
methods::FutOptOrderResultRequest build_order_results_request(std::optional<FutOptMarketType> market_type,
                                                              std::optional<std::string> verb);

// The order history's body: both dates read as "%Y/%m/%d" when they hold a "/" and "%Y%m%d"
// otherwise and sent as "%Y%m%d" (DateFormatError), the end less than 31 days after the start
// (DateRangeError; an end before the start passes), "_verb" "1", "lino" as above.
std::expected<methods::FutOptOrderResultRequest, GeneralError> build_order_history_request(
    std::optional<FutOptMarketType> market_type, const std::string& start_date, const std::string& end_date);

// The fill history's body: one market, the dates as above; without an end date no "date1" and no
// range check.
std::expected<methods::futopt::DealtHistoryRequest, GeneralError> build_filled_request(
    FutOptMarketType market_type, const std::string& start_date, const std::optional<std::string>& end_date);

namespace detail {
// Start time, connector mutex, `prepare()` and the waiting call, mutex released, timing line.
std::expected<util::Json, GeneralError> timed_query(const OrderContext& context, std::string_view timing_tag,
                                                    const std::function<methods::PreparedRequest()>& prepare);
}  // namespace detail

// The frame's steps from the start time on, for the futures/options queries: the command of the
// body `make()` gives (account part, the context's common part, "_json"), made under the
// connector mutex so that a clock it reads is read just before the send, sent and waited for; the
// timing line "<timing_tag><elapsed>" follows whatever the outcome.
template <typename Make>
std::expected<util::Json, GeneralError> timed_futopt_query(const OrderContext& context,
                                                           const models::auth::Account& account,
                                                           const methods::RequestType& type,
                                                           std::string_view timing_tag, Make&& make) {
  return detail::timed_query(context, timing_tag, [&] {
    return methods::prepare_request(type, order_command_of(account, context.default_stock_common, make()),
                                    context.certificate);
  });
}

// The whole operations on a context (futopt_order_context gives the SDK object's). Errors, in the
// order they can happen: the account check's and the permission check's, the date refusals, the
// call's own (ConnectionClosed, Timeout, the gateway's failure status, NoDataResponse with the
// gateway's cause for "-2200"), then the reading's: EmptyTargetResponseError ("查無資料") without the
// list, ResponseParseError with the reader's message for a list that does not read. No partial
// list.
using FutOptOrderList = std::expected<std::vector<models::futopt::FutOptOrderResult>, GeneralError>;
using FutOptFillList = std::expected<std::vector<models::futopt::FutOptFilledData>, GeneralError>;

FutOptOrderList get_order_results(const OrderContext& context, const models::auth::Account& account,
                                  std::optional<FutOptMarketType> market_type);
FutOptOrderList get_order_results_detail(const OrderContext& context, const models::auth::Account& account,
                                         std::optional<FutOptMarketType> market_type);
FutOptOrderList order_history(const OrderContext& context, const models::auth::Account& account,
                              const std::string& start_date, const std::string& end_date,
                              std::optional<FutOptMarketType> market_type);
FutOptFillList get_filled(const OrderContext& context, const models::auth::Account& account,
                          FutOptMarketType market_type, const std::string& start_date,
                          const std::optional<std::string>& end_date);

// The same on the SDK object; call with the SDK mutex held.
FutOptOrderList get_order_results(KavroSdk& sdk, const models::auth::Account& account,
                                  std::optional<FutOptMarketType> market_type);
FutOptOrderList get_order_results_detail(KavroSdk& sdk, const models::auth::Account& account,
                                         std::optional<FutOptMarketType> market_type);
FutOptOrderList order_history(KavroSdk& sdk, const models::auth::Account& account,
                              const std::string& start_date, const std::string& end_date,
                              std::optional<FutOptMarketType> market_type);
FutOptFillList get_filled(KavroSdk& sdk, const models::auth::Account& account, FutOptMarketType market_type,
                          const std::string& start_date, const std::optional<std::string>& end_date);

}  // namespace kavro::kavro_sdk::futopt
