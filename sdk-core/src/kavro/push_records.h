#pragma once
// The records that pushed order reports, order changes and fills carry to the user's callbacks,
// and the push readers of the incoming-message handler.
//
// The stock records are the stock order models, the futures/options order reports the
// futures/options order model. The futures/options fill record below stands in for its model
// (`FutOptFilledData`): until that lands it carries the notice body as received. Each
// `deserialize_*` function is the one place where the model's record reader takes over; the push
// readers and the callback messages stay as they are.
//
// Pure functions; safe from any thread.

#include <expected>
#include <optional>
#include <string>

#include "kavro/models/futopt/order_result.h"
#include "kavro/models/stock/filled.h"
#include "kavro/models/stock/order_result.h"
#include "util/json.h"

namespace kavro {

using OrderResult = models::stock::OrderResult;
using FilledData = models::stock::FilledData;
using FutOptOrderResult = models::futopt::FutOptOrderResult;
struct FutOptFilledData {
  util::Json body;
};

// The record readers. A notice body that is not an object does not read.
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
