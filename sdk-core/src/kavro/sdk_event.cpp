/*
 * Turns an event into its display text, code and kind name. One constant table has a row per kind,
 * which the lookups reach by the kind's numeric value; texts that carry the event's own data are
 * built in a switch instead. No state is changed, so calls need no particular order.
 */
#include "kavro/sdk_event.h"

#include <fmt/format.h>

#include <array>

namespace kavro {
namespace {

struct KindInfo {
  SdkEvent::Kind kind;
  std::string_view name;
  std::string_view code;
  std::string_view text;  // fixed display text; empty for the kinds that build theirs
};

// Rows must keep the enum's order, because info() indexes by position without comparing the kind:
// Connected has value 3 and gets the fourth row, code "100". A kind added or moved in the enum
// needs the same change here.
constexpr std::array<KindInfo, 12> kKinds{{
    {SdkEvent::Kind::LoggedIn, "LoggedIn", "200", "logged in"},
    {SdkEvent::Kind::LoginFailed, "LoginFailed", "303", "login failed"},
    {SdkEvent::Kind::LogoutAttempt, "LogoutAttempt", "", "logout attempt"},
    {SdkEvent::Kind::Connected, "Connected", "100", "connected"},
    {SdkEvent::Kind::Disconnect, "Disconnect", "300", "disconnect"},
    {SdkEvent::Kind::ManualDisconnect, "ManualDisconnect", "302", "manual disconnect"},
    {SdkEvent::Kind::PongMissed, "PongMissed", "301", "pong missed"},
    {SdkEvent::Kind::Error, "Error", "500", "error"},
    {SdkEvent::Kind::ChangePass, "ChangePass", "201", ""},
    {SdkEvent::Kind::UserDefTooLong, "UserDefTooLong", "400", ""},
    {SdkEvent::Kind::UserDefInvalid, "UserDefInvalid", "401", ""},
    {SdkEvent::Kind::ApiKeyChanged, "ApiKeyChanged", "304", ""},
}};

const KindInfo& info(SdkEvent::Kind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string_view api_key_change_word(bool revoked) {
  return revoked ? "Revoked" : "Modified";
}

std::string fmt_sdk_event(const SdkEvent& event) {
  switch (event.kind()) {
    case SdkEvent::Kind::ChangePass:
      return event.text();
    case SdkEvent::Kind::UserDefTooLong:
      return "[委託單資訊] 自訂欄位長度超過10位元，您的文字[" + event.text() +
             "]，系統將進行自動截取；請檢視自訂欄位的長度。";
    case SdkEvent::Kind::UserDefInvalid:
      return "[委託單資訊] 自訂欄位包含無效字元[" + event.text() +
             "]，已清空該欄位；請使用英數字 (a-z, A-Z, 0-9)。";
    case SdkEvent::Kind::ApiKeyChanged:
      return fmt::format("API Key 異動 ({})，已強制登出", api_key_change_word(event.revoked()));
    default:
      // A kind with empty table text needs its own case above, or the user gets an empty string.
      return std::string(info(event.kind()).text);
  }
}

// The view points into the constant table, so it outlives the event.
std::string_view event_code(const SdkEvent& event) {
  return info(event.kind()).code;
}

std::string_view event_kind_name(SdkEvent::Kind kind) {
  return info(kind).name;
}

}  // namespace kavro
