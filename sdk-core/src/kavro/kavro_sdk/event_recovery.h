#pragma once
// `recover_event_data`: asks the gateway which pushed notices it holds for the logged-in user and
// returns one Recover record per account and notice kind. Runs on the caller's thread; the
// connector mutex is held only around the gateway call (which includes the wait for the reply).

#include <atomic>
#include <expected>
#include <mutex>
#include <vector>

#include "kavro/models/common.h"
#include "kavro/models/recover.h"
#include "kavro/ws_connector.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk {

// `logged_in` is the SDK object's flag; `stock_common` its stock common part (sent as is, without
// account part). NotLoginError before a login; otherwise the call's error or the reply's records.
std::expected<std::vector<models::Recover>, GeneralError> recover_event_data(
    const std::atomic<bool>& logged_in, std::timed_mutex& connector_mutex, WsConnector& connector,
    const models::StockCommon& stock_common);

}  // namespace kavro::kavro_sdk
