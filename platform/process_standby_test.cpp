// A standby is forked where a program starts: the cases run in this test executable started again
// with ZUVI_STANDBY_CASE (the case) and ZUVI_STANDBY_DIR (its directory), which plays the whole
// case before the tests' main ever runs (a single thread, nothing else started) and prints what
// it saw.
#include "platform/process_standby.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/io.h"
#include "base/sync.h"
#include "platform/paths.h"
#include "platform/proc_control.h"

namespace zuvi::platform {
namespace {

namespace fs = std::filesystem;

// The descriptors this process has open, as "0 1 2".
std::string OpenDescriptors() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  std::vector<int> fds;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
  return out;
}

void OnUsr1(int) {}

// What a started standby's entry sees of its process, one "name=value" a line.
int DescribeItself(const std::vector<std::string>& argv) {
  std::string args;
  for (size_t i = 1; i < argv.size(); ++i) args += (i > 1 ? " " : "") + argv[i];
  const char* k = std::getenv("STANDBY_K");
  const char* home = std::getenv("HOME");
  std::error_code ec;
  struct sigaction usr1 {};
  ::sigaction(SIGUSR1, nullptr, &usr1);
  std::printf("args=%s\nk=%s\nhome=%s\ncwd=%s\nfds=%s\nleader=%d\nhandler=%d\n", args.c_str(),
              k ? k : "-", home ? home : "-", fs::current_path(ec).c_str(),
              OpenDescriptors().c_str(), ::getpgrp() == ::getpid() ? 1 : 0,
              usr1.sa_handler == OnUsr1 ? 1 : 0);
  std::fflush(stdout);
  return 7;
}

// True while pid names a process, a zombie included.
bool Exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A standby whose entry leaves `ran` in dir; null when none was made (said in out).
std::unique_ptr<Standby> ForkMarking(const std::string& dir, std::ostream& out) {
  base::Result<std::unique_ptr<Standby>> standby = Standby::Fork([dir](const auto&) {
    std::ofstream(dir + "/ran") << "ran";
    return 0;
  });
  if (!standby) {
    out << "fork: " << standby.error().message();
    return nullptr;
  }
  return std::move(*standby);
}

// Started, with a handler installed and descriptors open before and after the fork.
void StartedCase(const std::string& dir, std::ostream& out) {
  const std::string self = ExecutablePath().value();
  struct sigaction usr1 {};
  usr1.sa_handler = OnUsr1;
  ::sigaction(SIGUSR1, &usr1, nullptr);
  const int before = ::open("/dev/null", O_RDONLY);  // without close-on-exec, open at the fork
  base::Result<std::unique_ptr<Standby>> standby = Standby::Fork(DescribeItself);
  const int after = ::open("/dev/null", O_RDONLY);  // opened by the parent once it forked
  if (!standby) {
    out << "fork: " << standby.error().message();
    return;
  }
  base::Result<std::unique_ptr<Process>> child = (*standby)->Start(
      {.argv = {self, "one", "two"}, .env = {"STANDBY_K=v"}, .dir = dir, .stderr_to_null = true});
  if (!child) {
    out << "start: " << child.error().message();
    return;
  }
  out << "same=" << ((*child)->pid() == (*standby)->pid()) << "\n"
      << base::ReadAll((*child)->stdout_pipe(), 1 << 20).value_or("?");
  out << "exit=" << (*child)->Wait().value_or(-1) << "\n";
  ::close(before);
  ::close(after);
}

// Start with options that cannot start it (killed: the standby is killed first): the error's
// kind and message, and whether the standby is left once its handle is gone.
void CannotStart(const std::string& dir, const SpawnOptions& options, bool killed,
                 std::ostream& out) {
  std::unique_ptr<Standby> standby = ForkMarking(dir, out);
  if (!standby) return;
  const int pid = standby->pid();
  if (killed) ::kill(pid, SIGKILL);
  base::Result<std::unique_ptr<Process>> child = standby->Start(options);
  if (child) {
    out << "started";
    return;
  }
  out << (child.error().Is(kErrStandbyRefused) ? "refused " : "failed ") << child.error().message()
      << "\n";
  standby.reset();
  out << "exists=" << Exists(pid) << "\n";
}

const std::map<std::string, std::function<void(const std::string& dir, std::ostream& out)>>&
Cases() {
  static const auto* cases =
      new std::map<std::string, std::function<void(const std::string&, std::ostream&)>>{
          {"started", StartedCase},
          {"another-executable",
           [](const std::string& dir, std::ostream& out) {
             CannotStart(dir, {.argv = {"/bin/true"}}, false, out);
           }},
          {"no-directory",
           [](const std::string& dir, std::ostream& out) {
             CannotStart(dir, {.argv = {ExecutablePath().value()}, .dir = dir + "/gone"}, false,
                         out);
           }},
          {"killed",
           [](const std::string& dir, std::ostream& out) {
             CannotStart(dir, {.argv = {ExecutablePath().value()}}, true, out);
           }},
          {"refused-then-started",
           [](const std::string&, std::ostream& out) {
             base::Result<std::unique_ptr<Standby>> standby = Standby::Fork(
                 [](const std::vector<std::string>& argv) { return argv.size() == 2 ? 5 : 6; });
             if (!standby) return;
             out << (*standby)->Start({.argv = {"/bin/sh", "x"}}).has_value() << " ";
             base::Result<std::unique_ptr<Process>> child =
                 (*standby)->Start({.argv = {ExecutablePath().value(), "x"}});
             out << (child ? (*child)->Wait().value_or(-1) : -1);
           }},
          {"dismissed",
           [](const std::string& dir, std::ostream& out) {
             std::unique_ptr<Standby> standby = ForkMarking(dir, out);
             if (!standby) return;
             const int pid = standby->pid();
             out << "waiting=" << Exists(pid) << " ";
             standby.reset();
             out << "exists=" << Exists(pid);
           }},
      };
  return *cases;
}

const bool kCase = [] {
  const char* name = std::getenv("ZUVI_STANDBY_CASE");
  const char* dir = std::getenv("ZUVI_STANDBY_DIR");
  if (name == nullptr || dir == nullptr) return false;
  std::ostringstream out;
  if (auto c = Cases().find(name); c != Cases().end()) c->second(dir, out);
  std::fputs(out.str().c_str(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

class StandbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-standby-XXXXXX";
    dir_ = base::Canonical(::mkdtemp(tmpl)).value();
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  // What the case printed, run in a new process of this executable (which runs no test if the
  // case does not take it over).
  std::string Run(const std::string& name) {
    std::vector<std::string> env = Environ();
    env.push_back("ZUVI_STANDBY_CASE=" + name);
    env.push_back("ZUVI_STANDBY_DIR=" + dir_);
    base::Result<std::unique_ptr<Process>> p =
        Spawn({.argv = {ExecutablePath().value(), "--gtest_filter=-*"}, .env = std::move(env)});
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return "";
    const std::string out = base::ReadAll((*p)->stdout_pipe(), 1 << 20).value_or("?");
    EXPECT_EQ((*p)->Wait().value_or(-1), 0) << name;
    return out;
  }

  std::string dir_;
};

TEST_F(StandbyTest, AStartedStandbyRunsTheEntryAsASpawnOfThisExecutable) {
  EXPECT_EQ(Run("started"), "same=1\nargs=one two\nk=v\nhome=-\ncwd=" + dir_ +
                                "\nfds=0 1 2\nleader=1\nhandler=1\nexit=7\n");
}

TEST_F(StandbyTest, AStandbyThatCannotStartIsReportedAndGone) {
  const std::string self = ExecutablePath().value();
  struct Case {
    std::string name;
    std::string said;  // how its start failed
  } cases[] = {
      {"another-executable", "refused platform: standby: /bin/true is not this executable"},
      {"no-directory", "failed platform: chdir " + dir_ + "/gone: no such file or directory"},
      {"killed", "failed platform: standby: "},
  };
  for (const Case& c : cases) {
    const std::string got = Run(c.name);
    EXPECT_EQ(got.substr(0, c.said.size()), c.said) << c.name << ": " << got;
    EXPECT_TRUE(got.ends_with("\nexists=0\n")) << c.name << ": " << got;
    EXPECT_FALSE(fs::exists(dir_ + "/ran")) << c.name;
  }
}

TEST_F(StandbyTest, ARefusedStartLeavesTheStandbyWaitingForTheNextOne) {
  EXPECT_EQ(Run("refused-then-started"), "0 5");
}

TEST_F(StandbyTest, ADismissedStandbyEndsWithoutRunningAnything) {
  EXPECT_EQ(Run("dismissed"), "waiting=1 exists=0");
  EXPECT_FALSE(fs::exists(dir_ + "/ran"));
}

TEST_F(StandbyTest, NoStandbyIsForkedWhileASecondThreadRuns) {
  base::Event stop;
  std::thread second([&] { (void)stop.Wait(base::Context::Background()); });
  base::Result<std::unique_ptr<Standby>> standby = Standby::Fork([](const auto&) { return 0; });
  stop.Set();
  second.join();
  ASSERT_FALSE(standby);
  EXPECT_TRUE(standby.error().Is(kErrStandbyRefused)) << standby.error().message();
}

}  // namespace
}  // namespace zuvi::platform
