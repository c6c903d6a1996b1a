// Role processes for real: this test executable started again in a role (test_child.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/desktop/internal/desktopprocess/bounds.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopprocess/ipc.h"
#include "base/fs.h"
#include "base/io.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/process.h"
#include "platform/unix_socket.h"

namespace zuvi::desktopprocess {
namespace {

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-launch-XXXXXX";
    dir_ = base::Canonical(::mkdtemp(tmpl)).value();
  }
  void TearDown() override {
    for (int pid : started_) {
      if (auto h = platform::ProcessHandle::Open(pid)) {
        (void)(*h)->Kill();
        (*h)->WaitExited(5000);
      }
    }
    (void)base::RemoveAll(dir_);
  }

  std::vector<std::string> Env(std::string mode = "") {
    std::vector<std::string> env = ProcessEnvironment();
    if (!mode.empty()) env.push_back("ZUVI_TEST_CHILD=" + mode);
    return env;
  }

  base::Result<Launched> Start(std::string_view role, std::vector<std::string> env) {
    auto l = LaunchEnvWithExit(ctx_, dir_, dir_ + "/zuvi.sock", role, std::move(env), {});
    if (l) started_.push_back(static_cast<int>(l->info.pid));
    return l;
  }

  // This executable as a launcher (test_child.cpp, "--launch"): what it printed, and the role's
  // and the standby's pids it named (0 when it named none).
  struct LauncherRun {
    std::string out;
    int role = 0;
    int standby = 0;
  };
  LauncherRun RunLauncher(const std::string& mode, const std::string& exe = "") {
    platform::SpawnOptions o;
    o.argv = {exe.empty() ? platform::ExecutablePath().value() : exe, "--launch", "quick-panel"};
    o.env = Env(mode);
    std::erase_if(o.env, [](const std::string& e) { return e.starts_with("ZUVI_HOME="); });
    o.env.push_back("ZUVI_HOME=" + dir_);
    LauncherRun run;
    auto p = platform::Spawn(o);
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return run;
    run.out = base::ReadAll((*p)->stdout_pipe(), 1 << 20).value_or("");
    EXPECT_EQ((*p)->Wait().value_or(-1), 0);
    std::sscanf(run.out.c_str(), "%d %d", &run.role, &run.standby);
    if (run.role > 0) started_.push_back(run.role);
    return run;
  }

  std::string dir_;
  base::Context ctx_ = base::Context::Background();
  std::vector<int> started_;
};

// Where each descriptor of pid leads.
std::vector<std::string> DescriptorTargets(int pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    out.push_back(e.path().filename().string() + " " +
                  std::filesystem::read_symlink(e.path(), ec).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The process group of pid, from /proc (0 when it is gone).
int GroupOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  char state;
  int ppid, pgrp;
  rest >> state >> ppid >> pgrp;
  return pgrp;
}

// True while pid names a process, a zombie included.
bool Exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST_F(LaunchTest, ASecondLaunchReachesTheRunningRole) {
  auto first = Start("gui", Env());
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(first->exit, nullptr);
  EXPECT_NE(first->info.pid, 0);
  auto second = Start("gui", Env());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->exit, nullptr);
  EXPECT_EQ(second->info, first->info);
  std::string out;
  ASSERT_TRUE(Call(ctx_, dir_, "gui", "echo", "[1]", &out));
  EXPECT_EQ(out, "[1]");
  ASSERT_TRUE(Call(ctx_, dir_, "gui", "quit", std::nullopt, nullptr));
  ASSERT_TRUE(first->exit->exited.Wait(ctx_));
  EXPECT_FALSE(first->exit->error.has_value());
}

TEST_F(LaunchTest, AKilledRoleIsReplacedByTheNextLaunch) {
  auto first = Start("quick-panel", Env());
  ASSERT_TRUE(first) << first.error().message();
  auto victim = platform::ProcessHandle::Open(static_cast<int>(first->info.pid));
  ASSERT_TRUE(victim);
  ASSERT_TRUE((*victim)->Kill());
  ASSERT_TRUE(first->exit->exited.Wait(ctx_));
  ASSERT_TRUE(first->exit->error.has_value());
  // Its socket file is still there, and nothing answers on it.
  EXPECT_TRUE(Probe(ctx_, dir_, "quick-panel").error().Is(kErrUnavailable));
  auto second = Start("quick-panel", Env());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(second->info.pid, first->info.pid);
  EXPECT_TRUE(Probe(ctx_, dir_, "quick-panel"));
}

TEST_F(LaunchTest, AChildThatEndsBeforeAnsweringIsReported) {
  auto failed = Start("stack", Env("exit3"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "desktop role exited before readiness: child process exited with code 3");
  auto clean = Start("stack", Env("exit0"));
  ASSERT_FALSE(clean);
  EXPECT_EQ(clean.error().message(), "desktop role exited before readiness");
  // Every launch appends to the role's log.
  std::string log = base::ReadFile(dir_ + "/desktop-runtime/stack.log", 1 << 20).value();
  EXPECT_EQ(log, "child stack started\nchild stack started\n");
}

TEST_F(LaunchTest, AChildThatNeverAnswersIsKilledAtTheReadinessDeadline) {
  // The child takes the role's lock and never serves; the bound is long enough for it to get
  // that far on a loaded machine.
  auto l = LaunchWithin(Bounds{.ready_ms = 3'000}, ctx_, dir_, dir_ + "/zuvi.sock", "stack",
                        Env("mute"), {});
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().Is(base::kDeadlineExceeded)) << l.error().message();
  std::string log = base::ReadFile(dir_ + "/desktop-runtime/stack.log", 1 << 20).value();
  int pid = 0;
  ASSERT_EQ(std::sscanf(log.c_str(), "child stack started\nchild %d holds the lock", &pid), 1)
      << log;
  if (auto h = platform::ProcessHandle::Open(pid)) {
    EXPECT_TRUE((*h)->WaitExited(10'000)) << "the child is still running";
  }
  // Its lock went with it: the next taker gets the role.
  auto owner = Acquire(ctx_, dir_, "stack", nullptr);
  EXPECT_TRUE(owner) << owner.error().message();
}

TEST_F(LaunchTest, ACallersEarlierDeadlineEndsTheReadinessWait) {
  auto [ctx, cancel] = base::WithTimeout(ctx_, 300);
  auto l = LaunchEnvWithExit(ctx, dir_, dir_ + "/zuvi.sock", "cue", Env("mute"), {});
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().Is(base::kDeadlineExceeded)) << l.error().message();
}

TEST_F(LaunchTest, TheChildGetsTheLaunchsProfileAndSocket) {
  std::vector<std::string> env = Env();
  env.push_back("ZUVI_HOME=/elsewhere");
  env.push_back("ZUVI_SOCK=/elsewhere/s");
  env.push_back("zuvi_home=kept");
  auto l = Start("cue", env);
  ASSERT_TRUE(l) << l.error().message();
  std::string out;
  ASSERT_TRUE(Call(ctx_, dir_, "cue", "env", std::nullopt, &out));
  EXPECT_NE(out.find("\"ZUVI_HOME=" + dir_ + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"ZUVI_SOCK=" + dir_ + "/zuvi.sock\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"zuvi_home=kept\""), std::string::npos) << out;
  EXPECT_EQ(out.find("/elsewhere"), std::string::npos) << out;
}

TEST_F(LaunchTest, ALaunchStartsTheRoleFromAStandbyWhenItCanElseSpawnsIt) {
  struct Case {
    std::string mode;
    bool from_standby;  // the role is the standby
    bool standby_made;
  } cases[] = {
      {"standby", true, true},
      {"none", false, false},
      {"killed", false, true},
      {"threads", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const LauncherRun run = RunLauncher(c.mode);
    ASSERT_GT(run.role, 0) << run.out;
    EXPECT_EQ(run.standby > 0, c.standby_made) << run.out;
    EXPECT_EQ(run.role == run.standby, c.from_standby) << run.out;
    if (c.standby_made && !c.from_standby) EXPECT_FALSE(Exists(run.standby));
    // The identity check takes it for this executable's role.
    base::Result<Info> probed = Probe(ctx_, dir_, "quick-panel");
    ASSERT_TRUE(probed) << probed.error().message();
    EXPECT_EQ(probed->pid, run.role);
    std::string env;
    ASSERT_TRUE(Call(ctx_, dir_, "quick-panel", "env", std::nullopt, &env));
    EXPECT_NE(env.find("\"ZUVI_HOME=" + dir_ + "\""), std::string::npos) << env;
    EXPECT_NE(env.find("\"ZUVI_SOCK=" + dir_ + "/zuvi.sock\""), std::string::npos) << env;
    // What a launch gives a role: its own process group, the null device in, the role's log
    // out, and none of the launcher's descriptors.
    EXPECT_EQ(GroupOf(run.role), run.role);
    const std::vector<std::string> fds = DescriptorTargets(run.role);
    const std::string log = RuntimeDir(dir_).value() + "/quick-panel.log";
    EXPECT_TRUE(std::find(fds.begin(), fds.end(), "0 /dev/null") != fds.end());
    EXPECT_TRUE(std::find(fds.begin(), fds.end(), "1 " + log) != fds.end());
    EXPECT_TRUE(std::find(fds.begin(), fds.end(), "2 " + log) != fds.end());
    for (const std::string& fd : fds) EXPECT_EQ(fd.find("/leak-"), std::string::npos) << fd;
    // Ended, it no longer answers (it may stay a zombie for a while: whoever reaps orphans
    // here takes its time).
    ASSERT_TRUE(Call(ctx_, dir_, "quick-panel", "quit", std::nullopt, nullptr));
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    while (Probe(ctx, dir_, "quick-panel") && ctx.SleepFor(10)) {
    }
    EXPECT_FALSE(ctx.Done());
  }
}

TEST_F(LaunchTest, AStandbyThatTheRunningRoleMakesNeedlessLeavesNothing) {
  auto first = Start("quick-panel", Env());
  ASSERT_TRUE(first) << first.error().message();
  const LauncherRun run = RunLauncher("standby");
  EXPECT_EQ(run.role, first->info.pid) << run.out;
  ASSERT_GT(run.standby, 0) << run.out;
  EXPECT_FALSE(Exists(run.standby));
  // The running role still holds the role and answers.
  EXPECT_FALSE(LockFile(RoleLockPath(RuntimeDir(dir_).value(), "quick-panel")));
  EXPECT_EQ(Probe(ctx_, dir_, "quick-panel").value().pid, first->info.pid);
}

TEST_F(LaunchTest, LaunchRefusesWhatIsNotARole) {
  auto l = Start("tray", Env());
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "invalid desktop role");
  EXPECT_FALSE(base::Lstat(dir_ + "/desktop-runtime/tray.log"));
}

TEST_F(LaunchTest, AForeignProgramOnTheRoleSocketIsRefused) {
  const std::string sock = Endpoint(RuntimeDir(dir_).value(), "gui");
  platform::SpawnOptions o;
  o.argv = {"/usr/bin/python3", "-c",
            "import socket,sys\n"
            "s=socket.socket(socket.AF_UNIX)\n"
            "s.bind(sys.argv[1]); s.listen(4)\n"
            "print('ready', flush=True)\n"
            "while True:\n"
            "  c,_=s.accept()\n"
            "  try:\n"
            "    c.recv(65536); c.sendall(b'{\"identity\":{}}\\n')\n"
            "  except OSError:\n"
            "    pass\n"
            "  c.close()\n",
            sock};
  o.env = {"PATH=/usr/bin:/bin"};
  auto py = platform::Spawn(o);
  ASSERT_TRUE(py) << py.error().message();
  uint8_t buf[16];
  ASSERT_TRUE((*py)->stdout_pipe().Read(buf));
  auto p = Probe(ctx_, dir_, "gui");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "desktop IPC peer executable mismatch");
  EXPECT_FALSE(p.error().Is(kErrPreviousBuild));
  // A launch does not start a second owner beside it.
  EXPECT_FALSE(Start("gui", Env()));
  // Once it is gone, the role's owner takes the socket's name over under the role lock.
  ASSERT_TRUE((*py)->Kill());
  (void)(*py)->Wait();
  auto l = Start("gui", Env());
  ASSERT_TRUE(l) << l.error().message();
}

TEST_F(LaunchTest, AForeignCallerGetsNoReply) {
  auto o = Acquire(ctx_, dir_, "update", nullptr);
  ASSERT_TRUE(o);
  const std::string sock = Endpoint(RuntimeDir(dir_).value(), "update");
  platform::SpawnOptions opts;
  opts.argv = {"/usr/bin/python3", "-c",
               "import socket,sys\n"
               "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
               "try:\n"
               "  s.sendall(b'{\"identity\":{},\"command\":\"__probe\",\"payload\":null}\\n')\n"
               "  got = s.recv(65536)\n"
               "except (ConnectionResetError, BrokenPipeError):\n"
               "  got = b''\n"
               "print(repr(got), flush=True)\n",
               sock};
  opts.env = {"PATH=/usr/bin:/bin"};
  auto py = platform::Spawn(opts);
  ASSERT_TRUE(py);
  std::string out;
  uint8_t buf[256];
  for (;;) {
    auto n = (*py)->stdout_pipe().Read(buf);
    if (!n) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  EXPECT_EQ(out, "b''\n");
  EXPECT_EQ((*py)->Wait().value(), 0);
}

TEST_F(LaunchTest, RetireStaleLeavesThisBuildAlone) {
  auto helper = RetireStale(ctx_, dir_, "helper");
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().message(), "stale retirement is limited to view roles");
  EXPECT_FALSE(RetireStale(ctx_, dir_, "gui").value());
  auto l = Start("gui", Env());
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_FALSE(RetireStale(ctx_, dir_, "gui").value());
  EXPECT_TRUE(Probe(ctx_, dir_, "gui"));
}

// A copy of this executable moved aside beside it, as an updater leaves the previous build.
class StaleBuildTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    const std::string self = platform::ExecutablePath().value();
    const std::filesystem::path p(self);
    copy_ = (p.parent_path() /
             ("." + p.filename().string() + ".old-" + std::to_string(platform::CurrentPid())))
                .string();
    std::filesystem::copy_file(self, copy_, std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    for (auto& p : stale_) (void)p->Kill();
    stale_.clear();
    std::filesystem::remove(copy_);
    LaunchTest::TearDown();
  }
  // Starts the copy in role (or in a test mode) and waits until it answers on its socket, which
  // it opens only once it holds its lock. Polling the lock itself would race the child: a probe
  // that takes the lock for a moment makes the child's own attempt fail.
  platform::Process* StartStale(const std::string& role, const std::string& mode,
                                const std::string& socket, const std::string& exe = "") {
    platform::SpawnOptions o;
    o.argv = {exe.empty() ? copy_ : exe, "--role", role};
    o.env = Env(mode);
    for (std::string& e : o.env) {
      if (e.starts_with("ZUVI_HOME=")) e = "ZUVI_KEPT=1";
    }
    o.env.push_back("ZUVI_HOME=" + dir_);
    auto p = platform::Spawn(o);
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return nullptr;
    const std::string rt = RuntimeDir(dir_).value();
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    while (!platform::UnixConn::Dial(ctx, Endpoint(rt, socket))) {
      if (!ctx.SleepFor(10)) break;
    }
    stale_.push_back(std::move(*p));
    return stale_.back().get();
  }
  std::string copy_;
  std::vector<std::unique_ptr<platform::Process>> stale_;
};

TEST_F(StaleBuildTest, AViewRoleOfAPreviousBuildIsRetired) {
  platform::Process* stale = StartStale("gui", "", "gui");
  ASSERT_NE(stale, nullptr);
  // Wait until it serves, then see that it counts as a previous build.
  auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
  base::Result<Info> p = Probe(ctx_, dir_, "gui");
  while (!p && p.error().Is(kErrUnavailable) && ctx.SleepFor(10)) p = Probe(ctx_, dir_, "gui");
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(kErrPreviousBuild)) << p.error().message();
  EXPECT_FALSE(Start("gui", Env())) << "a launch reports the stale build to its caller";
  auto retired = RetireStale(ctx_, dir_, "gui");
  ASSERT_TRUE(retired) << retired.error().message();
  EXPECT_TRUE(*retired);
  EXPECT_EQ(stale->Wait().value(), -9);
  auto fresh = Start("gui", Env());
  ASSERT_TRUE(fresh) << fresh.error().message();
}

TEST_F(StaleBuildTest, ARoleStartedFromAStandbyOfAnotherExecutableIsRefused) {
  const LauncherRun run = RunLauncher("standby", copy_);
  ASSERT_GT(run.role, 0) << run.out;
  EXPECT_EQ(run.role, run.standby) << "the copy's launcher started its role from its standby";
  base::Result<Info> p = Probe(ctx_, dir_, "quick-panel");
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(kErrPreviousBuild)) << p.error().message();
}

TEST_F(StaleBuildTest, AHelperOfAnOlderBuildIsTakenOver) {
  platform::Process* old = StartStale("helper", "oldhelper", "tray");
  ASSERT_NE(old, nullptr);
  auto owner = Acquire(ctx_, dir_, "helper", nullptr);
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_EQ(old->Wait().value(), -9);
  EXPECT_TRUE(BackgroundRoleOwnsLock(dir_).value());
  EXPECT_EQ(Probe(ctx_, dir_, "helper").value().pid, (*owner)->info().pid);
}

TEST_F(StaleBuildTest, AnOldStyleHelperOfThisVeryBuildIsNotTerminated) {
  platform::Process* old =
      StartStale("helper", "oldhelper", "tray", platform::ExecutablePath().value());
  ASSERT_NE(old, nullptr);
  auto owner = Acquire(ctx_, dir_, "helper", nullptr);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().message(), "the previous desktop background role is still running");
  EXPECT_TRUE(BackgroundRoleOwnsLock(dir_).value());
}

TEST_F(LaunchTest, InstallationLockAndHelperLock) {
  auto held = HoldUpdateInstallation(ctx_, dir_);
  ASSERT_TRUE(held);
  auto [ctx, cancel] = base::WithTimeout(ctx_, 120);
  auto waiting = HoldUpdateInstallation(ctx, dir_);
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().Is(base::kDeadlineExceeded));
  (*held)();
  auto again = HoldUpdateInstallation(ctx_, dir_);
  ASSERT_TRUE(again);
  (*again)();

  EXPECT_FALSE(BackgroundRoleOwnsLock(dir_).value());
  auto helper = Start("helper", Env());
  ASSERT_TRUE(helper) << helper.error().message();
  EXPECT_TRUE(BackgroundRoleOwnsLock(dir_).value());
  EXPECT_TRUE(BackgroundRoleOwnsLock(dir_).value());
  // A second helper in this process meets the running one.
  auto second = Acquire(ctx_, dir_, "helper", nullptr);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(kErrAlreadyRunning));
}

}  // namespace
}  // namespace zuvi::desktopprocess
