#pragma once
// The records that pushed order reports, order changes and fills carry to the user's callbacks,
// and the push readers of the incoming-message handler.
//
// The records are the order and fill models of each product. Each `deserialize_*` function is the
// one place where the model's record reader takes over.
//
// Pure functions; safe from any thread.

#include <expected>
#include <optional>
#include <string>

#include "kavro/models/futopt/filled_data.h"
#include "kavro/models/futopt/order_result.h"
#include "kavro/models/stock/filled.h"
#include "kavro/models/stock/order_result.h"
#include "util/json.h"

namespace kavro {

using OrderResult = models::stock::OrderResult;
using FilledData = models::stock::FilledData;
using FutOptOrderResult = models::futopt::FutOptOrderResult;
using FutOptFilledData = models::futopt::FutOptFilledData;

// The record readers: an object by its keys, or a list of the values in field order.
std::expected<OrderResult, util::JsonError> deserialize_order_result(const util::Json& body);
std::expected<FilledData, util::JsonError> deserialize_filled_data(const util::Json& body);
std::expected<FutOptOrderResult, util::JsonError> deserialize_futopt_order_result(const util::Json& body);
std::expected<FutOptFilledData, util::JsonError> deserialize_futopt_filled_data(const util::Json& body);

// The gateway's message on an order notice: "[" name "]" code from `txen`/`tten` and
// `txec`/`ttec`; the exchange-stability text whenever `ttck` is "9090"; nothing otherwise.
std::optional<std::string> extract_gateway_error(const util::Json& body);

// A pushed record with the gateway's message on it.
template <typename R>
struct Pushed {
  std::optional<std::string> message;
  R record;
};

std::expected<Pushed<OrderResult>, util::JsonError> read_stock_order_push(const util::Json& body);
std::expected<Pushed<FutOptOrderResult>, util::JsonError> read_futopt_order_push(const util::Json& body);
std::expected<Pushed<FilledData>, util::JsonError> read_stock_fill_push(const util::Json& body);
std::expected<Pushed<FutOptFilledData>, util::JsonError> read_futopt_fill_push(const util::Json& body);

}  // namespace kavro
