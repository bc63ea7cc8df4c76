/*
 * Pins the version string; a version change must edit it too.
 */
#include "vocabulary/constants.h"

#include <gtest/gtest.h>

TEST(Constants, Version) {
  EXPECT_EQ(kavro::kVersion, "2.5.0");
}
