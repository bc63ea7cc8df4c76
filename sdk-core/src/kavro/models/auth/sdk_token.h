#pragma once
// The market-data service's answer to the token request: the token, the user's plan and the
// streaming endpoints the service names. Keys not listed are skipped; `token` is required, the
// others may be absent or null.

#include <optional>
#include <string>

#include "util/record.h"

namespace kavro::models::auth {

struct SdkTokenStreaming {
  std::optional<std::string> speed;
  std::optional<std::string> normal;
};

struct SdkTokenResponse {
  std::string token;
  std::optional<std::string> plan;
  std::optional<SdkTokenStreaming> streaming;
};

}  // namespace kavro::models::auth

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::auth::SdkTokenStreaming> =
    RecordInfo{"SdkTokenStreaming", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::auth::SdkTokenStreaming> = FieldList{
    field("speed", "speed", &models::auth::SdkTokenStreaming::speed, kOptional),
    field("normal", "normal", &models::auth::SdkTokenStreaming::normal, kOptional),
};

// The token never shows in a text form.
template <>
inline constexpr auto kRecord<models::auth::SdkTokenResponse> =
    RecordInfo{"SdkTokenResponse", OptionalStyle::Wrapped, RepeatedKeys::Refuse};
template <>
inline constexpr auto kFields<models::auth::SdkTokenResponse> = FieldList{
    field("token", "token", &models::auth::SdkTokenResponse::token).secret(),
    field("plan", "plan", &models::auth::SdkTokenResponse::plan, kOptional),
    field("streaming", "streaming", &models::auth::SdkTokenResponse::streaming, kOptional),
};

}  // namespace kavro::util
