// The processes a desktop test started, found by their environment: every program a test starts
// gets the test's profile in its environment, and whatever those programs start inherits it,
// also once it has left its parent (a helper started in the background, say). A test's end kills
// what is left of them, so that a case that failed halfway leaves nothing running.
#pragma once

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "platform/host.h"
#include "platform/proc_control.h"

namespace zuvi::desktopcli::testing {

// The NUL-separated entries of /proc/<pid>/<file>; empty when it cannot be read (a process that
// ends while it is read makes the read fail, which the stream library throws).
inline std::vector<std::string> ProcEntries(int pid, const char* file) {
  std::string text;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> out;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\0', from);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

// A running process of this user other than this one whose environment holds one of marks
// ("NAME=value" entries), with its command line.
struct MarkedProcess {
  std::unique_ptr<platform::ProcessHandle> handle;
  std::string command;
};

inline std::vector<MarkedProcess> MarkedProcesses(const std::vector<std::string>& marks) {
  std::vector<MarkedProcess> out;
  const int self = platform::CurrentPid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) {
          return std::isdigit(c) != 0;
        })) {
      continue;
    }
    const int pid = std::stoi(name);
    if (pid == self) continue;
    // The handle first: while it shows the process running, the pid cannot name another one.
    base::Result<std::unique_ptr<platform::ProcessHandle>> handle =
        platform::ProcessHandle::Open(pid);
    if (!handle) continue;
    const std::vector<std::string> env = ProcEntries(pid, "environ");
    const bool marked = std::any_of(env.begin(), env.end(), [&](const std::string& e) {
      return std::find(marks.begin(), marks.end(), e) != marks.end();
    });
    if (!marked || (*handle)->WaitExited(0)) continue;
    std::string command = std::to_string(pid);
    for (const std::string& arg : ProcEntries(pid, "cmdline")) command += " " + arg;
    out.push_back({std::move(*handle), std::move(command)});
  }
  return out;
}

// Gives the marked processes whose command line holds patient grace_ms to end by themselves
// (others, such as a clipboard owner that serves until its display goes, get none), then kills
// every one left, again until a look finds none (one may start another as it is killed) or 30 s
// more have passed; the command lines of those it killed.
inline std::vector<std::string> EndMarkedProcesses(const std::vector<std::string>& marks,
                                                   std::string_view patient, int64_t grace_ms) {
  auto waiting = [&] {
    const std::vector<MarkedProcess> left = MarkedProcesses(marks);
    return std::any_of(left.begin(), left.end(), [&](const MarkedProcess& p) {
      return p.command.find(patient) != std::string::npos;
    });
  };
  {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), grace_ms);
    while (waiting() && ctx.SleepFor(50)) {
    }
  }
  std::vector<std::string> killed;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30'000);
  for (std::vector<MarkedProcess> left = MarkedProcesses(marks); !left.empty() && !ctx.Done();
       left = MarkedProcesses(marks)) {
    for (MarkedProcess& p : left) {
      (void)p.handle->Kill();
      (void)p.handle->WaitExited(5'000);
      killed.push_back(std::move(p.command));
    }
  }
  return killed;
}

}  // namespace zuvi::desktopcli::testing
