#pragma once
// The market-data side of the token exchange: the service's built-in URLs (as settings, so that a
// test can point them at its own server), the streaming modes, the checks a streaming endpoint
// named by the service must pass before the SDK keeps it, and the HTTPS token request itself.
// The gateway half of the exchange and the SDK object's endpoints are in auth/auth.h.
//
// Pure functions apart from the HTTPS request and the log lines (target kAuthTarget); safe from
// any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/models/auth/sdk_token.h"
#include "logging/targets.h"
#include "vocabulary/error.h"

namespace kavro::kavro_sdk::auth {

// Where the market-data service lives. The defaults are the service in use; every host lies
// under `service_domain`.
struct MarketDataSettings {
  std::string speed_ws_url = "wss://speed.marketdata.kavro.com.tw/marketdata";
  std::string normal_ws_url = "wss://stream.marketdata.kavro.com.tw/marketdata";
  std::string rest_base_url = "https://api.marketdata.kavro.com.tw/marketdata";
  // A streaming endpoint is kept only when its host lies strictly under this domain.
  std::string service_domain = "marketdata.kavro.com.tw";
  // Bounds the whole HTTPS token request.
  std::chrono::milliseconds request_timeout{30'000};
};

inline constexpr std::string_view kTokenPath = "/v1.0/kavro/auth/sdk-token";

// The REST base URL followed by kTokenPath.
std::string token_url(const MarketDataSettings& settings);

enum class RealtimeMode : std::uint8_t { Speed, Normal };

// "speed" or "normal", exactly; otherwise "invalid mode: <text>, expected 'speed' or 'normal'".
std::expected<RealtimeMode, std::string> parse_realtime_mode(std::string_view text);

// The streaming endpoints kept from the last successful exchange.
struct RealtimeEndpoints {
  std::optional<std::string> speed;
  std::optional<std::string> normal;
  bool operator==(const RealtimeEndpoints&) const = default;
};

// True when a segment of the path (split at "/", leading "/" dropped) is "v" + digits, optionally
// followed by "." + digits, and nothing else.
bool find_version_segment(std::string_view path);

// The endpoint text exactly as received when it parses, its scheme is "wss", its host lies under
// `service_domain` (not the bare domain) and its path has no version segment; otherwise a warning
// saying why, and nothing.
std::optional<std::string> select_streaming_endpoint(std::string_view text, std::string_view service_domain);

// The reply's streaming endpoints that pass select_streaming_endpoint; none without `streaming`.
RealtimeEndpoints build_realtime_endpoints(const models::auth::SdkTokenResponse& reply,
                                           std::string_view service_domain);

// POSTs {"payload": <authorization>} to the token URL and reads the reply. Errors: RealtimeError
// with the HTTPS client's text (no connection, TLS, status 400 or more, time-out before the body);
// a facility error "Failed to read JSON: <reader message>" for a reply that is no SdkTokenResponse;
// the time-out text itself when the body does not arrive in time; ConnectionClosed once the process's
// exit has begun (the request is refused or cut short).
std::expected<models::auth::SdkTokenResponse, GeneralError> request_sdk_token(
    const MarketDataSettings& settings, std::string_view authorization);

// The log form of the exchange's outcome: `None` or `Some("text")`.
std::string optional_log_text(const std::optional<std::string>& text);

}  // namespace kavro::kavro_sdk::auth
