#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/io.h"

namespace zuvi::platform {
namespace {

std::string ReadOut(Process& p) {
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    base::Result<size_t> n = p.stdout_pipe().Read(buf);
    if (!n) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

// The first line the child writes (a descendant may keep the pipe open).
std::string ReadLine(Process& p) {
  std::string line;
  uint8_t buf[64];
  while (line.find('\n') == std::string::npos) {
    base::Result<size_t> n = p.stdout_pipe().Read(buf);
    if (!n) break;
    line.append(reinterpret_cast<const char*>(buf), *n);
  }
  return line;
}

// True while pid names a live process (a zombie counts as gone).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits briefly for a killed process to be gone: the signal is delivered asynchronously.
bool GoneSoon(pid_t pid) {
  for (int i = 0; i < 1000 && Alive(pid); ++i) ::usleep(2000);
  return !Alive(pid);
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zuvi_process_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ProcessTest, RunsInTheGivenDirectoryWithTheGivenEnvironment) {
  auto p = Spawn({.argv = {"/bin/sh", "-c", "pwd; echo \"$FOO|$HOME\""},
                  .env = {"FOO=bar"},
                  .dir = dir_.string()});
  ASSERT_TRUE(p) << p.error().message();
  (void)(*p)->stdin_pipe().Close();
  EXPECT_EQ(ReadOut(**p), dir_.string() + "\nbar|\n");
  EXPECT_EQ((*p)->Wait().value_or(-1), 0);
}

TEST_F(ProcessTest, ExecFailuresCarryTheirReason) {
  const std::string plain = (dir_ / "plain").string();
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";
  ::chmod(plain.c_str(), 0600);
  const std::string orphan = (dir_ / "orphan").string();
  std::ofstream(orphan) << "#! /nonexistent/interpreter -x\necho hi\n";
  ::chmod(orphan.c_str(), 0700);
  const std::string missing = (dir_ / "nothing").string();
  struct Case {
    std::string name;
    SpawnOptions opts;
    int errnum;
    std::string message;
  } cases[] = {
      {"missing program",
       {.argv = {missing}},
       ENOENT,
       "platform: exec " + missing + ": no such file or directory"},
      {"not executable", {.argv = {plain}}, EACCES, ""},
      {"missing directory", {.argv = {"/bin/true"}, .dir = (dir_ / "gone").string()}, ENOENT, ""},
      {"missing interpreter",
       {.argv = {orphan}},
       ENOENT,
       "platform: exec " + orphan +
           ": the interpreter /nonexistent/interpreter its first line names is missing"},
  };
  for (const Case& c : cases) {
    auto p = Spawn(c.opts);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(base::ErrnoOf(p.error()), c.errnum) << c.name << ": " << p.error().message();
    if (!c.message.empty()) EXPECT_EQ(p.error().message(), c.message) << c.name;
  }
}

TEST_F(ProcessTest, OnlyTheStandardDescriptorsAreInherited) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  const int high = ::dup2(leaked, 77);
  ASSERT_EQ(high, 77);
  auto p = Spawn({.argv = {"/bin/sh", "-c", "ls /proc/$$/fd"}, .stderr_to_null = true});
  ASSERT_TRUE(p) << p.error().message();
  (void)(*p)->stdin_pipe().Close();
  const std::string out = ReadOut(**p);
  EXPECT_EQ((*p)->Wait().value_or(-1), 0);
  ::close(leaked);
  ::close(high);
  EXPECT_EQ(out.find("77"), std::string::npos) << out;
  EXPECT_NE(out.find("0\n1\n2\n"), std::string::npos) << out;
}

TEST_F(ProcessTest, ChildrenLeftBehindDieWhenTheChildIsReaped) {
  auto p = Spawn({.argv = {"/bin/sh", "-c", "sleep 100 & echo $!"}});
  ASSERT_TRUE(p) << p.error().message();
  (void)(*p)->stdin_pipe().Close();
  const pid_t grandchild = std::stoi(ReadLine(**p));
  EXPECT_EQ((*p)->Wait().value_or(-1), 0);
  EXPECT_TRUE(GoneSoon(grandchild));
}

TEST_F(ProcessTest, ReapLeavesTheProgramsAChildStartedRunning) {
  auto p = Spawn({.argv = {"/bin/sh", "-c", "sleep 100 & echo $!"}});
  ASSERT_TRUE(p) << p.error().message();
  (void)(*p)->stdin_pipe().Close();
  const pid_t grandchild = std::stoi(ReadLine(**p));
  EXPECT_EQ((*p)->Reap().value_or(-1), 0);
  EXPECT_EQ((*p)->Wait().value_or(-1), 0);  // already reaped: the same status, nothing killed
  EXPECT_TRUE(Alive(grandchild));
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(GoneSoon(grandchild));
}

TEST_F(ProcessTest, KillEndsTheWholeGroup) {
  auto p = Spawn({.argv = {"/bin/sh", "-c", "sleep 100 & echo $!; wait"}});
  ASSERT_TRUE(p) << p.error().message();
  const pid_t grandchild = std::stoi(ReadLine(**p));
  EXPECT_TRUE(Alive(grandchild));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 50);
  EXPECT_FALSE((*p)->WaitExited(ctx));  // still running
  ASSERT_TRUE((*p)->Kill());
  EXPECT_TRUE((*p)->WaitExited(base::Context::Background()));
  EXPECT_EQ((*p)->Wait().value_or(0), -SIGKILL);
  EXPECT_TRUE(GoneSoon(grandchild));
}

TEST_F(ProcessTest, AChildStartsWithDefaultSignalHandling) {
  // This process ignores SIGPIPE; a child must not inherit that, nor a blocked signal mask. grep
  // reads its own status: the shell blocks every signal for a moment around each fork, so its
  // status, read from a child, may show that.
  auto p = Spawn({.argv = {"/bin/sh", "-c", "exec grep -E '^Sig(Ign|Blk)' /proc/self/status"}});
  ASSERT_TRUE(p) << p.error().message();
  (void)(*p)->stdin_pipe().Close();
  EXPECT_EQ(ReadOut(**p), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  EXPECT_EQ((*p)->Wait().value_or(-1), 0);
}

// The child ends with the process that started it, unless it was started to outlive it.
TEST_F(ProcessTest, AChildEndsWithTheProcessThatStartedIt) {
  for (const bool outlive : {false, true}) {
    SCOPED_TRACE(outlive ? "outliving" : "tied");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
      // The forked copy has this thread alone: it starts the child on it, tells its pid and ends
      // without running a destructor (the Process would end the child).
      auto p = SpawnHere({.argv = {"/bin/sleep", "30"}, .outlive_parent = outlive});
      const pid_t pid = p ? (*p)->pid() : -1;
      (void)!::write(report[1], &pid, sizeof pid);
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    const ssize_t got = ::read(report[0], &child, sizeof child);
    ::close(report[0]);
    ASSERT_EQ(::waitpid(middle, nullptr, 0), middle);
    ASSERT_EQ(got, ssize_t(sizeof child));
    ASSERT_GT(child, 0);
    if (outlive) {
      EXPECT_TRUE(Alive(child));
      ::kill(child, SIGKILL);
    } else {
      EXPECT_TRUE(GoneSoon(child));
    }
  }
}

TEST_F(ProcessTest, AChildOutlivesTheThreadThatStartedIt) {
  std::unique_ptr<Process> p;
  std::thread([&] {
    auto r = Spawn({.argv = {"/bin/sh", "-c", "read line; echo $line"}});
    ASSERT_TRUE(r) << r.error().message();
    p = std::move(*r);
  }).join();
  ASSERT_NE(p, nullptr);
  const std::string in = "still here\n";
  ASSERT_TRUE(p->stdin_pipe().Write(base::AsBytes(in)));
  EXPECT_EQ(ReadLine(*p), in);
  EXPECT_EQ(p->Wait().value_or(-1), 0);
}

}  // namespace
}  // namespace zuvi::platform
