/*
 * Sends a smart-order query through call_method under kConditionQuery and returns its reply or
 * error unchanged, without reading the result.
 */
#include "kavro/methods/condition_query.h"

#include "kavro/methods/mod.h"

namespace kavro::methods {

std::expected<util::Json, GeneralError> call_condition_query(WsConnector& connector,
                                                             const Command<ConditionGet>& command) {
  return call_method(connector, kConditionQuery, command);
}

}  // namespace kavro::methods
