// The read side of the engine's call gate, held for the length of one public call.
//
// Thread safety: a guard belongs to the call that took it; it gives the gate back once, when it is
// destroyed.
#pragma once

#include <shared_mutex>
#include <utility>

namespace zuvi::engine {

class [[nodiscard]] CallGuard {
 public:
  explicit CallGuard(std::shared_mutex* use) : use_(use) {}
  CallGuard(CallGuard&& other) noexcept : use_(std::exchange(other.use_, nullptr)) {}
  CallGuard& operator=(CallGuard&&) = delete;
  CallGuard(const CallGuard&) = delete;
  ~CallGuard() {
    if (use_ != nullptr) use_->unlock_shared();
  }

 private:
  std::shared_mutex* use_;
};

}  // namespace zuvi::engine
