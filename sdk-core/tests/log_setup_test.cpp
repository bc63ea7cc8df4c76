// The real set-up installs a process-wide logger that stays for the rest of the process: this
// program holds one test, which runs it from a temporary working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "log_reader.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "util/dates.h"

namespace {

namespace fs = std::filesystem;
using kavro::log::LogSetupError;

struct TempCwd {
  TempCwd() {
    std::string pattern = (fs::temp_directory_path() / "kavro-logsetup-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = pattern;
    old = fs::current_path();
  }
  ~TempCwd() {
    fs::current_path(old);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, old;
};

std::string today() {
  return kavro::log::day_suffix(kavro::util::local_today());
}

TEST(LogSetup, InitLoggingInstallsTheTreeOnceForTheProcess) {
  TempCwd temp;
  const std::string date = today();

  // "./log" cannot be made where a file has that name: nothing is installed, nothing logged.
  fs::create_directory(temp.dir / "blocked");
  fs::current_path(temp.dir / "blocked");
  {
    std::FILE* f = std::fopen("log", "w");
    std::fclose(f);
  }
  auto blocked = kavro::log::init_logging(2);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, LogSetupError::Kind::Io);
  EXPECT_FALSE(kavro::log::enabled(kavro::log::Level::Error));

  // A later call from a working directory that allows it succeeds.
  fs::create_directory(temp.dir / "run");
  fs::current_path(temp.dir / "run");
  const mode_t saved_umask = ::umask(0);
  ASSERT_TRUE(kavro::log::init_logging(2));
  ::umask(saved_umask);
  // The folder and the files hold account numbers and personal IDs: the user's alone.
  EXPECT_EQ(fs::status("log").permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status("log/client.log." + date).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_regular_file("log/client.log." + date));
  EXPECT_TRUE(fs::is_regular_file("log/notify.log." + date));
  EXPECT_FALSE(fs::exists("log/program.log." + date));
  EXPECT_TRUE(kavro::log::enabled(kavro::log::Level::Debug));
  EXPECT_FALSE(kavro::log::enabled(kavro::log::Level::Trace))
      << "trace records are dropped before they are built";

  KLOG_TRACE("sdk_core::kavro::ws_connector", "trace {}", 1);
  KLOG_DEBUG("sdk_core::kavro::ws_connector", "debug {}", 2);
  KLOG_INFO("client", "client {}", 3);
  KLOG_INFO("notify", "notify {}", 4);

  // A second set-up fails and leaves the first in force: no second header in program.log.
  auto again = kavro::log::init_logging(2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, LogSetupError::Kind::AlreadyInstalled);
  {
    kavro::log::ScopedCapture capture;  // a test capture puts the installed logger back afterwards
    KLOG_INFO("client", "captured only");
  }
  KLOG_WARN("sdk_core::kavro", "after {}", 5);
  kavro::log::flush();  // the installed logger writes on its own thread

  using ::testing::ElementsAre;
  using ::testing::MatchesRegex;
  const std::string time =
      R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)? [-+][0-9]{2}:[0-9]{2} )";
  const std::string client = kavro::testing::read_text("log/client.log." + date);
  const std::string notify = kavro::testing::read_text("log/notify.log." + date);
  EXPECT_THAT(client, MatchesRegex(time + R"(INFO\] client 3
)"));
  EXPECT_THAT(notify, MatchesRegex(time + R"(INFO\] notify 4
)"));

  const std::string program = kavro::testing::read_text("log/program.log." + date);
  EXPECT_EQ(program.find("K1 "), 1u);
  EXPECT_EQ(program.find("K1 ", 2), std::string::npos);
  const std::string private_key = KAVRO_LOG_PRIVATE_KEY_FILE;
  if (private_key.empty()) GTEST_SKIP() << "the build's log key was given; its private half is not here";
  auto key = kavro::testing::read_private_key_pem(private_key);
  auto log = kavro::testing::read_program_log("log/program.log." + date, key.get());
  EXPECT_THAT(log.damaged, ::testing::IsEmpty());
  EXPECT_THAT(log.records,
              ElementsAre(MatchesRegex(time + R"(DEBUG sdk_core::kavro::ws_connector\] debug 2)"),
                          MatchesRegex(time + R"(INFO client\] client 3)"),
                          MatchesRegex(time + R"(WARN sdk_core::kavro\] after 5)")));
}

}  // namespace
