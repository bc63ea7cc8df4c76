/*
 * Checks two text helpers against tables: one cuts UTF-8 to 10 bytes without splitting a
 * character, the other accepts a text or returns its offending characters.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Text, UserDefRules) {
  struct Cut {
    std::string input, expected;
  };
  // Each Chinese character takes 3 bytes: three make 9 and a fourth would make 12, while seven
  // letters plus one fit exactly.
  const Cut cuts[] = {
      {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
      {"一二三四", "一二三"},
      {"ABCDEFGHI一", "ABCDEFGHI"},
      {"ABCDEFG一", "ABCDEFG一"},
      {"", ""},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(kavro::util::truncate_utf8_to_10_bytes(c.input), c.expected);
  }

  struct Check {
    std::string input;
    std::optional<std::string> accepted, offending;
  };
  // Offending characters keep their order and repeats.
  const Check checks[] = {
      {"abc123", "abc123", std::nullopt},
      {"", "", std::nullopt},
      {"a-b c!", std::nullopt, "- !"},
      {"x台y台", std::nullopt, "台台"},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.input);
    auto [accepted, offending] = kavro::util::collect_non_alphanumeric(c.input);
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(offending, c.offending);
  }
}

}  // namespace
