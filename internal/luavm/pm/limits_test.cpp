// Hostile patterns and subjects: the nesting limit, the step callback and native-stack safety.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/luavm/pm/pm.h"
#include "internal/luavm/pm/test_util.h"

namespace zuvi::luavm::pm {
namespace {

// A step callback that counts its calls and stops after `budget` of them (never when negative).
struct Counter {
  int64_t calls = 0;
  int64_t budget = -1;
  StepFn Fn() {
    return [this] { return budget >= 0 && ++calls > budget; };
  }
  StepFn CountOnly() {
    return [this] {
      ++calls;
      return false;
    };
  }
};

TEST(LimitsTest, NestingLimitIsExact) {
  // Under "a*" the saved start, the initial choice and one choice per byte are pending, plus the
  // first run: n + 3 levels at the last choice.
  const std::string fits(kMaxDepth - 3, 'a');
  auto ok = Find("a*", fits, 0, 1, {});
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].Capture(1), fits.size());

  const std::string too_long(kMaxDepth - 2, 'a');
  auto err = Find("a*", too_long, 0, 1, {});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "pattern/input too complex");
  EXPECT_EQ(err.error().As<Error>()->Pos, kPosNone);
}

TEST(LimitsTest, MillionBytesUnderARepeatAreTooComplex) {
  const std::string subject(1'000'000, 'x');
  for (const char* pattern : {"x*", "x+", "(x*)", "x?x*"}) {
    auto r = Find(pattern, subject, 0, -1, {});
    ASSERT_FALSE(r) << pattern;
    EXPECT_EQ(r.error().message(), "pattern/input too complex") << pattern;
  }
  // A lazy repeat gives its level back after each failed try of the rest, so it does not nest.
  auto lazy = Find("x-$", subject, 0, 1, {});
  ASSERT_TRUE(lazy) << lazy.error().message();
  EXPECT_EQ((*lazy)[0].Capture(1), subject.size());
  // The machine is left reusable: a later call on the same thread works.
  EXPECT_EQ(RenderMatches("x+", "axx"), "1-3");
}

TEST(LimitsTest, DeeplyNestedCapturesDoNotUseTheNativeStack) {
  const int n = 200'000;
  const std::string pattern = std::string(n, '(') + "a" + std::string(n, ')');
  auto r = Find(pattern, "ba", 0, -1, {});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].CaptureLength(), static_cast<std::size_t>(2 * (n + 1)));
  EXPECT_EQ((*r)[0].Capture(2 * n), 1u);  // the innermost capture holds the a

  auto unfinished = Find(std::string(n, '('), "", 0, -1, {});
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error().message(), "unfinished capture at EOS");
}

TEST(LimitsTest, StepRunsBeforeEveryInstruction) {
  struct Case {
    std::string pattern;
    std::string subject;
    int64_t steps;
  };
  const std::vector<Case> cases = {
      // save 0, class, save 1, accept; then at offset 1: save 0, failing class
      {"a", "a", 6},
      // save 0, save 1, accept at offsets 0 and 1
      {"", "x", 6},
      // offset 0: save 0, failing class; offset 1: the same
      {"a", "b", 4},
  };
  for (const Case& c : cases) {
    Counter counter;
    ASSERT_TRUE(Find(c.pattern, c.subject, 0, -1, counter.CountOnly())) << c.pattern;
    EXPECT_EQ(counter.calls, c.steps) << c.pattern;
  }
}

TEST(LimitsTest, StepThatStopsFailsTheWholeFind) {
  for (const char* pattern : {"", "a", "(", "%0"}) {
    Counter counter{.calls = 0, .budget = 0};
    auto r = Find(pattern, "", 0, -1, counter.Fn());
    ASSERT_FALSE(r) << pattern;
    // Syntax errors come first; otherwise the first step stops the match.
    const std::string text = r.error().message();
    if (std::string(pattern) == "(") {
      EXPECT_EQ(text, "unfinished capture at EOS");
    } else if (std::string(pattern) == "%0") {
      EXPECT_EQ(text, "invalid capture index at 0");
    } else {
      EXPECT_EQ(text, "pattern work budget exhausted");
      EXPECT_EQ(r.error().As<Error>()->Pos, kPosNone);
    }
  }
}

TEST(LimitsTest, ExponentialPatternIsStoppedByTheStepBudget) {
  // Optional bytes followed by required ones, over a subject that can never match: every
  // combination of choices is tried.
  std::string bomb;
  for (int i = 0; i < 25; ++i) bomb += "a?";
  bomb += std::string(25, 'a') + "b";
  Counter counter{.calls = 0, .budget = 2'000'000};
  auto r = Find(bomb, std::string(25, 'a'), 0, -1, counter.Fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "pattern work budget exhausted");
  EXPECT_EQ(counter.calls, counter.budget + 1);  // nothing runs after the callback said stop
}

TEST(LimitsTest, LongScansInsideOneInstructionAreCharged) {
  // A balanced match and a back reference over 1002 bytes each cost three extra steps apiece:
  // offset 0 runs 7 instructions, offset 2004 (the end) runs 3.
  const std::string group = "(" + std::string(1000, 'x') + ")";
  Counter counter;
  auto r = Find("(%b())%1", group + group, 0, -1, counter.CountOnly());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Capture(1), 2004u);
  EXPECT_EQ(counter.calls, 7 + 3 + 3 + 3);

  // Unclosed groups: each start position scans to the end in one instruction. Counting only
  // instructions this would finish in about 100 000 steps after quadratic work.
  Counter bounded{.calls = 0, .budget = 200'000};
  auto stopped = Find("%b()", std::string(50'000, '('), 0, -1, bounded.Fn());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "pattern work budget exhausted");
}

// Batched charges add up to the steps a per-step callback sees, each batch at most kChargeBatch.
TEST(LimitsTest, BatchedChargesAddUpToTheSteps) {
  for (const char* pattern : {"a*", "(a*)b?", "x-$"}) {
    SCOPED_TRACE(pattern);
    const std::string subject(1000, 'a');
    Counter per_step;
    ASSERT_TRUE(Find(pattern, subject, 0, -1, per_step.CountOnly()));
    auto compiled = Pattern::Compile(pattern);
    ASSERT_TRUE(compiled);
    int64_t total = 0, calls = 0, largest = 0;
    ChargeFn charge = [&](int64_t n) {
      total += n;
      ++calls;
      largest = std::max(largest, n);
      return false;
    };
    ASSERT_TRUE(Find(**compiled, subject, 0, -1, charge));
    EXPECT_EQ(total, per_step.calls);
    EXPECT_LE(largest, kChargeBatch);
    EXPECT_EQ(calls, (total + kChargeBatch - 1) / kChargeBatch);
  }
}

TEST(LimitsTest, BatchedChargeThatStopsFailsTheSearchWithinOneBatch) {
  std::string bomb;
  for (int i = 0; i < 25; ++i) bomb += "a?";
  bomb += std::string(25, 'a') + "b";
  auto compiled = Pattern::Compile(bomb);
  ASSERT_TRUE(compiled);
  int64_t total = 0;
  ChargeFn charge = [&](int64_t n) {
    total += n;
    return total > 100'000;
  };
  auto r = Find(**compiled, std::string(25, 'a'), 0, -1, charge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "pattern work budget exhausted");
  EXPECT_LE(total, 100'000 + kChargeBatch);
  // The last batch of a search that ends on its own is charged too, and its stop is the error.
  auto small = Pattern::Compile("a");
  ASSERT_TRUE(small);
  ChargeFn refuse = [](int64_t) { return true; };
  auto refused = Find(**small, "a", 0, -1, refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "pattern work budget exhausted");
}

// Start positions whose byte cannot begin a match cost no steps.
TEST(LimitsTest, CompiledSearchPassesOverImpossibleStarts) {
  const std::string subject = std::string(10'000, 'x') + "12";
  auto compiled = Pattern::Compile("%d+");
  ASSERT_TRUE(compiled);
  int64_t total = 0;
  ChargeFn charge = [&](int64_t n) {
    total += n;
    return false;
  };
  auto r = Find(**compiled, subject, 0, -1, charge);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Capture(0), 10'000u);
  EXPECT_LT(total, 20);
}

}  // namespace
}  // namespace zuvi::luavm::pm
