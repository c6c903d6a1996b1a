// The test executable doubles as the update role: started with "--role update" (as a launch
// starts this very executable), it runs the role before the tests' main ever runs, trusting the
// tests' signing key and installing into ZUVI_TEST_INSTALL_DIR.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/desktop/internal/updaterole/updaterole.h"
#include "app/desktop/internal/updaterole/updaterole_test_util.h"
#include "base/fs.h"
#include "internal/desktopupdate/release_test_util.h"
#include "platform/paths.h"

namespace zuvi::updaterole {
namespace {

std::vector<std::string> CommandLine() {
  std::vector<std::string> args;
  base::Result<std::string> text = base::ReadFile("/proc/self/cmdline", 1 << 20);
  if (!text) return args;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

[[noreturn]] void RunChild(const std::string& role) {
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
  base::Status st = Run(o);
  if (!st) std::fprintf(stderr, "update role: %s\n", st.error().message().c_str());
  std::fflush(stderr);
  std::_Exit(st ? 0 : 1);
}

const bool kChild = [] {
  const std::vector<std::string> args = CommandLine();
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--role") RunChild(args[i + 1]);
  }
  return false;
}();

}  // namespace
}  // namespace zuvi::updaterole
