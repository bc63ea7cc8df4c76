#include "kavro/reply_status.h"

#include <algorithm>
#include <array>
#include <limits>

#include "util/record_text_reader.h"

namespace kavro {
namespace {

// A JSON integer that fits a signed 64-bit integer (not a float, not an unsigned above the range).
std::optional<std::int64_t> as_i64(const util::Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

const util::Json* member(const util::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const util::Json* member(const util::Json& object, std::string_view key, std::string_view inner) {
  const util::Json* outer = member(object, key);
  return outer == nullptr ? nullptr : member(*outer, inner);
}

const std::string* as_string(const util::Json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Lower-casing to find "nonce": only ASCII letters can lower-case into ASCII "n", "o", "c" and
// "e" (no other character maps to them), so ASCII lower-casing finds exactly what full Unicode
// lower-casing would.
bool mentions_nonce(std::string_view cause) {
  std::string lowered(cause);
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered.find("nonce") != std::string::npos;
}

constexpr std::array<std::string_view, 3> kLoginOperations{"AthMFAAUTHN", "AthPWDAUTHN", "AthAPIAUTHN"};

// The status codes of a login refused for its nonce.
bool is_nonce_rejection_code(std::int64_t code) {
  return code == 1101 || code == 1102;
}

}  // namespace

std::expected<TAStatus, util::JsonError> decode_ta_status(const util::Json& value) {
  return util::read_record<TAStatus>(value);
}

std::optional<GeneralError> status_verdict(const TAStatus& status) {
  if ((status.erro && *status.erro == kNoDataErro) || status.code == kNoDataCode)
    return KavroError::no_data_response(status.cause.value_or(""));
  if (status.code != 0 || (status.erro && *status.erro != "0"))
    return KavroError::response_error(status.cause.value_or(""));
  return std::nullopt;
}

std::optional<NonceRejection> check_nonce_rejection(const util::Json& body) {
  const auto code = as_i64(member(body, "TAStatus", "code"));
  if (!code || !is_nonce_rejection_code(*code)) return std::nullopt;
  const std::string* cause = as_string(member(body, "TAStatus", "cause"));
  if (const std::string* oprn = as_string(member(body, "TASystem", "oprn"))) {
    if (std::ranges::find(kLoginOperations, *oprn) == kLoginOperations.end()) return std::nullopt;
  }
  std::string text = cause != nullptr ? *cause : std::string();
  if (!mentions_nonce(text)) return std::nullopt;
  return NonceRejection{*code, std::move(text)};
}

std::optional<GeneralError> status_error(const util::Json& body) {
  const util::Json* raw_status = member(body, "TAStatus");
  if (raw_status == nullptr) return std::nullopt;
  auto status = decode_ta_status(*raw_status);
  if (!status) return KavroError::response_parse_error(std::move(status.error().message));
  return status_verdict(*status);
}

OrderReplyText check_order_reply_text(std::string_view body) {
  static constexpr std::array<std::string_view, 4> kKeys{"TAStatus", "TASystem", "XBFTXORDS", "XBFTXORD"};
  const auto members = util::object_member_texts(body, kKeys);
  if (!members) return {OrderReplyText::NeedsDocument{}};
  const auto& [status_text, system, batch, record] = members->values;
  // "TASystem" names the operation, which makes a batch reply or rules a nonce rejection out.
  if (system || batch) return {OrderReplyText::NeedsDocument{}};
  if (status_text) {
    auto status = util::read_record_direct<TAStatus>(*status_text);
    // A nonce rejection's codes: check_nonce_rejection judges those on the document.
    if (!status || is_nonce_rejection_code(status->code)) return {OrderReplyText::NeedsDocument{}};
    if (auto error = status_verdict(*status)) return {OrderReplyText::Failed{std::move(*error)}};
  }
  return {OrderReplyText::Passed{record}};
}

std::expected<util::Json, GeneralError> parse_response(util::Json body) {
  const util::ReleaseAtEnd release(body);  // what is returned is moved out first
  const std::string* oprn = as_string(member(body, "TASystem", "oprn"));
  if (oprn != nullptr && *oprn == "BatXBFTXOrd" && member(body, "XBFTXORDS") != nullptr) return body;
  if (auto rejection = check_nonce_rejection(body))
    return std::unexpected(KavroError::nonce_error(rejection->code, std::move(rejection->cause)));
  if (auto error = status_error(body)) return std::unexpected(std::move(*error));
  return body;
}

}  // namespace kavro
