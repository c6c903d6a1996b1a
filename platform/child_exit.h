// The error of a child process that ended with an exit code, so that callers up the chain can tell
// why a start-up step failed (exit code 75 means the profile directory is in use).
//
// Thread safety: values.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace zuvi::platform {

class ChildExitDetail final : public base::ErrorDetail {
 public:
  explicit ChildExitDetail(int code) : code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// "child process exited with code <code>", carrying a ChildExitDetail.
inline base::Error ChildExitError(int code) {
  return base::Error("child process exited with code " + std::to_string(code))
      .WithDetail(std::make_shared<const ChildExitDetail>(code));
}

}  // namespace zuvi::platform
