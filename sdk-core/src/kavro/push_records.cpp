/*
 * Reads pushed order reports and fills into a record paired with the gateway's message. Each push
 * reader hands read_push the matching deserialize function, which forwards to the product's model
 * reader, while the message is taken from the same body. When the record cannot be read, its error
 * is returned and the message is dropped.
 */
#include "kavro/push_records.h"

#include <string_view>
#include <utility>

namespace kavro {

namespace {

// The pointer refers into body, so it must not outlive it. A body sent as a list gives null, so
// its record can be read but carries no message.
const std::string* string_member(const util::Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

template <typename R>
std::expected<Pushed<R>, util::JsonError> read_push(
    const util::Json& body, std::expected<R, util::JsonError> (*reader)(const util::Json&)) {
  auto message = extract_gateway_error(body);
  auto record = reader(body);
  if (!record) return std::unexpected(std::move(record.error()));
  return Pushed<R>{std::move(message), std::move(*record)};
}

}  // namespace

std::expected<OrderResult, util::JsonError> deserialize_order_result(const util::Json& body) {
  return models::stock::deserialize_order_result(body);
}
std::expected<FilledData, util::JsonError> deserialize_filled_data(const util::Json& body) {
  return models::stock::read_filled_data(body);
}
std::expected<FutOptOrderResult, util::JsonError> deserialize_futopt_order_result(const util::Json& body) {
  return models::futopt::deserialize_futopt_order_result(body);
}
std::expected<FutOptFilledData, util::JsonError> deserialize_futopt_filled_data(const util::Json& body) {
  return models::futopt::read_futopt_filled_records(body);
}

std::optional<std::string> extract_gateway_error(const util::Json& body) {
  std::optional<std::string> message;
  // An empty text counts as present, so the second key is tried only when the first is missing or
  // not text. Name and code are chosen separately: `txen` may pair with `ttec`. A name "E1"
  // without a code gives "[E1]"; a code without a name gives nothing.
  const std::string* name = string_member(body, "txen");
  if (name == nullptr) name = string_member(body, "tten");
  if (name != nullptr) {
    const std::string* code = string_member(body, "txec");
    if (code == nullptr) code = string_member(body, "ttec");
    message = "[" + *name + "]" + (code != nullptr ? *code : std::string());
  }
  // Runs last so that it replaces a message built from name and code.
  if (const std::string* ttck = string_member(body, "ttck"); ttck != nullptr && *ttck == "9090") {
    message = "交易所穩定價格機制啟動，剩餘口數已取消";
  }
  return message;
}

std::expected<Pushed<OrderResult>, util::JsonError> read_stock_order_push(const util::Json& body) {
  return read_push<OrderResult>(body, &deserialize_order_result);
}
std::expected<Pushed<FutOptOrderResult>, util::JsonError> read_futopt_order_push(const util::Json& body) {
  return read_push<FutOptOrderResult>(body, &deserialize_futopt_order_result);
}
std::expected<Pushed<FilledData>, util::JsonError> read_stock_fill_push(const util::Json& body) {
  return read_push<FilledData>(body, &deserialize_filled_data);
}
std::expected<Pushed<FutOptFilledData>, util::JsonError> read_futopt_fill_push(const util::Json& body) {
  return read_push<FutOptFilledData>(body, &deserialize_futopt_filled_data);
}

}  // namespace kavro
