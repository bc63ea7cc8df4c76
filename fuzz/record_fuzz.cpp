// Arbitrary bytes through the JSON parser, the record reader (object, array and text forms) and
// both text forms, plus writing back. Nothing may crash, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/record.h"
#include "util/text_form.h"
#include "util/utf8.h"

namespace fuzz_records {

struct Detail {
  std::optional<std::int32_t> function_type;
  std::string modified_time;
  std::optional<std::int64_t> before_qty;
  std::optional<double> before_price;
};

struct Wrapper {
  std::optional<std::vector<Detail>> details;
};

// Never returns an error: a value that cannot be read as a Wrapper, an empty result and a Wrapper
// without details all come back as an absent list.
std::expected<std::optional<std::vector<Detail>>, kavro::util::JsonError> lenient_details(
    const kavro::util::Json& j) {
  auto w = kavro::util::read_value<std::optional<Wrapper>>(j);
  // The first test catches a read error and the second a successful read that holds no Wrapper;
  // both must pass before the dereference below.
  if (!w || !*w) return std::optional<std::vector<Detail>>();
  return std::move((*w)->details);
}

// Mixes plain and optional members on purpose of coverage: price is a bare double and after_price
// an optional one, and both are marked kOptional in the field list.
struct Order {
  std::int32_t domn = 0;
  std::string date;
  std::optional<std::uint64_t> seq;
  double price = 0;
  std::optional<double> after_price;
  std::optional<bool> flag;
  std::optional<std::string> user_def;
  std::string secret;
  kavro::util::Json extra;
  std::vector<std::int64_t> numbers;
  std::optional<std::vector<Detail>> details;
};

}  // namespace fuzz_records

namespace kavro::util {
using namespace fuzz_records;
// An explicit specialization must be declared before the first use that would instantiate the
// primary template, so this block has to stay above the code that reads or prints these types.
template <>
inline constexpr auto kRecord<Detail> = RecordInfo{"OrderDetail", OptionalStyle::Bare, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<Detail> = FieldList{
    field("tttp", "function_type", &Detail::function_type, kOptional),
    field("tttm", "modified_time", &Detail::modified_time),
    field("ttov", "before_qty", &Detail::before_qty, kOptional),
    field("ttor", "before_price", &Detail::before_price, kOptionalTrailing),
};
template <>
inline constexpr auto kRecord<Wrapper> = RecordInfo{"Wrapper"};
template <>
inline constexpr auto kFields<Wrapper> =
    FieldList{field("XBFTXSTTS", "details", &Wrapper::details, kOptional)};
template <>
inline constexpr auto kRecord<Order> = RecordInfo{"OrderResult", OptionalStyle::Bare, RepeatedKeys::Refuse};
// The details entry reads through lenient_details, so malformed details leave the list absent
// instead of failing the whole Order through that reader.
template <>
inline constexpr auto kFields<Order> = FieldList{
    field("domn", "domn", &Order::domn),
    field("date", "date", &Order::date),
    field("seq", "seq", &Order::seq, kOptional),
    field("txpr", "price", &Order::price, kOptional),
    field("txvp", "after_price", &Order::after_price, kOptional).printed(Print::Wrapped),
    field("flag", "flag", &Order::flag, kOptional).printed(Print::PyBool),
    field("clor", "user_def", &Order::user_def, kOptional),
    field("auin", "secret", &Order::secret, kOptional).secret(),
    field("ext", "extra", &Order::extra, kOptional),
    field("nums", "numbers", &Order::numbers, kOptional),
    field("XBFTXSTTS", "details", &Order::details, kOptionalTrailing)
        .read_with(&lenient_details)
        .printed(Print::MultiLine),
};
}  // namespace kavro::util

namespace {

// Reads the value as T, then prints and writes back whatever was read. The results are dropped
// because only a crash, a sanitizer report or an abort counts as a finding.
template <typename T>
void exercise(const kavro::util::Json& value) {
  auto record = kavro::util::read_value<T>(value);
  if (!record) {
    // Reading errors reach Python as str.
    if (!kavro::util::is_valid_utf8(record.error().message)) std::abort();
    // A refused value is an ordinary outcome for arbitrary input, and there is no record to print.
    return;
  }
  (void)kavro::util::single_line(*record);
  (void)kavro::util::multi_line(*record);
  (void)kavro::util::single_line(*record, kavro::util::TextFlavor::Python);
  (void)kavro::util::dump_json(kavro::util::write_value(*record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t pos = 0;
  // The cap bounds the work spent on one input, while pos carries the place in the text from one
  // round to the next.
  for (int i = 0; i < 4; ++i) {
    auto next = kavro::util::next_json_value(text, pos);
    // Stops both on a parse error and on a success that carries no value.
    if (!next || !*next) break;
    const auto& value = **next;
    (void)kavro::util::dump_json(value);
    (void)kavro::util::single_line(value);
    // One value is tried in three shapes; those that do not fit end in the error branch of
    // exercise, which checks the message.
    exercise<fuzz_records::Order>(value);
    exercise<fuzz_records::Detail>(value);
    exercise<std::vector<fuzz_records::Order>>(value);
  }
  // Starts again from the whole text, not from pos, so this road also runs when the loop above
  // stopped at once.
  auto from_text = kavro::util::parse_and_read_record<fuzz_records::Order>(text);
  if (from_text) (void)kavro::util::multi_line(*from_text);
  if (!from_text && !kavro::util::is_valid_utf8(from_text.error().message)) std::abort();
  return 0;
}
