// Test helper: a private Xvfb server on a free display number, and programs looked up on PATH.
//
// Start asks Xvfb to choose a free display itself (-displayfd) and returns once the server has
// announced it and its socket exists; a missing Xvfb gives none with the reason, so the test can
// skip. The server dies with the helper.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sanitizer_reports_test_util.h"
#include "platform/process.h"

namespace zuvi::platform::x11::testing {

// The full path of an executable found on $PATH, or "".
inline std::string FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return {};
}

class XvfbServer {
 public:
  // The running server, or none with why set.
  // extra_args are added to the server's command line (say, "-extension", "X-Resource").
  static std::unique_ptr<XvfbServer> Start(std::string& why,
                                           const std::vector<std::string>& extra_args = {}) {
    std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
      why = "Xvfb is not installed";
      return nullptr;
    }
    SpawnOptions options;
    options.argv = {xvfb,      "-displayfd", "1",          "-nolisten", "tcp",
                    "-screen", "0",          "800x600x24", "-noreset"};
    options.argv.insert(options.argv.end(), extra_args.begin(), extra_args.end());
    options.stderr_to_null = true;
    auto proc = Spawn(options);
    if (!proc) {
      why = "cannot start Xvfb: " + proc.error().message();
      return nullptr;
    }
    std::string number;
    uint8_t c = 0;
    while (number.size() < 16) {
      auto n = (*proc)->stdout_pipe().Read(std::span<uint8_t>(&c, 1));
      if (!n) break;
      if (c == '\n') break;
      number.push_back(static_cast<char>(c));
    }
    std::error_code ec;
    if (number.empty() || !std::filesystem::exists("/tmp/.X11-unix/X" + number, ec)) {
      why = "Xvfb did not announce a display";
      return nullptr;
    }
    std::unique_ptr<XvfbServer> server(new XvfbServer());
    server->proc_ = std::move(*proc);
    server->display_ = ":" + number;
    return server;
  }

  ~XvfbServer() {
    if (proc_) {
      (void)proc_->Kill();
      (void)proc_->Wait();
    }
  }

  const std::string& display() const { return display_; }
  // An environment for a child that talks to this server.
  std::vector<std::string> ChildEnv() const {
    std::vector<std::string> env = base::testing::SanitizerEnv({"PATH"});
    env.push_back("DISPLAY=" + display_);
    return env;
  }

 private:
  XvfbServer() = default;
  std::unique_ptr<Process> proc_;
  std::string display_;
};

}  // namespace zuvi::platform::x11::testing
