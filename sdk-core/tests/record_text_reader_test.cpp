// Reading a record straight from its text against reading it from the parsed document: for every
// text, read_record_direct<R> must give what read_record<R>(parse_json(text)) gives, the same
// record or the same error text; and checking a value without building it must fail where parsing
// fails, with the same text.
#include "util/record_text_reader.h"

#include "kavro/models/futopt/order_result.h"
#include "kavro/models/stock/order_result.h"
#include "kavro/reply_status.h"
#include "util/json.h"

#include <golden.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using kavro::TAStatus;
using kavro::models::futopt::FutOptOrderResult;
using kavro::models::stock::OrderResult;
namespace util = kavro::util;

using Members = std::vector<std::pair<std::string, std::string>>;  // key, value text

std::string object_text(const Members& members, std::string_view space = "") {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i != 0) out += ",";
    out += space;
    out += "\"" + members[i].first + "\"" + std::string(space) + ":" + std::string(space) + members[i].second;
  }
  return out + std::string(space) + "}";
}

Members members_of(const util::Json& object) {
  Members out;
  for (const auto& [key, value] : object.items()) out.emplace_back(key, util::dump_json(value));
  return out;
}

// What a reading gives, comparable: the record as written back, or the error.
template <typename R>
std::string outcome_text(const std::expected<R, util::JsonError>& read) {
  if (!read)
    return "error " + std::to_string(static_cast<int>(read.error().kind)) + ": " + read.error().message;
  return util::dump_json(util::write_record(*read));
}

template <typename R>
void expect_same_reading(const std::string& text) {
  SCOPED_TRACE(text.substr(0, 300));
  EXPECT_EQ(outcome_text(util::read_record_direct<R>(text)),
            outcome_text(util::parse_and_read_record<R>(text)));
}

// Values put in place of a member: every kind, integers at and beyond each range, texts with
// escapes, containers with repeated keys.
const std::vector<std::string> kOddValues = {"null",
                                             "true",
                                             "false",
                                             R"("x")",
                                             R"("")",
                                             R"("\u00e9\ud83d\ude00\n\"\\\/")",
                                             R"("é")",
                                             "0",
                                             "-0",
                                             "-1",
                                             "1.5",
                                             "-2.5e3",
                                             "1E2",
                                             "0.1",
                                             "1e-400",
                                             "1e400",
                                             "2147483647",
                                             "2147483648",
                                             "-2147483649",
                                             "9223372036854775807",
                                             "9223372036854775808",
                                             "-9223372036854775808",
                                             "-9223372036854775809",
                                             "18446744073709551615",
                                             "18446744073709551616",
                                             "[]",
                                             R"([1,"a",null])",
                                             "{}",
                                             R"({"a":{"b":[1]},"a":2})",
                                             R"([{"tttp":30,"tttp":31}])",
                                             R"({"XBFTXSTTS":[{"tttp":50}]})"};

// Doubles that are hard to round: halfway between two neighbours (a tie goes to the even one), a
// hair either side of halfway after hundreds of digits, the smallest normal, the subnormals down to
// the last step before zero, the largest finite value and the first text beyond it, and digits far
// from the point with an exponent that brings them back.
const std::vector<std::string> kHardDoubles = {
    "9007199254740993",                                         // 2^53 + 1 as an integer: to 2^53
    "9007199254740993.0",                                       // the same as a fraction
    "9007199254740995.0",                                       // a tie upwards, to 2^53 + 4
    "1.00000000000000011102230246251565404236316680908203125",  // 1 + 2^-53 exactly: to 1
    "1.00000000000000011102230246251565404236316680908203125" + std::string(700, '0') + "1",  // a hair over
    "1.00000000000000011102230246251565404236316680908203124" + std::string(700, '9'),        // a hair under
    "0.1000000000000000055511151231257827021181583404541015625",  // the double nearest 0.1, exactly
    "2.2250738585072014e-308",                                    // the smallest normal
    "2.2250738585072011e-308",                                    // to the largest subnormal
    "4.9406564584124654e-324",                                    // the smallest subnormal
    "-4.9406564584124654e-324",
    "2.4703282292062328e-324",  // just over half the smallest subnormal: up to it
    "2.4703282292062327e-324",  // just under: zero
    "1.7976931348623157e308",   // the largest finite value
    "1.7976931348623158e308",   // rounds down to it
    "1.7976931348623159e308",   // past halfway to 2^1024: beyond every double
    "-0.0",
    "0." + std::string(399, '0') + "1e400",  // 1
    "1" + std::string(400, '0') + "e-400",   // 1
};

// Texts that are broken, or of a form only the parser takes, whatever the record.
const std::vector<std::string> kOddTexts = {"",
                                            " ",
                                            "{",
                                            "}",
                                            "[",
                                            "nul",
                                            "5",
                                            "null",
                                            R"("x")",
                                            "[1,2]",
                                            "[]",
                                            "{} x",
                                            "{}{}",
                                            "{},",
                                            R"({"a":})",
                                            R"({"a" 1})",
                                            R"({"a":1,})",
                                            R"({,"a":1})",
                                            R"({"a":01})",
                                            R"({"a":1.})",
                                            R"({"a":-})",
                                            R"({"a":tru})",
                                            "\xEF\xBB\xBF{}",
                                            R"({"a":"\ud800"})",
                                            R"({"a":"\udc00"})",
                                            R"({"a":"\ud800\u0041"})",
                                            R"({"a":"\x"})",
                                            "{\"a\":\"\x01\"}",
                                            "{\"a\":\"\xC3\"}",
                                            "{\"a\":\"\xED\xA0\x80\"}",
                                            "{\"\xFF\":1}",
                                            R"({"a":1e400})",
                                            R"({"\u0000":1})",
                                            R"({"a":[1,[2,{"b":null}]],"c":{"d":{}}})",
                                            " \t\n{ } \r\n"};

// The key with its characters from `from` to `to` (not included) written as \u escapes.
std::string escape_chars(const std::string& key, std::size_t from, std::size_t to) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = key.substr(0, from);
  for (std::size_t i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    out += std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
  }
  return out + key.substr(to);
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The variants of one record's text: as it is, reordered, spaced; each member missing, repeated,
// spelled with an escape, repeated under a spelling that is the same key only once its escapes are
// decoded, or given each odd value and each hard double; two members wrong at once (the first check
// in key order wins, whatever the text's order); deep nesting around the limit; the odd texts.
std::vector<std::string> variants(const Members& members) {
  std::vector<std::string> out;
  Members reversed(members.rbegin(), members.rend());
  out.push_back(object_text(members));
  out.push_back(object_text(reversed));
  out.push_back(object_text(members, " \n\t"));
  for (std::size_t i = 0; i < members.size(); ++i) {
    Members without = members;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
    out.push_back(object_text(without));
    Members twice = members;
    twice.push_back(members[i]);
    out.push_back(object_text(twice));
    twice.back().second = "null";
    out.push_back(object_text(twice));
    const std::string& key = members[i].first;
    Members escaped = members;
    escaped[i].first = escape_chars(key, 0, 1);
    out.push_back(object_text(escaped));
    // The plain key, then the key escaped whole with a value of its own.
    Members twin = members;
    twin.emplace_back(escape_chars(key, 0, key.size()), "null");
    out.push_back(object_text(twin));
    // Two spellings that differ, neither of them plain, the later one wrong.
    escaped.emplace_back(escape_chars(key, key.size() - 1, key.size()), "[]");
    out.push_back(object_text(escaped));
    for (const auto* values : {&kOddValues, &kHardDoubles}) {
      for (const auto& odd : *values) {
        Members changed = members;
        changed[i].second = odd;
        out.push_back(object_text(changed));
      }
    }
  }
  // Every pair wrong at once, the text in reverse key order: the check that comes first in key
  // order must win.
  for (std::size_t i = 0; i < reversed.size(); ++i) {
    for (std::size_t j = i + 1; j < reversed.size(); ++j) {
      Members two = reversed;
      two[i].second = "[]";
      two[j].second = "[]";
      out.push_back(object_text(two));
    }
  }
  for (const std::size_t depth : {127u, 128u, 129u, 400u}) {
    Members deep = members;
    deep.emplace_back("zz_unknown", nested(depth));
    out.push_back(object_text(deep));
  }
  out.insert(out.end(), kOddTexts.begin(), kOddTexts.end());
  return out;
}

// The variants of an order record's change records, in place in the record's text: each member of
// each record in the list under "XBFTXSTTS" varied as variants() does, and the member of the
// wrapper around that list; besides, the wrapper in its one-element array form.
std::vector<std::string> detail_variants(const util::Json& record) {
  Members members = members_of(record);
  const auto details = std::ranges::find(members, std::string("XBFTXSTTS"), &Members::value_type::first);
  EXPECT_NE(details, members.end());
  if (details == members.end()) return {};
  const auto with_details = [&](const std::string& text) {
    details->second = text;
    return object_text(members);
  };
  const util::Json& list = record["XBFTXSTTS"]["XBFTXSTTS"];
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (const auto& varied : variants(members_of(list[i]))) {
      std::string items;
      for (std::size_t j = 0; j < list.size(); ++j) {
        if (j != 0) items += ",";
        items += j == i ? varied : util::dump_json(list[j]);
      }
      out.push_back(with_details(object_text({{"XBFTXSTTS", "[" + items + "]"}})));
    }
  }
  for (const auto& wrapper : variants(members_of(record["XBFTXSTTS"]))) out.push_back(with_details(wrapper));
  out.push_back(with_details("[" + util::dump_json(list) + "]"));
  return out;
}

// The text is read to its end without the document road.
template <typename R>
bool reads_directly(const std::string& text) {
  util::text_reader::Cursor cursor(text);
  return util::text_reader::open_object_text(text, cursor) && util::text_reader::read_object<R>(cursor) &&
         cursor.at_end();
}

TEST(RecordTextReader, ReadsEveryOrderReplyRecordAsTheDocumentDoes) {
  const util::Json stock = kavro::testing::golden_reply("stock/order_result");
  const util::Json futopt = kavro::testing::golden_reply("futopt/order_result");
  ASSERT_TRUE(stock.contains("XBFTXORD"));
  ASSERT_TRUE(futopt.contains("XBFTXORD"));
  for (const auto& text : variants(members_of(stock["XBFTXORD"]))) expect_same_reading<OrderResult>(text);
  for (const auto& text : variants(members_of(futopt["XBFTXORD"])))
    expect_same_reading<FutOptOrderResult>(text);
  for (const auto& text : detail_variants(stock["XBFTXORD"])) expect_same_reading<OrderResult>(text);
  for (const auto& text : detail_variants(futopt["XBFTXORD"])) expect_same_reading<FutOptOrderResult>(text);
  const Members status = {{"date", R"("20250102")"}, {"time", R"("09:00:00")"}, {"code", "0"}, {"count", "1"},
                          {"cause", R"("ok")"},      {"erro", R"("0")"}};
  for (const auto& text : variants(status)) expect_same_reading<TAStatus>(text);
}

TEST(RecordTextReader, ReadsAGoodRecordWithoutFallingBackAndFinishesItAsTheDocumentRoad) {
  // The direct reading of the golden reply's record is the document's, finished the same way.
  const util::Json reply = kavro::testing::golden_reply("stock/order_result");
  const std::string record = util::dump_json(reply["XBFTXORD"]);
  // Read directly, not left to the document.
  EXPECT_TRUE(reads_directly<OrderResult>(record));
  EXPECT_TRUE(reads_directly<FutOptOrderResult>(
      util::dump_json(kavro::testing::golden_reply("futopt/order_result")["XBFTXORD"])));
  EXPECT_TRUE(reads_directly<TAStatus>(R"({"date":"d","time":"t","code":0,"count":1})"));
  auto direct = kavro::models::stock::order_result_from_record_text(record);
  auto document = kavro::models::stock::order_result_from_reply(reply);
  ASSERT_TRUE(direct.has_value()) << direct.error().display();
  ASSERT_TRUE(document.has_value()) << document.error().display();
  EXPECT_TRUE(*direct == *document);
  auto none = kavro::models::stock::order_result_from_record_text(std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(),
            kavro::models::stock::order_result_from_reply(util::Json::object()).error().display());
}

TEST(RecordTextReader, CheckingAValueFailsWhereParsingFailsWithTheSameText) {
  std::vector<std::string> texts = kOddTexts;
  texts.insert(texts.end(), kOddValues.begin(), kOddValues.end());
  texts.insert(texts.end(), kHardDoubles.begin(), kHardDoubles.end());
  texts.push_back(nested(128));
  texts.push_back(nested(129));
  texts.push_back(R"({"a":1} {"b":[2]} )");
  texts.push_back(R"({"a":"}"}[1)");
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    std::size_t checked_pos = 0;
    std::size_t parsed_pos = 0;
    for (int round = 0; round < 3; ++round) {
      auto checked = util::next_json_text(text, checked_pos);
      auto parsed = util::next_json_value(text, parsed_pos);
      ASSERT_EQ(checked.has_value(), parsed.has_value());
      if (!checked) {
        EXPECT_EQ(checked.error(), parsed.error());
        break;
      }
      ASSERT_EQ(checked->has_value(), parsed->has_value());
      EXPECT_EQ(checked_pos, parsed_pos);
      if (!*checked) break;
      EXPECT_EQ(util::parse_json(**checked).value(), **parsed);
    }
  }
}

}  // namespace
