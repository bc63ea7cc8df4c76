/*
 * Reads the fills of a reply by unwrapping two levels and then converting the elements in order.
 * The outcome depends on where the shape breaks: an unreadable body gives an empty list, a missing
 * level the empty-response error, and a bad list or element a parse error.
 */
#include "kavro/models/stock/filled.h"

#include <utility>

namespace kavro::models::stock {

std::expected<FilledData, util::JsonError> read_filled_data(const util::Json& value) {
  return util::read_record<FilledData>(value);
}

std::expected<std::vector<FilledData>, GeneralError> filled_data_from_reply(const util::Json& reply) {
  auto response = util::read_record<FilledResponse>(reply);
  if (!response) return std::vector<FilledData>();
  const auto empty = [] {
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  };
  // The object test also protects the find() below, and an outer value of another type counts as
  // no data.
  if (!response->xbftxfils || !response->xbftxfils->is_object()) return empty();
  auto inner = response->xbftxfils->find("XBFTXFILS");
  if (inner == response->xbftxfils->end()) return empty();
  // A null under the inner key is present but not an array, so it is a parse error and not an
  // empty response.
  if (!inner->is_array()) {
    return std::unexpected(GeneralError(
        KavroError::response_parse_error(util::JsonError::invalid_type(*inner, "a sequence").message)));
  }
  std::vector<FilledData> out;
  out.reserve(inner->size());
  for (const auto& element : *inner) {
    auto fill = read_filled_data(element);
    if (!fill)
      return std::unexpected(GeneralError(KavroError::response_parse_error(std::move(fill.error().message))));
    out.push_back(std::move(*fill));
  }
  return out;
}

}  // namespace kavro::models::stock
