/*
 * Obtains the market-data token over HTTPS and decides which of the streaming endpoints named in
 * the reply may be kept. request_sdk_token posts the authorization and sorts transport failures
 * into different error kinds; its parsed reply is what build_realtime_endpoints takes, which runs
 * the speed and normal endpoints separately through select_streaming_endpoint. A refused endpoint
 * costs only a warning and an empty slot, not an error. The functions share no mutable state.
 */
#include "kavro/kavro_sdk/auth/realtime.h"

#include "logging/log.h"
#include "transport/https_client.h"
#include "util/json.h"
#include "util/text.h"
#include "util/url.h"

namespace kavro::kavro_sdk::auth {

namespace {

// Empty text is not a number here, which is what makes "v" and "v1." fail as version segments.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits at the first dot only: "v1" and "v1.0" match, while "v1.0.2" does not, because the part
// after the first dot, "0.2", still holds a non-digit.
bool is_version_segment(std::string_view segment) {
  if (!segment.starts_with('v')) return false;
  segment.remove_prefix(1);
  const auto dot = segment.find('.');
  if (dot == std::string_view::npos) return all_digits(segment);
  return all_digits(segment.substr(0, dot)) && all_digits(segment.substr(dot + 1));
}

// Returns the empty optional itself, so that a failed check can log and leave in a single return
// statement.
std::optional<std::string> refuse(std::string_view text, std::string_view reason) {
  KLOG_WARN(kAuthTarget, "[realtime] ignoring streaming endpoint {}{}", text, reason);
  return std::nullopt;
}

}  // namespace

std::string token_url(const MarketDataSettings& settings) {
  return settings.rest_base_url + std::string(kTokenPath);
}

std::expected<RealtimeMode, std::string> parse_realtime_mode(std::string_view text) {
  if (text == "speed") return RealtimeMode::Speed;
  if (text == "normal") return RealtimeMode::Normal;
  return std::unexpected("invalid mode: " + std::string(text) + ", expected 'speed' or 'normal'");
}

// For "/marketdata/v1.0/x" the loop tests "marketdata", then "v1.0", and stops there. On the last
// segment find gives npos, so substr takes the whole remainder and it is still tested before the
// loop ends.
bool find_version_segment(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    if (is_version_segment(path.substr(0, slash))) return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

std::optional<std::string> select_streaming_endpoint(std::string_view text, std::string_view service_domain) {
  auto url = util::parse_url(text);
  if (!url) return refuse(text, ": " + url.error());
  if (url->scheme != "wss") return refuse(text, ": scheme is not wss");
  // The leading dot makes the match fall on a label boundary: with domain "a.com", "x.a.com"
  // passes, but "a.com" and "xa.com" do not.
  const std::string suffix = "." + std::string(service_domain);
  if (!url->host || !url->host->ends_with(suffix)) return refuse(text, ": host is not *" + suffix);
  if (find_version_segment(url->path)) return refuse(text, ": contains version segment");
  return std::string(text);
}

RealtimeEndpoints build_realtime_endpoints(const models::auth::SdkTokenResponse& reply,
                                           std::string_view service_domain) {
  RealtimeEndpoints out;
  if (!reply.streaming) return out;
  if (reply.streaming->speed) out.speed = select_streaming_endpoint(*reply.streaming->speed, service_domain);
  if (reply.streaming->normal)
    out.normal = select_streaming_endpoint(*reply.streaming->normal, service_domain);
  return out;
}

std::expected<models::auth::SdkTokenResponse, GeneralError> request_sdk_token(
    const MarketDataSettings& settings, std::string_view authorization) {
  const std::string url_text = token_url(settings);
  auto url = util::parse_url(url_text);
  if (!url)
    return std::unexpected(KavroError::realtime_error("invalid URL " + url_text + ": " + url.error()));
  util::Json payload = util::Json::object();
  const util::ReleaseAtEnd release(payload);
  payload["payload"] = std::string(authorization);
  auto reply =
      transport::https_post(*url, "application/json", util::dump_json(payload), settings.request_timeout);
  if (!reply) {
    using End = transport::HttpsFailure::End;
    // Only the ends that need their own error return inside the switch. A time-out before the
    // body, a failure and an interruption break out and share the RealtimeError below it.
    switch (reply.error().end) {
      case End::Exit:  // the process's exit ends it as every call it ends
        return std::unexpected(GeneralError::ended_by_exit());
      case End::Forked:
        return std::unexpected(GeneralError::ended_by_fork());
      case End::TimedOut:
        if (reply.error().stage == transport::HttpsFailure::Stage::Body)
          return std::unexpected(GeneralError::http(std::move(reply.error().text)));
        break;
      case End::Failed:
      case End::Interrupted:
        break;
    }
    return std::unexpected(KavroError::realtime_error(std::move(reply.error().text)));
  }
  auto token = util::parse_and_read_record<models::auth::SdkTokenResponse>(reply->body);
  if (!token) return std::unexpected(GeneralError::http("Failed to read JSON: " + token.error().message));
  return std::move(*token);
}

std::string optional_log_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + util::quoted_text(*text) + ")";
}

}  // namespace kavro::kavro_sdk::auth
