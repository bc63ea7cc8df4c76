/*
 * Sends the recovery record through call_method, which blocks until the reply body or an error
 * comes back.
 */
#include "kavro/methods/recover.h"

#include "kavro/methods/mod.h"

namespace kavro::methods {

std::expected<util::Json, GeneralError> call_recover_event_data(WsConnector& connector,
                                                                const models::RecoverEvent& record) {
  return call_method(connector, kRecoverEvent, record);
}

}  // namespace kavro::methods
