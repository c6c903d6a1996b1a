// Runs a function when the scope ends, on every way out: the release of a lock taken by a call
// that hands back its unlock function, and the like.
//
//   ZUVI_ASSIGN_OR_RETURN(Unlock unlock, LockSomething());
//   base::Defer release(unlock);
//
// Thread safety: one Defer belongs to one scope on one thread.
#pragma once

#include <functional>
#include <utility>

namespace zuvi::base {

class [[nodiscard]] Defer {
 public:
  explicit Defer(std::function<void()> fn) : fn_(std::move(fn)) {}
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace zuvi::base
