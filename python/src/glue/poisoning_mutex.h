#pragma once
// A mutex that a fault poisons. A C++ exception that leaves a section run under it means the
// section stopped half way through whatever it was changing; from then on every section raises
// the fault kPoisonedText instead of carrying on against that state (PanicException in Python).
// The forced unwind of a thread that the interpreter ends is not a fault and poisons nothing.

#include "glue/error.h"

#include <cxxabi.h>

#include <mutex>
#include <string>
#include <string_view>

namespace kavro::py {

inline constexpr std::string_view kPoisonedText =
    "the SDK lock is poisoned: an earlier call failed while holding it";

class PoisoningMutex {
 public:
  // Runs `section()` with the mutex held and returns what it returns.
  template <typename Section>
  decltype(auto) run(Section&& section) {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw Fault(std::string(kPoisonedText));
    try {
      return section();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace kavro::py
