// The process's standard input pointed at a file for a while, for code whose input is descriptor 0
// by design (a script loader reading standard input when given no path).
//
// Thread safety: one redirect at a time per process; nothing else may read standard input, or
// open and close descriptors expecting 0 to stay put, while it lasts.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace zuvi::platform {

class StandardInputRedirect {
 public:
  // Makes path (opened for reading) the process's standard input.
  static base::Result<std::unique_ptr<StandardInputRedirect>> FromFile(const std::string& path);
  // Puts the original standard input back.
  ~StandardInputRedirect();
  StandardInputRedirect(const StandardInputRedirect&) = delete;
  StandardInputRedirect& operator=(const StandardInputRedirect&) = delete;

 private:
  explicit StandardInputRedirect(int saved) : saved_(saved) {}
  int saved_;  // a duplicate of the original descriptor 0
};

}  // namespace zuvi::platform
