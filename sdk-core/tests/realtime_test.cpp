// The market-data side of the token exchange without the gateway: URL parsing, the streaming
// endpoint checks and the token reply reading.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/kavro_sdk/auth/realtime.h"
#include "logging/log.h"
#include "util/record.h"
#include "util/url.h"

namespace kavro::kavro_sdk::auth {
namespace {

// Scheme and host come back in lower case. The path leaves out user info, query and fragment, and
// is "/" where a URL with a host has none. A URL without a host, such as mailto:someone, keeps its
// path without a slash.
TEST(Url, ParsesTheParts) {
  struct Case {
    const char* text;
    std::string scheme;
    std::optional<std::string> host;
    // Empty both when no port is written and when it is the scheme's default, so wss with :443
    // equals wss without it, while 8443 is kept.
    std::optional<std::uint16_t> port;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"wss://Speed.MD.Example:443/marketdata", "wss", "speed.md.example", std::nullopt, "/marketdata"},
      {"WSS://h.example:8443", "wss", "h.example", 8443, "/"},
      {"https://user:pw@h.example/a/b?q=1#f", "https", "h.example", std::nullopt, "/a/b"},
      {"ws://[::1]:9000/x", "ws", "[::1]", 9000, "/x"},
      {"wss://127.0.0.1/x", "wss", "127.0.0.1", std::nullopt, "/x"},
      {"mailto:someone", "mailto", std::nullopt, std::nullopt, "someone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = util::parse_url(c.text);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
  // target() keeps the query that path drops, and bare_host() takes the brackets off an IPv6 host.
  EXPECT_EQ(util::parse_url("https://h.example/a?b=1")->target(), "/a?b=1");
  EXPECT_EQ(util::parse_url("wss://[::1]/")->bare_host(), "::1");
}

TEST(Url, RefusesWithTheParserMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"not a url", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"/marketdata", "relative URL without a base"},
      {"1ws://h", "relative URL without a base"},
      {"wss://", "empty host"},
      {"wss://:443/x", "empty host"},
      {"wss://h.example:99999/", "invalid port number"},
      {"wss://h.example:8x/", "invalid port number"},
      {"wss://h ex.example/", "invalid domain character"},
      {"wss://h<x/", "invalid domain character"},
      {"wss://300.1.1.1/", "invalid IPv4 address"},
      {"wss://[::g]/", "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = util::parse_url(c.text);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), c.message);
  }
}

// Neither case nor blanks are adjusted. The message repeats the text as received, hence the double
// blank in the second one.
TEST(Realtime, ModeNamesAreExact) {
  EXPECT_EQ(parse_realtime_mode("speed"), RealtimeMode::Speed);
  EXPECT_EQ(parse_realtime_mode("normal"), RealtimeMode::Normal);
  EXPECT_EQ(parse_realtime_mode("Speed").error(), "invalid mode: Speed, expected 'speed' or 'normal'");
  EXPECT_EQ(parse_realtime_mode(" speed").error(), "invalid mode:  speed, expected 'speed' or 'normal'");
}

// A version is a whole path segment: v, digits, and at most one dot followed by more digits. So
// v10.25 counts, while v1.0.1, v1. and v1x do not. Empty segments are passed over, as //v3 shows.
TEST(Realtime, VersionSegments) {
  struct Case {
    const char* path;
    bool found;
  };
  const std::vector<Case> cases = {
      {"/v2/marketdata", true},
      {"/marketdata/v1.0", true},
      {"/a/v10.25/b", true},
      {"/marketdata", false},
      {"/v1.0.1", false},
      {"/V1", false},
      {"/v", false},
      {"/v1.", false},
      {"/", false},
      {"", false},
      {"/v1x", false},
      {"//v3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(find_version_segment(c.path), c.found);
  }
}

// An endpoint is judged on its parsed form but returned as received, so the upper-case row passes
// and keeps its capitals. The host has to end in a dot plus the domain: amd.example ends in
// md.example but lacks the dot, and md.example itself has no label before it.
TEST(Realtime, StreamingEndpointChecks) {
  struct Case {
    const char* text;
    const char* reason;  // nullptr: kept as received
  };
  const std::vector<Case> cases = {
      {"wss://a.md.example/marketdata", nullptr},
      {"wss://x.y.md.example/marketdata", nullptr},
      {"WSS://A.MD.EXAMPLE/MarketData", nullptr},
      {"wss://a.md.example/marketdata/v1.0.1", nullptr},
      {"ws://a.md.example/marketdata", ": scheme is not wss"},
      {"https://a.md.example/marketdata", ": scheme is not wss"},
      {"wss://md.example/marketdata", ": host is not *.md.example"},
      {"wss://a.md.example.evil/marketdata", ": host is not *.md.example"},
      {"wss://amd.example/marketdata", ": host is not *.md.example"},
      {"wss://a.md.example/v2/marketdata", ": contains version segment"},
      {"wss://a.md.example/marketdata/v1.0", ": contains version segment"},
      {"not a url", ": relative URL without a base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Opened for each row before the call, so the count of one warning below belongs to this text
    // alone.
    log::ScopedCapture capture;
    auto kept = select_streaming_endpoint(c.text, "md.example");
    if (c.reason == nullptr) {
      EXPECT_EQ(kept, std::optional<std::string>(c.text));
      EXPECT_TRUE(capture.sink().lines().empty());
    } else {
      EXPECT_EQ(kept, std::nullopt);
      const auto lines = capture.sink().lines();
      // Has to hold before lines[0] is read.
      ASSERT_EQ(lines.size(), 1u);
      const auto& line = lines[0];
      EXPECT_EQ(line.level, log::Level::Warn);
      EXPECT_EQ(line.target, kAuthTarget);
      // The reason follows the text directly, which is why each reason in the table begins with
      // its own colon.
      EXPECT_EQ(line.message, std::string("[realtime] ignoring streaming endpoint ") + c.text + c.reason);
    }
  }
}

// A null plan or streaming reads like a missing one and unknown keys are skipped, but a repeated
// key is refused. The two endpoints are judged separately: with ws for speed and wss for normal,
// only speed is dropped.
TEST(Realtime, TokenReplyReadingAndEndpoints) {
  using models::auth::SdkTokenResponse;
  struct Case {
    const char* body;
    std::string error;  // empty: reads
    // Listed as speed, then normal; empty braces mean that neither was accepted.
    RealtimeEndpoints endpoints;
  };
  const std::vector<Case> cases = {
      {R"({"token":"t"})", "", {}},
      {R"({"token":"t","plan":null,"streaming":null,"other":[1]})", "", {}},
      {R"({"token":"t","streaming":{"speed":"wss://s.md.example/marketdata"}})",
       "",
       {"wss://s.md.example/marketdata", std::nullopt}},
      {R"({"token":"t","streaming":{"speed":"ws://s.md.example/x","normal":"wss://n.md.example/x"}})",
       "",
       {std::nullopt, "wss://n.md.example/x"}},
      {R"({"plan":"p"})", "missing field `token`", {}},
      {R"({"token":"t","plan":"a","plan":"b"})", "duplicate field `plan`", {}},
      {R"({"token":1})", "invalid type: integer `1`, expected a string", {}},
      {R"({"token":"t","streaming":"x"})",
       R"(invalid type: string "x", expected struct SdkTokenStreaming)",
       {}},
      {R"("t")", R"(invalid type: string "t", expected struct SdkTokenResponse)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = util::parse_and_read_record<SdkTokenResponse>(c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, c.error);
      // A failed reply holds no record, so the row ends before the dereferences below.
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->token, "t");
    EXPECT_EQ(build_realtime_endpoints(*reply, "md.example"), c.endpoints);
  }
}

// The default settings have to meet the rules applied to endpoints from a reply. The token URL
// contains the segment v1.0, which those rules refuse, so only the two streaming URLs are put
// through select_streaming_endpoint.
TEST(Realtime, BuiltInUrlsLieUnderTheServiceDomain) {
  const MarketDataSettings settings;
  EXPECT_EQ(token_url(settings), settings.rest_base_url + "/v1.0/kavro/auth/sdk-token");
  // Shows that the path of the base URL ends in /marketdata without a trailing slash, since the
  // token path is appended as it is.
  EXPECT_TRUE(util::parse_url(token_url(settings))->path.ends_with("/marketdata/v1.0/kavro/auth/sdk-token"));
  for (const auto& url : {settings.speed_ws_url, settings.normal_ws_url}) {
    SCOPED_TRACE(url);
    // Equality with the input means accepted and unchanged; a refusal would give an empty
    // optional.
    EXPECT_EQ(select_streaming_endpoint(url, settings.service_domain), url);
    EXPECT_EQ(util::parse_url(url)->path, "/marketdata");
  }
  EXPECT_NE(settings.speed_ws_url, settings.normal_ws_url);
  // The added dot demands a subdomain, as the streaming check does.
  EXPECT_TRUE(util::parse_url(settings.rest_base_url)->host->ends_with("." + settings.service_domain));
}

}  // namespace
}  // namespace kavro::kavro_sdk::auth
