/*
 * Turns a fill-history reply into a list of fills, reading each list element with the same
 * single-record reader that is offered on its own, so both routes accept the same record forms.
 */
#include "kavro/models/futopt/filled_data.h"

#include <utility>

#include "kavro/models/stock/filled.h"

namespace kavro::models::futopt {

std::expected<FutOptFilledData, util::JsonError> read_futopt_filled_records(const util::Json& value) {
  return util::read_record<FutOptFilledData>(value);
}

std::expected<std::vector<FutOptFilledData>, GeneralError> futopt_filled_data_from_reply(
    const util::Json& reply) {
  // The wrapper is the stock fill history's: one optional "XBFTXFILS" of any value.
  auto response = util::read_record<stock::FilledResponse>(reply);
  if (!response) return std::vector<FutOptFilledData>();
  const auto empty = [] {
    return std::unexpected(GeneralError(KavroError(KavroError::EmptyTargetResponseError{})));
  };
  if (!response->xbftxfils || !response->xbftxfils->is_object()) return empty();
  auto inner = response->xbftxfils->find("XBFTXFILS");
  // The key occurs at two levels, {"XBFTXFILS":{"XBFTXFILS":[...]}}. An empty inner list passes
  // this test and gives an empty result, not the error.
  if (inner == response->xbftxfils->end() || !inner->is_array()) return empty();
  std::vector<FutOptFilledData> out;
  out.reserve(inner->size());
  for (const auto& element : *inner) {
    auto fill = read_futopt_filled_records(element);
    if (!fill)
      return std::unexpected(GeneralError(KavroError::response_parse_error(std::move(fill.error().message))));
    out.push_back(std::move(*fill));
  }
  return out;
}

}  // namespace kavro::models::futopt
