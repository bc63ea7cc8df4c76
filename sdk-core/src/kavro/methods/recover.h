#pragma once
// The event-recovery request of the catalogue: "XCPRecover", no interface name, unsigned,
// send-and-wait. The caller holds the connector mutex.

#include <expected>

#include "kavro/methods/frame.h"
#include "kavro/models/recover.h"
#include "util/json.h"
#include "vocabulary/error.h"

namespace kavro::methods {

inline constexpr RequestType kRecoverEvent{"XCPRecover", ""};

template <>
inline constexpr const RequestType& kRequestType<models::RecoverEvent> = kRecoverEvent;

}  // namespace kavro::methods
