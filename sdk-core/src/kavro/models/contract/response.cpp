/*
 * Reads the smart-order service's answer to a submission and reduces it to the order's identifier
 * or one error. The body's "RESPONSE" member is first read strictly as a success record plus a
 * verdict, and the verdict's code then decides the outcome. If the strict read fails, the verdict
 * is tried on its own, so that a refusal sent without a success record still reaches the caller as
 * the service's own text.
 */
#include "kavro/models/contract/response.h"

#include <array>
#include <string_view>
#include <utility>

namespace kavro::models::contract {

namespace {

constexpr std::string_view kResultName = "SmartOrderResponse";
constexpr std::array<std::string_view, 4> kResultKeys = {"SmartOrderResponse", "SmartOrder2Response",
                                                         "SmartOrderAPIResponse", "SmartOrderDTResponse"};

bool is_result_key(std::string_view key) {
  for (auto k : kResultKeys) {
    if (k == key) return true;
  }
  return false;
}

// The service's refusal in a "RESPONSE" object whose member "reply" reads on its own and whose code
// is not "0"; nothing otherwise.
std::optional<KavroError> refusal_in(const util::Json& response) {
  // With "reply" repeated there is no telling which verdict counts, so none is taken and the
  // reading error stands.
  if (!response.is_object() || util::repeats_key(response, "reply")) return std::nullopt;
  const auto it = response.find("reply");
  if (it == response.end()) return std::nullopt;
  auto reply = util::read_record<Reply>(*it);
  // A lone "0" is not a refusal: the success record is still unreadable, so the caller must get
  // the reading error.
  if (!reply || reply->reply_code == "0") return std::nullopt;
  return KavroError::other_error(std::move(reply->advisory));
}

}  // namespace

// Accepts an object with named members or an array holding the result and then the reply. Unknown
// object keys are skipped.
std::expected<ConditionResult, util::JsonError> read_condition_result(const util::Json& value) {
  using util::JsonError;
  ConditionResult out;
  if (value.is_array()) {
    if (value.size() > 2)
      return std::unexpected(JsonError::invalid_length(value.size(), "fewer elements in array"));
    if (value.size() < 1) {
      return std::unexpected(JsonError::invalid_length(0, "struct ConditionResult with 2 elements"));
    }
    auto result = util::read_record<ConditionOrderResult>(value[0]);
    if (!result) return std::unexpected(std::move(result.error()));
    // Tested only after the first element has been read, so in a one-element array a bad result is
    // reported ahead of the missing reply.
    if (value.size() < 2) {
      return std::unexpected(JsonError::invalid_length(1, "struct ConditionResult with 2 elements"));
    }
    auto reply = util::read_record<Reply>(value[1]);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return ConditionResult{std::move(*result), std::move(*reply)};
  }
  if (!value.is_object()) return std::unexpected(JsonError::invalid_type(value, "struct ConditionResult"));
  bool have_result = false;
  bool have_reply = false;
  // Keys in byte order, as the object keeps them; the first failure ends the read.
  for (const auto& item : value.items()) {
    const std::string& key = item.key();
    const util::Json& member = item.value();
    // Upper-case 'S' sorts before lower-case 'r', so a faulty success record is reported before a
    // faulty reply.
    if (is_result_key(key)) {
      // have_result catches two different success names in one object, repeats_key the same name
      // given twice.
      if (have_result || util::repeats_key(value, key))
        return std::unexpected(JsonError::duplicate_field(kResultName));
      auto result = util::read_record<ConditionOrderResult>(member);
      if (!result) return std::unexpected(std::move(result.error()));
      out.smart_order_response = std::move(*result);
      have_result = true;
    } else if (key == "reply") {
      if (util::repeats_key(value, key)) return std::unexpected(JsonError::duplicate_field(key));
      auto reply = util::read_record<Reply>(member);
      if (!reply) return std::unexpected(std::move(reply.error()));
      out.reply = std::move(*reply);
      have_reply = true;
    }
  }
  if (!have_result) return std::unexpected(JsonError::missing_field(kResultName));
  if (!have_reply) return std::unexpected(JsonError::missing_field("reply"));
  return out;
}

// A code "0" without a GUID still counts as success; guid is then empty, and the caller has to
// allow for that.
std::expected<ConditionOrderResult, KavroError> contract_reply_to_result(const ConditionResult& result) {
  if (result.reply.reply_code == "0") return result.smart_order_response;
  return std::unexpected(KavroError::other_error(result.reply.advisory));
}

std::expected<ConditionOrderResult, GeneralError> submission_result(const util::Json& body) {
  // Starting from the shared null value keeps the pointer valid when "RESPONSE" is absent; the
  // read then fails with a type error.
  const util::Json* response = &util::null_json();
  if (body.is_object()) {
    if (auto it = body.find("RESPONSE"); it != body.end()) response = &*it;
  }
  auto result = read_condition_result(*response);
  if (!result) {
    // For {"RESPONSE":{"reply":{"replyCode":"1","advisory":"x"}}} the strict read fails on the
    // missing success record, and this step returns OtherError with "x" instead.
    if (auto refusal = refusal_in(*response)) return std::unexpected(std::move(*refusal));
    return std::unexpected(GeneralError::json(std::move(result.error().message)));
  }
  auto outcome = contract_reply_to_result(*result);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(*outcome);
}

}  // namespace kavro::models::contract
