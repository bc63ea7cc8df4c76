/*
 * Sorts a header's JSON into a header record by trying to read it as each type in turn.
 */
#include "kavro/types.h"

namespace kavro {

std::expected<Headers, util::JsonError> decode_headers(const util::Json& header) {
  if (auto response = util::read_record<ResponseHeader>(header)) return Headers(std::move(*response));
  if (auto notify = util::read_record<NotifyHeader>(header)) return Headers(PushHeaders(std::move(*notify)));
  if (auto system = util::read_record<SystemHeader>(header)) return Headers(PushHeaders(std::move(*system)));
  // Last because all its fields are optional: tried earlier, it would take headers meant for the
  // stricter records.
  if (auto other = util::read_record<Header>(header)) return Headers(std::move(*other));
  return std::unexpected(util::JsonError::custom(std::string(kHeadersMismatch)));
}

}  // namespace kavro
