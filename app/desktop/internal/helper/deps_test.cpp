// The real service operations' start against a stand-in service that finds its profile in use.
#include "app/desktop/internal/helper/deps.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "internal/observability/test_util.h"

namespace zuvi::helper {
namespace {

// A start that finds the profile held (exit 75) either gives up at once with the service's own
// words, or starts it again after pauses (each logged) until the acquisition's context ends.
TEST(RealServiceOpsTest, AProfileInUseIsWaitedForOrGivenUpAsAsked) {
  struct Case {
    WhileInUse in_use;
    bool once;  // a single start, and no retry logged
  };
  for (const Case& c : {Case{WhileInUse::kGiveUp, true}, Case{WhileInUse::kWait, false}}) {
    SCOPED_TRACE(c.once ? "give up" : "wait");
    observability::testing::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string exe = dir.Sub("held-vazez");
    ASSERT_TRUE(base::AtomicReplace(
        exe,
        "#!/bin/sh\n"
        "echo start >> \"$ZUVI_HOME/starts\"\n"
        "echo \"vazez: the profile $ZUVI_HOME is in use by another process\" >&2\n"
        "exit 75\n",
        0700));
    std::mutex mu;
    std::vector<std::string> log;
    ServiceOps ops = RealServiceOps(dir.path(), dir.Sub("zuvi.sock"), exe, [&](std::string_view l) {
      std::lock_guard lock(mu);
      log.emplace_back(l);
    });
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 1'500);
    auto acquired = ops.acquire(ctx, nullptr, nullptr, c.in_use);
    ASSERT_FALSE(acquired);
    EXPECT_NE(acquired.error().message().find("the profile " + dir.path() +
                                              " is in use by another process"),
              std::string::npos)
        << acquired.error().message();
    EXPECT_EQ(acquired.error().Is(base::kDeadlineExceeded), !c.once) << acquired.error().message();
    const std::string starts = base::ReadFile(dir.Sub("starts"), 1 << 16).value_or("");
    std::lock_guard lock(mu);
    if (c.once) {
      EXPECT_EQ(starts, "start\n");
      EXPECT_TRUE(log.empty()) << log.front();
    } else {
      EXPECT_GT(starts.size(), std::string("start\n").size());
      ASSERT_FALSE(log.empty());
      EXPECT_TRUE(
          log.front().starts_with("helper: the service did not start (tried again in 100 ms)"))
          << log.front();
    }
  }
}

}  // namespace
}  // namespace zuvi::helper
