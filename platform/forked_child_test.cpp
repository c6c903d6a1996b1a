#include "platform/forked_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace zuvi::platform {
namespace {

TEST(ForkedChildTest, ExitCodesAndSignalsComeBackFromWait) {
  struct Case {
    const char* name;
    ForkedChild::Body body;
    int want;
  };
  const Case cases[] = {
      {"returns zero", [](ChildLink&) { return 0; }, 0},
      {"returns a code", [](ChildLink&) { return 42; }, 42},
      {"exits at once", [](ChildLink& link) -> int { link.Exit(9); }, 9},
      {"throws", [](ChildLink&) -> int { throw std::runtime_error("no"); }, 70},
      {"dies of a signal", [](ChildLink&) { return std::raise(SIGABRT); }, -SIGABRT},
  };
  for (const Case& c : cases) {
    auto child = ForkedChild::Start(c.body);
    ASSERT_TRUE(child) << c.name << ": " << child.error().message();
    auto got = (*child)->Wait();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_EQ((*child)->Wait().value_or(-1000), c.want) << c.name << ": a second Wait";
  }
}

TEST(ForkedChildTest, ReportReleaseAndKill) {
  auto child = ForkedChild::Start([](ChildLink& link) {
    link.Report(true);
    if (!link.AwaitRelease()) return 3;
    link.Report(false);
    link.Hold();
  });
  ASSERT_TRUE(child);
  EXPECT_EQ((*child)->WaitReport().value_or(false), true);
  ASSERT_TRUE((*child)->Release());
  auto second = (*child)->WaitReport();
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  ASSERT_TRUE((*child)->Kill());
  EXPECT_EQ((*child)->Wait().value_or(0), -SIGKILL);
  EXPECT_TRUE((*child)->Kill()) << "an ended child is not an error";
}

TEST(ForkedChildTest, ExitEndsTheChildWithoutRunningDestructors) {
  auto child = ForkedChild::Start([](ChildLink& link) -> int {
    struct ReportsWhenDestroyed {
      ChildLink& link;
      ~ReportsWhenDestroyed() { link.Report(true); }
    } guard{link};
    link.Exit(9);
  });
  ASSERT_TRUE(child);
  EXPECT_FALSE((*child)->WaitReport()) << "the destructor ran";
  EXPECT_EQ((*child)->Wait().value_or(0), 9);
}

TEST(ForkedChildTest, AChildThatEndsWithoutReportingIsAnError) {
  auto child = ForkedChild::Start([](ChildLink&) { return 5; });
  ASSERT_TRUE(child);
  EXPECT_FALSE((*child)->WaitReport());
  EXPECT_EQ((*child)->Wait().value_or(0), 5);
}

TEST(ForkedChildTest, DestroyingTheHandleKillsAndReapsAHoldingChild) {
  int pid = 0;
  {
    auto child = ForkedChild::Start([](ChildLink& link) -> int {
      link.Report(true);
      link.Hold();
    });
    ASSERT_TRUE(child);
    ASSERT_TRUE((*child)->WaitReport());
    pid = (*child)->pid();
  }
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "already reaped";
}

}  // namespace
}  // namespace zuvi::platform
