#pragma once
// The process-wide log outputs that a CoreSDK sets up when it is created.
//
// The logger is a tree: a root that applies the level (LogTree) and three children, each a target
// filter, a line layout and one output:
//   program  every target but "notify"   "[time LEVEL target] message"  EncryptedLogWriter
//   "<dir>/program.log." client   the target "client"         "[time LEVEL] message"         PlainDayFile
//   "<dir>/client.log." notify   the target "notify"         "[time LEVEL] message"         PlainDayFile
//   "<dir>/notify.log."
// Targets compare on the whole text, case-sensitively.
//
// init_logging(verbosity) builds the tree for "./log" with the build's log public key and installs
// it once per process (log::install_logger); every CoreSDK construction calls it with 2 and ignores
// its result. A failure before installation leaves nothing installed, so a later call may succeed.
//
// Thread-safety: LogTree::write is called from every thread that logs; the tree holds no state of
// its own and each output has its own lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logging/layout.h"
#include "logging/log.h"

namespace kavro::log {

// The target whose records verbosity 0 holds to warn and verbosity 1 to info (with its module
// paths below it, "overly-verbose-target::...").
inline constexpr std::string_view kOverlyVerboseTarget = "overly-verbose-target";

// 0 -> Info, 1 and 2 -> Debug, anything else -> Trace. Also the facade's maximum level.
Level root_level(std::uint32_t verbosity);
// The level that applies to a record of `target` at the root.
Level level_for_target(std::uint32_t verbosity, std::string_view target);

class LogTree final : public Sink {
 public:
  using Filter = bool (*)(std::string_view target);
  explicit LogTree(std::uint32_t verbosity);

  // Children see a record in the order they were added.
  void add_child(Filter filter, Layout layout, std::shared_ptr<LogOutput> output);
  Level max_level() const { return root_level(verbosity_); }
  void write(const Record& record) override;

 private:
  struct Child {
    Filter filter;
    Layout layout;
    std::shared_ptr<LogOutput> output;
  };
  const std::uint32_t verbosity_;
  std::vector<Child> children_;
};

struct LogSetupError {
  enum class Kind : std::uint8_t {
    Io,                // "./log" could not be created
    InvalidData,       // the key set-up failed
    AlreadyInstalled,  // an earlier set-up's tree is in force
  };
  Kind kind;
  std::string text;
};

// The three-child tree writing into `dir` ("<dir>/program.log." ...), with today's client and
// notify files opened. Installs nothing. Fails (InvalidData) when the key set-up fails.
std::expected<std::shared_ptr<LogTree>, LogSetupError> build_log_tree(std::uint32_t verbosity,
                                                                      std::string_view dir,
                                                                      std::string_view public_key_pem);

// The build's log public key (PEM), set with the CMake setting KAVRO_LOG_PUBLIC_KEY.
std::string_view builtin_log_public_key();

// Creates "./log" (0777 before the umask, missing parents too), builds the tree with the built-in
// key and installs it as the process's logger with the facade's maximum level.
std::expected<void, LogSetupError> init_logging(std::uint32_t verbosity);

}  // namespace kavro::log
