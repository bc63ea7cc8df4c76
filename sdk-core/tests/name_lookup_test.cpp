// Name lookups that their caller can walk away from: what comes back, and that a lookup the system
// does not answer holds its caller no longer than its deadline or its check allows.
#include "transport/name_lookup.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "util/interrupt.h"

namespace kavro::transport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace error = boost::asio::error;

// A resolver that answers (the system's answer, or `fails_with`) only when the test lets it; counts
// the lookups that have ended.
class HeldLookups {
 public:
  explicit HeldLookups(std::optional<boost::system::error_code> fails_with) : fails_with_(fails_with) {}
  ~HeldLookups() {
    release();
    // The lookups that their callers left finish on their own threads before the test ends.
    const auto deadline = Clock::now() + 5s;
    while (ended_.load() < started_.load() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ended_.load(), started_.load());
  }
  Lookup lookup() {
    return [this](const std::string& host, const std::string& port) {
      ++started_;
      answer_.wait();
      LookupResult result =
          fails_with_ ? LookupResult(std::unexpected(*fails_with_)) : system_lookup(host, port);
      ++ended_;
      return result;
    };
  }
  void release() {
    if (!released_) {
      released_ = true;
      release_.set_value();
    }
  }

 private:
  const std::optional<boost::system::error_code> fails_with_;
  std::promise<void> release_;
  std::shared_future<void> answer_ = release_.get_future().share();
  bool released_ = false;
  std::atomic<int> started_{0};
  std::atomic<int> ended_{0};
};

// Says stop at its first run.
class StopAtOnce final : public util::InterruptCheck {
  bool run() override { return true; }
};

TEST(NameLookup, AnswersErrorsDeadlinesAndInterruptions) {
  struct Case {
    const char* name;
    std::optional<boost::system::error_code> fails_with;  // the resolver's error
    bool held;             // the resolver does not answer until the case is over
    bool interrupted;      // the caller's check says stop at its first run
    Clock::duration wait;  // the deadline, from the start
    std::optional<boost::system::error_code> error;
  };
  const Case cases[] = {
      {"an answer", std::nullopt, false, false, 5s, std::nullopt},
      {"the lookup's error", error::host_not_found, false, false, 5s, error::host_not_found},
      {"no answer by the deadline", std::nullopt, true, false, 200ms, error::timed_out},
      {"no answer, the caller interrupted", std::nullopt, true, true, 30s, error::operation_aborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldLookups held(c.fails_with);
    if (!c.held) held.release();
    StopAtOnce check;
    std::optional<util::InterruptScope> scope;
    if (c.interrupted) scope.emplace(check);
    const auto start = Clock::now();
    const LookupResult result = look_up("127.0.0.1", "443", start + c.wait, held.lookup());
    // A caller never waits for a lookup that it gave up on: a slice at most after its deadline or
    // its check.
    EXPECT_LT(Clock::now() - start, std::min<Clock::duration>(c.wait, 100ms) + 2s);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error) << result.error().message();
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      ASSERT_EQ(result->size(), 1u);
      EXPECT_EQ(result->begin()->endpoint().address().to_string(), "127.0.0.1");
      EXPECT_EQ(result->begin()->endpoint().port(), 443);
    }
  }
}

}  // namespace
}  // namespace kavro::transport
