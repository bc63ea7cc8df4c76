#include "kavro/models/contract/condition_detail.h"

#include <utility>

namespace kavro::models::contract {

namespace {

// "RESPONSE" of a reply body; null when the body is no object or has none, which no record reads.
const util::Json& response_of(const util::Json& body) {
  if (!body.is_object()) return util::null_json();
  auto it = body.find("RESPONSE");
  return it == body.end() ? util::null_json() : *it;
}

}  // namespace

std::expected<ConditionDetailResult, util::JsonError> read_condition_detail_result(const util::Json& value) {
  return util::read_record<ConditionDetailResult>(value);
}

std::expected<std::vector<ConditionDetail>, KavroError> contract_detail_reply_to_result(
    ConditionDetailResult result) {
  if (result.reply.reply_code != "0") return std::unexpected(KavroError::other_error(result.reply.advisory));
  // A service that holds nothing may leave the list out; that is an empty answer, not a failure.
  if (!result.responses) return std::vector<ConditionDetail>{};
  return std::move(*result.responses);
}

std::expected<std::vector<ConditionDetail>, GeneralError> detail_query_result(const util::Json& body) {
  auto result = read_condition_detail_result(response_of(body));
  if (!result) return std::unexpected(GeneralError::json(std::move(result.error().message)));
  auto details = contract_detail_reply_to_result(std::move(*result));
  if (!details) return std::unexpected(std::move(details.error()));
  return std::move(*details);
}

std::expected<std::string, GeneralError> cancel_result(const util::Json& body) {
  auto result = util::read_record<CancelResult>(response_of(body));
  if (!result) return std::unexpected(GeneralError::json(std::move(result.error().message)));
  if (result->reply.reply_code != "0")
    return std::unexpected(KavroError::other_error(result->reply.advisory));
  return std::move(result->reply.advisory);
}

}  // namespace kavro::models::contract
