// Included by the tests' shared fixtures: in a test program, running a command nobody handles
// where the caller needs it fails the test that does it, instead of going to the product's log.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "app/desktop/internal/desktopui/workspace_commands.h"

namespace zuvi::desktopui::testing {

inline void FailOnMissingCommand(std::string_view command) {
  ADD_FAILURE() << "a command nobody handles was run: " << command;
}

// Installed before any test runs, in every program that includes this header.
inline const bool kMissingCommandsFail = [] {
  SetMissingCommandReporter(&FailOnMissingCommand);
  return true;
}();

}  // namespace zuvi::desktopui::testing
