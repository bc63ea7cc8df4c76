#include "logging/setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "logging/day_file.h"
#include "logging/encrypted_writer.h"
#include "logging/log_public_key.h"
#include "util/dates.h"

namespace kavro::log {
namespace {

bool is_notify(std::string_view target) {
  return target == "notify";
}
bool is_not_notify(std::string_view target) {
  return target != "notify";
}
bool is_client(std::string_view target) {
  return target == "client";
}

bool is_overly_verbose(std::string_view target) {
  if (!target.starts_with(kOverlyVerboseTarget)) return false;
  const auto rest = target.substr(kOverlyVerboseTarget.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

Level root_level(std::uint32_t verbosity) {
  switch (verbosity) {
    case 0:
      return Level::Info;
    case 1:
    case 2:
      return Level::Debug;
    default:
      return Level::Trace;
  }
}

Level level_for_target(std::uint32_t verbosity, std::string_view target) {
  if (verbosity <= 1 && is_overly_verbose(target)) return verbosity == 0 ? Level::Warn : Level::Info;
  return root_level(verbosity);
}

LogTree::LogTree(std::uint32_t verbosity) : verbosity_(verbosity) {}

void LogTree::add_child(Filter filter, Layout layout, std::shared_ptr<LogOutput> output) {
  children_.push_back(Child{filter, layout, std::move(output)});
}

void LogTree::write(const Record& record) {
  if (record.level == Level::Off || record.level > level_for_target(verbosity_, record.target)) return;
  for (const auto& child : children_) {
    if (!child.filter(record.target)) continue;
    // Each child takes its own time stamp, as it renders the line at that moment.
    const std::string time = format_log_time(util::current_clock().now());
    child.output->write(record, render_line(child.layout, time, record));
  }
}

std::expected<std::shared_ptr<LogTree>, LogSetupError> build_log_tree(std::uint32_t verbosity,
                                                                      std::string_view dir,
                                                                      std::string_view public_key_pem) {
  auto key = new_log_key_material(public_key_pem);
  if (!key) return std::unexpected(LogSetupError{LogSetupError::Kind::InvalidData, key.error()});
  const std::string prefix(dir);
  auto program = std::make_shared<EncryptedLogWriter>(prefix + "/program.log.", std::move(*key));
  auto client = std::make_shared<PlainDayFile>(prefix + "/client.log.");
  auto notify = std::make_shared<PlainDayFile>(prefix + "/notify.log.");
  client->open_today();
  notify->open_today();

  auto tree = std::make_shared<LogTree>(verbosity);
  tree->add_child(is_not_notify, Layout::FourField, std::move(program));
  tree->add_child(is_client, Layout::ThreeField, std::move(client));
  tree->add_child(is_notify, Layout::ThreeField, std::move(notify));
  return tree;
}

std::string_view builtin_log_public_key() {
  return kBuiltinLogPublicKey;
}

std::expected<void, LogSetupError> init_logging(std::uint32_t verbosity) {
  constexpr std::string_view kDir = "./log";
  // Private to the user (the logs hold account numbers and personal IDs); an existing directory is
  // used as it is.
  if (::mkdir(std::string(kDir).c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(LogSetupError{LogSetupError::Kind::Io, std::generic_category().message(errno)});
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(kDir), ec)) {
    return std::unexpected(LogSetupError{LogSetupError::Kind::Io, std::generic_category().message(ENOTDIR)});
  }
  auto tree = build_log_tree(verbosity, kDir, builtin_log_public_key());
  if (!tree) return std::unexpected(tree.error());
  const Level max_level = (*tree)->max_level();
  // On failure the tree built here is the only owner of its outputs: its files close as it goes.
  if (!install_logger(std::move(*tree), max_level)) {
    return std::unexpected(
        LogSetupError{LogSetupError::Kind::AlreadyInstalled, "a logger is already installed"});
  }
  return {};
}

}  // namespace kavro::log
