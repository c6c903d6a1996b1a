// The test executable doubles as the update role: started with "--role update" (as a launch
// starts this very executable), it runs the role instead of the tests, trusting the
// tests' signing key and installing into ZUVI_TEST_INSTALL_DIR.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/desktop/internal/updaterole/scripted_app_test_util.h"
#include "app/desktop/internal/updaterole/updaterole.h"
#include "app/desktop/internal/updaterole/updaterole_test_util.h"
#ifdef ZUVI_UPDATE_TEST_REAL_WINDOW
#include "app/desktop/internal/updaterole/window_app.h"
#endif
#include "app/desktop/internal/updaterole/window_role.h"
#include "internal/desktopupdate/release_test_util.h"
#include "platform/paths.h"

namespace zuvi::updaterole {
namespace {

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

[[noreturn]] void RunChild(const std::string& role, bool background) {
  if (role != "update") std::_Exit(1);
  Options o;
  o.dir = platform::GetEnv("ZUVI_HOME");
  o.socket = platform::GetEnv("ZUVI_SOCK");
  o.key = desktopupdate::testing::Signer(testing::kSignerSeed).public_key();
  o.current_version = std::string(testing::kCurrentVersion);
  o.target = "linux-amd64";
  o.install_dir = platform::GetEnv("ZUVI_TEST_INSTALL_DIR");
  o.program = "duvi-rererid";
  o.restart_ms = 20'000;
  base::Status st;
  if (platform::GetEnv("ZUVI_TEST_UPDATE_WINDOW").empty()) {
    st = Run(o);
  } else {
    WindowRoleOptions w;
    w.update = o;
    w.mode = "portable";
    w.offer = background;
    const std::string log = o.dir + "/window.log";
    const std::vector<std::string> presses = Split(platform::GetEnv("ZUVI_TEST_UPDATE_PRESS"));
    const bool real = platform::GetEnv("ZUVI_TEST_UPDATE_WINDOW") == "sdl";
    st = RunWindowRole(w, [&]() -> base::Result<std::unique_ptr<WindowApp>> {
#ifdef ZUVI_UPDATE_TEST_REAL_WINDOW
      if (real) {
        SdlWindowSettings s;
        s.color_mode = platform::GetEnv("ZUVI_TEST_COLOR_MODE");
        s.language = "en";
        return OpenSdlWindowApp(s);
      }
#else
      if (real) return base::Err("this test program has no real window");
#endif
      return std::make_unique<testing::ScriptedApp>(log, presses);
    });
  }
  if (!st) std::fprintf(stderr, "update role: %s\n", st.error().message().c_str());
  std::fflush(stderr);
  std::_Exit(st ? 0 : 1);
}

}  // namespace zuvi::updaterole

// Started with "--role" this program is the role (after every static object of the program is
// made, which the window's catalogue and the platform layer need); otherwise it runs the tests.
int main(int argc, char** argv) {
  bool background = false;
  for (int i = 1; i < argc; ++i) background = background || std::string(argv[i]) == "--background";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--role") zuvi::updaterole::RunChild(argv[i + 1], background);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
