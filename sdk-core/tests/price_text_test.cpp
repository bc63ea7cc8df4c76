// The rule on a price the user writes as text, each text judged by every order kind's rule: what
// the digits and the one point allow, what the leading minus and the two places add, and the near
// misses (signs, blanks, separators, exponents, digits of other scripts, a NUL inside the text).
#include "kavro/models/price_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kavro::models {
namespace {

using namespace std::string_view_literals;

TEST(PriceText, EachTextUnderEachRule) {
  struct Case {
    const char* name;
    std::string_view text;
    bool plain, signed_price, two_places;
  };
  const std::vector<Case> cases = {
      {"whole number", "58", true, true, true},
      {"zero", "0", true, true, true},
      {"leading zeros", "007", true, true, true},
      {"two places", "58.25", true, true, true},
      {"trailing point", "58.", true, true, true},
      {"leading point", ".5", true, true, true},
      {"trailing zeros are places", "1.000", true, true, false},
      {"three places", "0.125", true, true, false},
      {"many places", "3.14159265358979323846", true, true, false},
      {"more digits than any number type holds", "123456789012345678901234567890.5", true, true, true},
      {"negative", "-58", false, true, false},
      {"negative fraction", "-0.125", false, true, false},
      {"negative leading point", "-.5", false, true, false},
      {"minus alone", "-", false, false, false},
      {"minus and point", "-.", false, false, false},
      {"two minuses", "--5", false, false, false},
      {"minus after the digits", "5-", false, false, false},
      {"minus after the point", "5.-1", false, false, false},
      {"plus sign", "+5", false, false, false},
      {"empty", "", false, false, false},
      {"point alone", ".", false, false, false},
      {"two points", "1.2.3", false, false, false},
      {"two points together", "1..2", false, false, false},
      {"thousands separator", "1,000", false, false, false},
      {"decimal comma", "1,5", false, false, false},
      {"exponent", "1e3", false, false, false},
      {"upper exponent", "1E3", false, false, false},
      {"hexadecimal", "0x1A", false, false, false},
      {"leading blank", " 58", false, false, false},
      {"trailing blank", "58 ", false, false, false},
      {"blank inside", "5 8", false, false, false},
      {"trailing newline", "58\n", false, false, false},
      {"blank after the minus", "- 5", false, false, false},
      {"NUL after the digits", "58\0"sv, false, false, false},
      {"NUL before the digits",
       "\0"
       "58"sv,
       false, false, false},
      {"full-width digits", "５８", false, false, false},
      {"Arabic-Indic digit", "٥", false, false, false},
      {"full-width point", "58．5", false, false, false},
      {"infinity", "inf", false, false, false},
      {"not a number", "NaN", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_price_text(c.text, kPlainPrice), c.plain) << "plain";
    EXPECT_EQ(is_price_text(c.text, kSignedPrice), c.signed_price) << "signed";
    EXPECT_EQ(is_price_text(c.text, kTwoPlacePrice), c.two_places) << "two places";
  }
}

// The two parts of a rule combine: a minus allowed together with a cap on the places, and a cap of
// none, which leaves whole numbers and a bare trailing point only.
TEST(PriceText, RulesCombineMinusAndPlaces) {
  struct Case {
    const char* name;
    PriceTextRule rule;
    std::string_view text;
    bool expected;
  };
  constexpr PriceTextRule kSignedTwoPlaces{true, 2};
  constexpr PriceTextRule kWholeOnly{false, 0};
  const std::vector<Case> cases = {
      {"signed, two places: negative with two", kSignedTwoPlaces, "-1.25", true},
      {"signed, two places: negative with three", kSignedTwoPlaces, "-1.255", false},
      {"signed, two places: minus alone", kSignedTwoPlaces, "-", false},
      {"whole only: whole number", kWholeOnly, "58", true},
      {"whole only: trailing point", kWholeOnly, "58.", true},
      {"whole only: one place", kWholeOnly, "58.0", false},
      {"whole only: leading point", kWholeOnly, ".5", false},
      {"whole only: negative", kWholeOnly, "-58", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_price_text(c.text, c.rule), c.expected);
  }
}

}  // namespace
}  // namespace kavro::models
