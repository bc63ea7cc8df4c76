/*
 * Turns a message name such as "futopt/product_lists" into parsed JSON from one messages folder,
 * and lists the names found there. Trouble is recorded as a non-fatal GoogleTest failure and null
 * comes back, so the calling test runs on and must cope with null.
 */
#include "golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kavro::testing {

namespace {

std::filesystem::path messages_folder() {
  const char* env = std::getenv("KAVRO_SOURCE_DIR");
  // An empty variable counts as unset, and the path compiled in is used.
  const std::filesystem::path source = env && *env ? env : KAVRO_SOURCE_DIR;
  return source / "testing" / "messages";
}

}  // namespace

nlohmann::json golden_message(std::string_view name) {
  const auto path = messages_folder() / (std::string(name) + ".json");
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "no golden message " << path;
    return nullptr;
  }
  // With exceptions off, malformed text gives a discarded value.
  auto value = nlohmann::json::parse(in, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "golden message " << path << " is not JSON";
    return nullptr;
  }
  return value;
}

nlohmann::json golden_reply(std::string_view name) {
  const auto message = golden_message(name);
  // Null from golden_message is no object, so a missing file records two failures.
  if (!message.is_object() || !message.contains("reply")) {
    ADD_FAILURE() << "golden message " << name << " has no reply";
    return nullptr;
  }
  return message["reply"];
}

std::vector<std::string> golden_message_names() {
  const auto folder = messages_folder();
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    // "<folder>/futopt/product_lists.json" gives "futopt/product_lists", which golden_message
    // takes back.
    names.push_back(std::filesystem::relative(entry.path(), folder).replace_extension().generic_string());
  }
  if (ec) ADD_FAILURE() << "cannot list the golden messages in " << folder << ": " << ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kavro::testing
