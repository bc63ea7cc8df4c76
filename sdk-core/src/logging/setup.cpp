#include "logging/setup.h"

namespace kavro::log {

std::expected<void, std::string> init_logging(std::uint32_t /*level_selector*/) { return {}; }

}  // namespace kavro::log
