/*
 * Prepares the smart-order command by passing it and the certificate slot to prepare_request under
 * kConditionCommand; nothing is sent here.
 */
#include "kavro/methods/condition.h"

namespace kavro::methods {

PreparedRequest prepare_condition_command(const ConditionCommand& command,
                                          const CertificateSlot& certificate) {
  return prepare_request(kConditionCommand, command, certificate);
}

}  // namespace kavro::methods
