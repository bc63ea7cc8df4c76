// The logging facade: nothing happens before a sink is installed (not even the formatting of the
// arguments), and the level filters before anything is formatted.
#include <gtest/gtest.h>

#include <memory>

#include "logging/log.h"

namespace {

TEST(Log, NothingBeforeSetupAndLevelFiltering) {
  int formatted = 0;
  auto expensive = [&] {
    ++formatted;
    return 1;
  };
  KLOG_ERROR("client", "x {}", expensive());
  EXPECT_EQ(formatted, 0);  // no sink installed: the arguments are not even evaluated

  auto sink = std::make_shared<kavro::log::CaptureSink>();
  kavro::log::set_sink(sink, kavro::log::Level::Info);
  KLOG_DEBUG("client", "dropped {}", expensive());
  KLOG_INFO("notify", "kept {}", expensive());
  EXPECT_EQ(formatted, 1);
  auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "notify");
  EXPECT_EQ(lines[0].message, "kept 1");
  EXPECT_TRUE(sink->contains("kept", "notify"));
  EXPECT_FALSE(sink->contains("kept", "client"));
  kavro::log::set_sink(nullptr, kavro::log::Level::Trace);
  EXPECT_FALSE(kavro::log::enabled(kavro::log::Level::Error));
}

}  // namespace
