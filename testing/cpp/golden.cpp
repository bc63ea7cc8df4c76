#include "golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kavro::testing {

nlohmann::json golden_message(std::string_view name) {
  const char* env = std::getenv("KAVRO_SOURCE_DIR");
  const std::filesystem::path source = env && *env ? env : KAVRO_SOURCE_DIR;
  const auto path = source / "testing" / "messages" / (std::string(name) + ".json");
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "no golden message " << path;
    return nullptr;
  }
  auto value = nlohmann::json::parse(in, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "golden message " << path << " is not JSON";
    return nullptr;
  }
  return value;
}

}  // namespace kavro::testing
