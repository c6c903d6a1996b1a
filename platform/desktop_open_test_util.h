// For tests: a stand-in xdg-open in a folder of its own that records the arguments of every call,
// one file per call, so that a test can put the folder first on the search path.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zuvi::platform::testing {

class FakeXdgOpen {
 public:
  // dir must exist; the script and its records go there.
  explicit FakeXdgOpen(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ / "calls");
    const std::filesystem::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                             "f=\""
                          << (dir_ / "calls").string()
                          << "/$$\"\n"
                             "printf '%s\\n' \"$#\" > \"$f.tmp\"\n"
                             "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$f.tmp\"; done\n"
                             "mv \"$f.tmp\" \"$f.call\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& dir() const { return dir_; }

  // Waits (up to 10 s) for n recorded calls; each is the list of its arguments.
  std::vector<std::vector<std::string>> WaitCalls(size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::vector<std::string>> calls;
    do {
      calls = Calls();
      if (calls.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    return calls;
  }

  std::vector<std::vector<std::string>> Calls() const {
    std::vector<std::vector<std::string>> calls;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "calls")) {
      if (e.path().extension() != ".call") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string count;
      std::getline(in, count);
      std::stringstream rest;
      rest << in.rdbuf();
      std::vector<std::string> args;
      std::string all = rest.str(), arg;
      for (char c : all) {
        if (c == '\0') {
          args.push_back(arg);
          arg.clear();
        } else {
          arg.push_back(c);
        }
      }
      if (std::to_string(args.size()) == count) calls.push_back(std::move(args));
    }
    return calls;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace zuvi::platform::testing
