#pragma once
// The login request records: the first steps of the four logins and the signed second step of the
// certificate logins, plus the parameter record of the market-data token exchange. Each is one
// field table (util/record.h) that writes the parameter object (keys in byte order, the nonce only
// when one is held) and prints the single-line text form with its secrets masked: the password or
// API key, the signature and the nonce never show in a text form.
//
// None of these records is signed: the second step carries its own signature in `auth`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/record.h"

namespace kavro::models::auth {

inline constexpr std::string_view kCertificateLoginClerk = "32800";
inline constexpr std::string_view kDmaLoginClerk = "32801";

// The `_clid` of the first-step records: "Tesmi_Py_API," followed by the SDK version text.
std::string client_id(std::string_view version);

// First step of `login` (operation "AthMFAAUTHN").
struct AuthenticatePhase1 {
  std::int32_t domn = 0;
  std::int32_t mode = 0;
  std::int32_t auca = 0;
  std::string personal_id;
  std::int32_t auno = 0;
  std::string password;
  std::string version;
  std::string clerk;
  std::int32_t is_json = 1;
  std::optional<std::string> nonce;

  static AuthenticatePhase1 create(std::string personal_id, std::string password, std::string_view version);
};

// Second, signed step of `login` and `apikey_login` (operation "AthMFAAUTHN").
struct AuthenticatePhase2 {
  std::int32_t domn = 0;
  std::int32_t mode = 0;
  std::int32_t auca = 100;
  std::string personal_id;
  std::int32_t auno = 0;
  std::string plaintext;  // the text that was signed: the personal ID
  std::string signature;  // sign_base64 of the plaintext
  std::string clerk;
  std::string serial;  // cert_serial_text of the loaded certificate
  std::int32_t is_json = 1;
  std::optional<std::string> nonce;

  static AuthenticatePhase2 create(std::string personal_id, std::string plaintext, std::string signature,
                                   std::string serial);
};

// First step of `apikey_login` (operation "AthMFAAUTHN").
struct AuthenticateApiKey {
  std::int32_t is_json = 1;
  std::int32_t auca = 300;
  std::string api_key;
  std::int32_t auno = 0;
  std::string clerk;
  std::int32_t domn = 0;
  std::int32_t mode = 0;
  std::string personal_id;
  std::string version;
  std::optional<std::string> nonce;

  static AuthenticateApiKey create(std::string personal_id, std::string api_key, std::string_view version);
};

// The step of `dma_login` (operation "AthPWDAUTHN").
struct DMAAuthenticate {
  std::string personal_id;
  std::int32_t auno = 0;
  std::string auin;  // the password
  std::string clerk;
  std::string version;
  std::int32_t is_json = 1;
  std::optional<std::string> nonce;

  static DMAAuthenticate create(std::string personal_id, std::string password, std::string_view version);
};

// The step of `apikey_dma_login` (operation "AthAPIAUTHN").
struct AuthenticateApiKeyDMA {
  std::int32_t domn = 0;
  std::int32_t mode = 0;
  std::string personal_id;
  std::int32_t auno = 0;
  std::string api_key;
  std::string clerk;
  std::string addr;  // `_addr`, written only when not empty (the logins leave it empty)
  std::int32_t is_json = 1;
  std::string version;
  std::optional<std::string> nonce;

  static AuthenticateApiKeyDMA create(std::string personal_id, std::string api_key, std::string_view version);
};

// The request of the market-data token exchange (operation "Ath3rdAUTHN").
struct AuthEncrypt {
  std::string auau;  // the third party's name
  std::int32_t is_json = 1;
};

inline constexpr std::string_view kThirdPartyName = "TESMI";

namespace detail {
inline std::optional<util::Json> write_unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return util::Json(text);
}
}  // namespace detail

}  // namespace kavro::models::auth

namespace kavro::util {

template <>
inline constexpr auto kRecord<models::auth::AuthenticatePhase1> = RecordInfo{"AuthenticatePhase1"};
template <>
inline constexpr auto kFields<models::auth::AuthenticatePhase1> = FieldList{
    field("domn", "domn", &models::auth::AuthenticatePhase1::domn),
    field("mode", "mode", &models::auth::AuthenticatePhase1::mode),
    field("auca", "auca", &models::auth::AuthenticatePhase1::auca),
    field("ptid", "personal_id", &models::auth::AuthenticatePhase1::personal_id),
    field("auno", "auno", &models::auth::AuthenticatePhase1::auno),
    field("auin", "password", &models::auth::AuthenticatePhase1::password).secret(),
    field("_clid", "version", &models::auth::AuthenticatePhase1::version),
    field("clerk", "clerk", &models::auth::AuthenticatePhase1::clerk),
    field("_json", "is_json", &models::auth::AuthenticatePhase1::is_json),
    field("nonce", "nonce", &models::auth::AuthenticatePhase1::nonce, kOptional).secret(),
};

template <>
inline constexpr auto kRecord<models::auth::AuthenticatePhase2> = RecordInfo{"AuthenticatePhase2"};
template <>
inline constexpr auto kFields<models::auth::AuthenticatePhase2> = FieldList{
    field("domn", "domn", &models::auth::AuthenticatePhase2::domn),
    field("mode", "mode", &models::auth::AuthenticatePhase2::mode),
    field("auca", "auca", &models::auth::AuthenticatePhase2::auca),
    field("ptid", "personal_id", &models::auth::AuthenticatePhase2::personal_id),
    field("auno", "auno", &models::auth::AuthenticatePhase2::auno),
    field("auin", "plaintext", &models::auth::AuthenticatePhase2::plaintext),
    field("auth", "signature", &models::auth::AuthenticatePhase2::signature).secret(),
    field("clerk", "clerk", &models::auth::AuthenticatePhase2::clerk),
    field("ause", "serial", &models::auth::AuthenticatePhase2::serial),
    field("_json", "is_json", &models::auth::AuthenticatePhase2::is_json),
    field("nonce", "nonce", &models::auth::AuthenticatePhase2::nonce, kOptional).secret(),
};

template <>
inline constexpr auto kRecord<models::auth::AuthenticateApiKey> = RecordInfo{"AuthenticateApiKey"};
template <>
inline constexpr auto kFields<models::auth::AuthenticateApiKey> = FieldList{
    field("_json", "is_json", &models::auth::AuthenticateApiKey::is_json),
    field("auca", "auca", &models::auth::AuthenticateApiKey::auca),
    field("auin", "api_key", &models::auth::AuthenticateApiKey::api_key).secret(),
    field("auno", "auno", &models::auth::AuthenticateApiKey::auno),
    field("clerk", "clerk", &models::auth::AuthenticateApiKey::clerk),
    field("domn", "domn", &models::auth::AuthenticateApiKey::domn),
    field("mode", "mode", &models::auth::AuthenticateApiKey::mode),
    field("ptid", "personal_id", &models::auth::AuthenticateApiKey::personal_id),
    field("_clid", "version", &models::auth::AuthenticateApiKey::version),
    field("nonce", "nonce", &models::auth::AuthenticateApiKey::nonce, kOptional).secret(),
};

template <>
inline constexpr auto kRecord<models::auth::DMAAuthenticate> = RecordInfo{"DMAAuthenticate"};
template <>
inline constexpr auto kFields<models::auth::DMAAuthenticate> = FieldList{
    field("ptid", "personal_id", &models::auth::DMAAuthenticate::personal_id),
    field("auno", "auno", &models::auth::DMAAuthenticate::auno),
    field("auin", "auin", &models::auth::DMAAuthenticate::auin).secret(),
    field("clerk", "clerk", &models::auth::DMAAuthenticate::clerk),
    field("_clid", "version", &models::auth::DMAAuthenticate::version),
    field("_json", "is_json", &models::auth::DMAAuthenticate::is_json),
    field("nonce", "nonce", &models::auth::DMAAuthenticate::nonce, kOptional).secret(),
};

template <>
inline constexpr auto kRecord<models::auth::AuthenticateApiKeyDMA> = RecordInfo{"AuthenticateApiKeyDMA"};
template <>
inline constexpr auto kFields<models::auth::AuthenticateApiKeyDMA> = FieldList{
    field("domn", "domn", &models::auth::AuthenticateApiKeyDMA::domn),
    field("mode", "mode", &models::auth::AuthenticateApiKeyDMA::mode),
    field("ptid", "personal_id", &models::auth::AuthenticateApiKeyDMA::personal_id),
    field("auno", "auno", &models::auth::AuthenticateApiKeyDMA::auno),
    field("auin", "api_key", &models::auth::AuthenticateApiKeyDMA::api_key).secret(),
    field("clerk", "clerk", &models::auth::AuthenticateApiKeyDMA::clerk),
    field("_addr", "addr", &models::auth::AuthenticateApiKeyDMA::addr)
        .write_with(&models::auth::detail::write_unless_empty),
    field("_json", "is_json", &models::auth::AuthenticateApiKeyDMA::is_json),
    field("_clid", "version", &models::auth::AuthenticateApiKeyDMA::version),
    field("nonce", "nonce", &models::auth::AuthenticateApiKeyDMA::nonce, kOptional).secret(),
};

template <>
inline constexpr auto kRecord<models::auth::AuthEncrypt> = RecordInfo{"AuthEncrypt"};
template <>
inline constexpr auto kFields<models::auth::AuthEncrypt> = FieldList{
    field("auau", "auau", &models::auth::AuthEncrypt::auau),
    field("_json", "is_json", &models::auth::AuthEncrypt::is_json),
};

}  // namespace kavro::util
