#include "kavro/methods/condition.h"

#include <utility>

#include "kavro/methods/method_call.h"
#include "logging/log.h"
#include "util/text_form.h"

namespace kavro::methods {

util::Json serialize_condition_request(const ConditionCommand& command) {
  return util::write_record(command);
}

PreparedRequest prepare_condition_command(const ConditionCommand& command,
                                          const CertificateSlot& certificate) {
  return prepare_request(kConditionCommand, command, certificate);
}

std::expected<util::Json, GeneralError> send_method_call(WsConnector& connector, PreparedRequest request) {
  // The same steps as every send-and-wait call; decode_reply judges a reply by the rule of
  // parse_response, so the outcome is call_method's.
  return call_method(connector, std::move(request));
}

}  // namespace kavro::methods
