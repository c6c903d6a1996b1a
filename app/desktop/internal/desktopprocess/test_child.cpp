// The test executable doubles as a role process: started with "--role <role>" (as a launch
// starts this very executable), it takes the role before the tests' main ever runs and serves a
// few commands. ZUVI_TEST_CHILD picks another behaviour: "exit3" and "exit0" end at once, "mute"
// takes the lock but never serves, "oldhelper" plays a helper of an older build.
//
// Started with "--launch <role>" it is a launcher instead, still with a single thread: it makes
// a standby of itself (platform/process_standby.h) that becomes the role when the launch starts
// it, launches the role from it and prints "<role's pid> <standby's pid>". ZUVI_TEST_CHILD then
// names the standby's case: "standby", "killed" (it is killed before the launch), "threads" (a
// second thread runs at the fork, so none is made) or "none" (the launch gets none). Through the
// launch it holds leak-before and leak-after in ZUVI_HOME open (opened before and after the
// fork), which the role must not hold: a forked copy inherits every descriptor.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/fs.h"
#include "base/json.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/process_standby.h"
#include "platform/unix_socket.h"

namespace zuvi::desktopprocess {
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

std::string JsonString(const std::string& s) {
  std::string out;
  base::json::AppendString(out, s);
  return out;
}

[[noreturn]] void RunChild(const std::string& role) {
  const std::string mode = platform::GetEnv("ZUVI_TEST_CHILD");
  const std::string home = platform::GetEnv("ZUVI_HOME");
  std::printf("child %s started\n", role.c_str());
  std::fflush(stdout);
  if (mode == "exit3") std::_Exit(3);
  if (mode == "exit0") std::_Exit(0);
  if (mode == "oldhelper") {
    // A helper of an older build: holds tray.lock and serves the old "tray" socket.
    base::Result<std::string> rt = RuntimeDir(home);
    base::Result<Unlock> lock =
        rt ? LockFile(*rt + "/tray.lock") : base::Result<Unlock>(base::Err("no runtime"));
    auto l = platform::UnixListener::Listen(Endpoint(*rt, "tray"));
    if (!lock || !l) std::_Exit(1);
    for (;;) {
      auto c = (*l)->Accept();
      if (c) (*c)->Close();
    }
  }
  if (mode == "mute") {
    base::Result<std::string> rt = RuntimeDir(home);
    base::Result<Unlock> lock =
        rt ? LockFile(*rt + "/" + role + ".lock") : base::Result<Unlock>(base::Err("no runtime"));
    if (lock) std::printf("child %d holds the lock\n", platform::CurrentPid());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  Handler handler = [](const base::Context&, const std::string& command,
                       const std::string& payload) -> base::Result<Reply> {
    if (command == "echo") return Reply{payload, nullptr};
    if (command == "env") {
      std::string out = "[";
      for (const std::string& e : platform::Environ()) {
        if (e.starts_with("ZUVI_") || e.starts_with("zuvi_")) {
          out += (out.size() > 1 ? "," : "") + JsonString(e);
        }
      }
      return Reply{out + "]", nullptr};
    }
    if (command == "quit") return ReplyAfter("null", [] { std::_Exit(0); });
    return base::Err("unknown command");
  };
  base::Result<std::unique_ptr<Owner>> owner =
      Acquire(base::Context::Background(), home, role, handler);
  if (!owner) {
    std::fprintf(stderr, "acquire: %s\n", owner.error().message().c_str());
    std::_Exit(owner.error().Is(kErrAlreadyRunning) ? 0 : 1);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The value after flag in args, or "".
std::string FlagValue(const std::vector<std::string>& args, std::string_view flag) {
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return "";
}

[[noreturn]] void RunLauncher(const std::string& role) {
  const std::string mode = platform::GetEnv("ZUVI_TEST_CHILD");
  const std::string home = platform::GetEnv("ZUVI_HOME");
  auto leak = [&](const char* name) {
    return base::File::Open(home + "/" + name, base::OpenMode::kWrite | base::OpenMode::kCreate);
  };
  base::Result<base::File> before = leak("leak-before");
  if (mode == "threads") {
    std::thread([] {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
  }
  std::unique_ptr<platform::Standby> standby;
  if (mode != "none") {
    base::Result<std::unique_ptr<platform::Standby>> forked = platform::Standby::Fork(
        [](const std::vector<std::string>& argv) -> int { RunChild(FlagValue(argv, "--role")); });
    if (forked) standby = std::move(*forked);
  }
  base::Result<base::File> after = leak("leak-after");
  const int standby_pid = standby ? standby->pid() : 0;
  if (mode == "killed" && standby) {
    if (auto h = platform::ProcessHandle::Open(standby_pid)) (void)(*h)->Kill();
  }
  base::Result<Info> launched =
      LaunchFrom(base::Context::Background(), standby.get(), home, home + "/zuvi.sock", role, {});
  standby.reset();
  if (launched) {
    std::printf("%lld %d\n", static_cast<long long>(launched->pid), standby_pid);
  } else {
    std::printf("launch: %s\n", launched.error().message().c_str());
  }
  std::fflush(stdout);
  std::_Exit(before && after ? 0 : 1);
}

const bool kChild = [] {
  const std::vector<std::string> args = CommandLine();
  if (std::string role = FlagValue(args, "--role"); !role.empty()) RunChild(role);
  if (std::string role = FlagValue(args, "--launch"); !role.empty()) RunLauncher(role);
  return false;
}();

}  // namespace
}  // namespace zuvi::desktopprocess
