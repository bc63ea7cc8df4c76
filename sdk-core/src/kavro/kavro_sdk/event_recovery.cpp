/*
 * Turns a login check, one recover request and its reply into Recover records, the reply being
 * read only after the connector mutex has been given back.
 */
#include "kavro/kavro_sdk/event_recovery.h"

#include <utility>

#include "kavro/methods/method_call.h"
#include "kavro/methods/recover.h"
#include "logging/log.h"
#include "logging/targets.h"

namespace kavro::kavro_sdk {

std::expected<std::vector<models::Recover>, GeneralError> recover_event_data(
    const std::atomic<bool>& logged_in, std::timed_mutex& connector_mutex, WsConnector& connector,
    const models::StockCommon& stock_common) {
  if (!logged_in.load()) return std::unexpected(GeneralError(KavroError(KavroError::NotLoginError{})));
  KLOG_DEBUG(kEventTarget, "[recover_event_data]");
  const models::RecoverEvent request{std::nullopt, stock_common, 1};
  // Declared outside the locked block so that the reply outlives the lock and other users of the
  // connector need not wait while it is read.
  std::expected<util::Json, GeneralError> reply;
  {
    std::lock_guard lock(connector_mutex);
    reply = methods::call(connector, request);
  }
  if (!reply) return std::unexpected(std::move(reply.error()));
  const util::ReleaseAtEnd release(*reply);
  return models::recovers_from_reply(*reply);
}

}  // namespace kavro::kavro_sdk
