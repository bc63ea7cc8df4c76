#include "kavro/kavro_sdk/auth/dma_auth.h"

#include "kavro/kavro_sdk/auth/login_flow.h"
#include "logging/log.h"
#include "util/file.h"
#include "util/json.h"
#include "util/system_failure.h"
#include "util/utf8.h"

#include <system_error>

namespace kavro::kavro_sdk::auth {

std::expected<bool, GeneralError> check_dma_settings(const std::string& path) {
  const auto open_fail = [&] {
    return std::unexpected(GeneralError(DmaError(DmaError::FileOpenFail{path})));
  };
  auto text = util::read_small_file(path);
  if (!text) {
    using Kind = util::FileReadFailure::Kind;
    // The system out of descriptors or memory says so after the path: the file may well be there.
    if (const int error = text.error().error_number; util::is_resource_errno(error)) {
      return std::unexpected(GeneralError(
          DmaError(DmaError::FileOpenFail{path + ": " + std::generic_category().message(error)})));
    }
    // A directory is refused like a file that does not open; a FIFO, a device or a file over the
    // cap is a read error.
    if (text.error().kind == Kind::Open || text.error().kind == Kind::Directory) return open_fail();
    return std::unexpected(GeneralError(DmaError(DmaError::DmaFileReadError{})));
  }
  if (!util::is_valid_utf8(*text)) return open_fail();
  auto value = util::parse_json(*text);
  if (!value) return std::unexpected(GeneralError::json(std::move(value.error().message)));
  return true;
}

std::expected<std::vector<models::auth::Account>, GeneralError> dma_login(KavroSdk& sdk,
                                                                          const std::string& personal_id,
                                                                          const std::string& password) {
  static constexpr detail::LoginSpec kSpec{"dma_login",    kDmaAuthTarget, &authenticate_dma,
                                           LoginKind::Dma, false,          ""};
  KLOG_INFO(kClientTarget, "[dma_login] personal_id={}", personal_id);
  if (auto settings = check_dma_settings(std::string(kDmaSettingsPath)); !settings) {
    sdk.raise_login_epoch();  // a failed login attempt all the same
    return std::unexpected(std::move(settings.error()));
  }
  return detail::dma_flow(sdk, kSpec, personal_id, password);
}

}  // namespace kavro::kavro_sdk::auth
