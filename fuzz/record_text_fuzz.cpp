// Arbitrary bytes read as the records of an order reply straight from the text and from the parsed
// document: both roads must give the same record or the same error text, the reply check of a body
// read from its text must agree with the one of its document, and checking a value without building
// it must agree with parsing it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "kavro/models/futopt/order_result.h"
#include "kavro/models/stock/order_result.h"
#include "kavro/reply_status.h"
#include "util/json.h"
#include "util/record_text_reader.h"

namespace {

namespace util = kavro::util;

template <typename R>
std::string outcome_text(const std::expected<R, util::JsonError>& read) {
  if (!read)
    return "error " + std::to_string(static_cast<int>(read.error().kind)) + ": " + read.error().message;
  return util::dump_json(util::write_record(*read));
}

template <typename R>
void same_reading(std::string_view text) {
  if (outcome_text(util::read_record_direct<R>(text)) != outcome_text(util::parse_and_read_record<R>(text)))
    std::abort();
}

void same_reply_check(std::string_view text) {
  auto check = kavro::check_order_reply_text(text);
  if (std::holds_alternative<kavro::OrderReplyText::NeedsDocument>(check.outcome)) return;
  auto parsed = util::parse_json(text);
  if (!parsed) std::abort();  // settled from the text: it must be JSON
  auto checked = kavro::parse_response(std::move(*parsed));
  if (const auto* failed = std::get_if<kavro::OrderReplyText::Failed>(&check.outcome)) {
    if (checked || checked.error().display() != failed->error.display()) std::abort();
    return;
  }
  if (!checked) std::abort();
  auto direct = kavro::models::stock::order_result_from_record_text(
      std::get<kavro::OrderReplyText::Passed>(check.outcome).record);
  auto document = kavro::models::stock::order_result_from_reply(std::move(*checked));
  if (direct.has_value() != document.has_value()) std::abort();
  if (direct ? !(*direct == *document) : direct.error().display() != document.error().display()) std::abort();
}

void same_check(std::string_view text) {
  std::size_t checked_pos = 0;
  std::size_t parsed_pos = 0;
  auto checked = util::next_json_text(text, checked_pos);
  auto parsed = util::next_json_value(text, parsed_pos);
  if (checked.has_value() != parsed.has_value()) std::abort();
  if (!checked) {
    if (checked.error() != parsed.error()) std::abort();
    return;
  }
  if (checked->has_value() != parsed->has_value() || checked_pos != parsed_pos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  same_reading<kavro::models::stock::OrderResult>(text);
  same_reading<kavro::models::futopt::FutOptOrderResult>(text);
  same_reading<kavro::TAStatus>(text);
  same_reply_check(text);
  same_check(text);
  return 0;
}
