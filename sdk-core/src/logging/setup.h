#pragma once
// The process-wide log outputs that a CoreSDK sets up when it is created.
//
// init_logging(level_selector) is called by every CoreSDK construction with the selector 2, which
// ignores its result. The installation happens at most once per process; until it has happened,
// every record is discarded (log.h). For now no outputs exist to install: the call succeeds and
// installs nothing, so every record is still discarded.

#include <cstdint>
#include <expected>
#include <string>

namespace kavro::log {

std::expected<void, std::string> init_logging(std::uint32_t level_selector);

}  // namespace kavro::log
