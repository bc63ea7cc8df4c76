/*
 * Reads the two batch replies, which share one list lookup and differ in the element reader. Both
 * treat a missing list as an empty result and turn a reader's message into a response parse error.
 */
#include "kavro/models/stock/batch.h"

#include <utility>

namespace kavro::models::stock {

std::expected<std::vector<BatchResult>, GeneralError> batch_results_from_reply(const util::Json& reply) {
  const util::Json* list = batch_reply_records(reply);
  // Callers cannot tell a reply without a list from one whose list is empty.
  if (list == nullptr) return std::vector<BatchResult>{};
  auto batches = util::read_value<std::vector<BatchResult>>(*list);
  if (!batches)
    return std::unexpected(GeneralError(KavroError::response_parse_error(batches.error().message)));
  return std::move(*batches);
}

std::expected<std::vector<OrderResult>, GeneralError> batch_orders_from_reply(const util::Json& reply) {
  const util::Json* list = batch_reply_records(reply);
  if (list == nullptr) return std::vector<OrderResult>{};
  auto orders = deserialize_order_results(*list);
  if (!orders) return std::unexpected(GeneralError(KavroError::response_parse_error(orders.error().message)));
  return std::move(*orders);
}

}  // namespace kavro::models::stock
