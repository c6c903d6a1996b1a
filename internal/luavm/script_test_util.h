// Test support for the libraries: a fresh state with the base library and one library under test,
// and a runner that returns what a chunk printed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/luavm/state.h"

namespace zuvi::luavm {

class LibScriptTest : public ::testing::Test {
 protected:
  // open_lib registers the library under test after the base library.
  explicit LibScriptTest(int (*open_lib)(LState*)) {
    OpenBase(L.get());
    open_lib(L.get());
    L->SetTop(0);
  }

  // Runs the chunk; returns what it printed, or "ERROR: " and the error's first line.
  std::string Run(const std::string& src) {
    testing::internal::CaptureStdout();
    auto st = L->DoString(src, "t");
    std::string out = testing::internal::GetCapturedStdout();
    L->SetTop(0);
    if (!st) {
      std::string msg = st.error().message();
      return out + "ERROR: " + msg.substr(0, msg.find('\n'));
    }
    return out;
  }

  std::unique_ptr<LState, void (*)(LState*)> L = LState::New();
};

}  // namespace zuvi::luavm
