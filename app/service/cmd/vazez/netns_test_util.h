// Test helper: network namespaces made for one test and removed with it. Commands run through
// `ip` (iproute2) inside them; a thread can enter one to open sockets there, which stay in it; a
// program can be started in one, with files bind-mounted over the system's in a mount namespace
// of its own. Every address is one the test assigns inside namespaces it made, so nothing it
// sends leaves them.
//
//   std::string why;
//   auto lab = netns::Lab::Make(&why);
//   if (!lab) GTEST_SKIP() << why;
//   lab->Add("a");
//   lab->Run("ip -n " + lab->Name("a") + " link set lo up");
#pragma once

#include <sched.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"

namespace zuvi::netns {

// The output and exit status of a shell command.
struct Ran {
  bool ok = false;
  std::string output;  // standard output and error together
};

inline Ran Shell(const std::string& command) {
  Ran r;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.ok = ::pclose(p) == 0;
  return r;
}

// A file bind-mounted over the system's file `over`.
struct Mount {
  std::string file;
  std::string over;
};

// Whether this process may make mount namespaces (it takes root); why not otherwise.
inline bool CanMakeMountNamespaces(std::string* why) {
  const Ran r = Shell("/usr/bin/unshare --mount --propagation private /bin/true");
  if (!r.ok) *why = "cannot make a mount namespace here (it takes root): " + r.output;
  return r.ok;
}

// The command words that start a program in a mount namespace of its own where each mount's
// file is bind-mounted over the system's, inside the network namespace at netns_path (none:
// this process's). The program's own path and arguments follow them; it keeps the process ID
// of the spawned child.
inline std::vector<std::string> MountLauncher(const std::vector<Mount>& mounts,
                                              const std::string& netns_path = "") {
  std::string script;
  std::vector<std::string> words = {"/usr/bin/unshare", "--mount", "--propagation",
                                    "private",          "/bin/sh", "-c"};
  std::vector<std::string> args;
  int i = 0;
  for (const Mount& m : mounts) {
    const std::string from = std::to_string(++i);
    const std::string to = std::to_string(++i);
    script += "mount --bind \"$" + from + "\" \"$" + to + "\" && ";
    args.push_back(m.file);
    args.push_back(m.over);
  }
  script += "shift " + std::to_string(i) + " && exec ";
  if (!netns_path.empty()) script += "/usr/bin/nsenter --net=" + netns_path + " -- ";
  script += "\"$@\"";
  words.push_back(script);
  words.push_back("launcher");  // $0
  for (std::string& a : args) words.push_back(std::move(a));
  return words;
}

class Lab {
 public:
  // A lab when this process may make namespaces and has the programs the tests use; nullptr
  // and why otherwise.
  static std::unique_ptr<Lab> Make(std::string* why) {
    for (const char* tool :
         {"/usr/sbin/ip", "/usr/sbin/nft", "/usr/bin/unshare", "/usr/bin/nsenter"}) {
      if (!std::filesystem::exists(tool)) {
        *why = std::string(tool) + " is missing (scripts/setup installs iproute2 and nftables)";
        return nullptr;
      }
    }
    RemoveStale();
    auto lab = std::unique_ptr<Lab>(new Lab());
    if (!lab->Add("probe")) {
      *why = "cannot make a network namespace here (it takes root): " + lab->last_error_;
      return nullptr;
    }
    return lab;
  }
  // Removes the namespaces of labs whose test process is gone (killed before it removed them).
  static void RemoveStale() {
    const Ran list = Shell("ip netns list");
    size_t from = 0;
    while (from < list.output.size()) {
      size_t end = list.output.find('\n', from);
      if (end == std::string::npos) end = list.output.size();
      const std::string name = list.output.substr(from, list.output.find(' ', from) < end
                                                            ? list.output.find(' ', from) - from
                                                            : end - from);
      from = end + 1;
      if (!name.starts_with("zuvi-")) continue;
      const size_t dash = name.find('-', 5);
      if (dash == std::string::npos) continue;
      const std::string pid = name.substr(5, dash - 5);
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (!std::filesystem::exists("/proc/" + pid)) (void)Shell("ip netns del " + name);
    }
  }

  ~Lab() {
    for (const std::string& n : made_) (void)Shell("ip netns del " + n);
  }

  // The system-wide name of the lab's namespace ns.
  std::string Name(const std::string& ns) const { return prefix_ + ns; }

  // Makes the namespace ns with its loopback up.
  bool Add(const std::string& ns) {
    if (!Run("ip netns add " + Name(ns))) return false;
    made_.push_back(Name(ns));
    return Run("ip -n " + Name(ns) + " link set lo up");
  }

  // Runs a shell command in this process's namespaces; false (and the output kept for Error)
  // when it fails.
  bool Run(const std::string& command) {
    Ran r = Shell(command);
    if (!r.ok) last_error_ = command + ": " + r.output;
    return r.ok;
  }
  // Runs a shell command inside the namespace ns (with its own view of /sys).
  bool RunIn(const std::string& ns, const std::string& command) {
    return Run("ip netns exec " + Name(ns) + " sh -c '" + command + "'");
  }
  // The standard output of a command inside ns; empty when it fails.
  std::string OutputIn(const std::string& ns, const std::string& command) {
    Ran r = Shell("ip netns exec " + Name(ns) + " sh -c '" + command + "'");
    return r.ok ? r.output : "";
  }
  const std::string& Error() const { return last_error_; }

  // Calls f on a thread that entered the namespace ns; sockets f opens (and threads it starts)
  // stay in ns. False when the thread could not enter it.
  bool InNamespace(const std::string& ns, const std::function<void()>& f) {
    bool entered = false;
    std::thread t([&] {
      std::FILE* file = std::fopen(("/run/netns/" + Name(ns)).c_str(), "re");
      if (file == nullptr) return;
      entered = ::setns(fileno(file), CLONE_NEWNET) == 0;
      std::fclose(file);
      if (entered) f();
    });
    t.join();
    return entered;
  }

  // The command words that start a program inside ns with files mounted as MountLauncher says.
  std::vector<std::string> Launcher(const std::string& ns, const std::vector<Mount>& mounts) {
    return MountLauncher(mounts, "/run/netns/" + Name(ns));
  }

 private:
  Lab() : prefix_("zuvi-" + std::to_string(platform::CurrentPid()) + "-") {}

  std::string prefix_;
  std::vector<std::string> made_;
  std::string last_error_;
};

}  // namespace zuvi::netns
