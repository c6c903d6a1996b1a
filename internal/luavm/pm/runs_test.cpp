// Repeats of one class, which the machine takes in one go (greedy) or a byte per retry (lazy),
// against the same program run one instruction at a time: the same matches, errors, steps and
// nesting limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "internal/luavm/pm/pm.h"
#include "internal/luavm/pm/program.h"

namespace zuvi::luavm::pm {
namespace {

struct RunsPair {
  std::shared_ptr<const Pattern> fast;
  std::shared_ptr<const Pattern> one_by_one;
};

RunsPair CompileBothWays(std::string_view text) {
  auto prog = CompilePattern(text);
  EXPECT_TRUE(prog) << text;
  Program fast = *prog;
  Program slow = *prog;
  for (Inst& in : slow.insts) in.run = Run::kNone;
  return {std::make_shared<const Pattern>(std::make_unique<const Program>(std::move(fast))),
          std::make_shared<const Pattern>(std::make_unique<const Program>(std::move(slow)))};
}

// Every match with its slots (or the error), the steps charged and the batches they came in.
struct RunsOutcome {
  std::string text;
  int64_t steps = 0;
  std::vector<int64_t> batches;
};

RunsOutcome SearchCounting(const Pattern& p, std::string_view subject, int64_t stop_after) {
  RunsOutcome out;
  ChargeFn charge = [&](int64_t n) {
    out.steps += n;
    out.batches.push_back(n);
    return stop_after >= 0 && out.steps > stop_after;
  };
  auto found = Find(p, subject, 0, -1, charge);
  if (!found) {
    out.text = "ERR " + found.error().message();
    return out;
  }
  for (const MatchData& m : *found) {
    out.text += '[';
    for (uint32_t slot : m.captures()) out.text += std::to_string(slot) + ' ';
    out.text += ']';
  }
  return out;
}

void ExpectSameRuns(std::string_view pattern, std::string_view subject, int64_t stop_after = -1) {
  RunsPair p = CompileBothWays(pattern);
  RunsOutcome fast = SearchCounting(*p.fast, subject, stop_after);
  RunsOutcome slow = SearchCounting(*p.one_by_one, subject, stop_after);
  const std::string where = std::string(pattern) + " over " + std::string(subject.substr(0, 40)) +
                            " stop " + std::to_string(stop_after);
  EXPECT_EQ(fast.text, slow.text) << where;
  EXPECT_EQ(fast.steps, slow.steps) << where;
  EXPECT_EQ(fast.batches, slow.batches) << where;
}

TEST(RunsTest, ProgramsMarkRepeatsOfOneClass) {
  auto prog = CompilePattern("a*b+c-d?");
  ASSERT_TRUE(prog);
  std::string runs;
  for (const Inst& in : prog->insts) runs += std::to_string(static_cast<int>(in.run));
  // save 0; a*: split (star), class, jump; b+: class (plus), split; c-: split, class (lazy), jump;
  // d?: split, class; save 1; accept
  EXPECT_EQ(runs,
            "0200"
            "10"
            "030"
            "00"
            "00");
  EXPECT_EQ(prog->slot_count, 2u);
  auto captures = CompilePattern("(a)()");
  ASSERT_TRUE(captures);
  EXPECT_EQ(captures->slot_count, 6u);
}

TEST(RunsTest, SameAsOneInstructionAtATime) {
  const std::vector<std::string> patterns = {
      "a+",     "a*",     "[ab]*b",      "%a+%d",  "(%w+)=(%w+)", "x*y*z*", "(a*)(a*)",
      "a+$",    "^a*",    "%s*(.-)%s*$", "(a+)%1", "a?a*a+",      "b*a+b",  "()a+()",
      "%d+%a*", "[^=]+=", "(a*)%1b",     "a-b",    "(b+)(a*)$",   ".*",     ".+x",
  };
  std::vector<std::string> subjects = {
      "", "a", "aaa", "aaab", "xx=yy,zz=ww", "ab ab  aabb", "  pad  ", "xyzzy", "aabaab"};
  std::mt19937 rng(48);
  const std::string alphabet = "ab=x y1";
  for (int i = 0; i < 60; ++i) {
    std::string s;
    const int len = static_cast<int>(rng() % 40);
    for (int j = 0; j < len; ++j) s += alphabet[rng() % alphabet.size()];
    subjects.push_back(s);
  }
  for (const std::string& pattern : patterns) {
    for (const std::string& subject : subjects) ExpectSameRuns(pattern, subject);
  }
}

TEST(RunsTest, BudgetStopsAtTheSameBatch) {
  // Long runs, so that many batches are charged inside one greedy run.
  const std::string subject = std::string(700, 'a') + "=" + std::string(500, 'b');
  for (const char* pattern : {"a+=", "a*b*c", "(%w+)=(%w+)", "[ab]+$", "(a-)=b-$"}) {
    for (int64_t stop : {int64_t{0}, int64_t{255}, int64_t{256}, int64_t{1000}, int64_t{5000},
                         int64_t{12345}, int64_t{-1}}) {
      ExpectSameRuns(pattern, subject, stop);
    }
  }
}

TEST(RunsTest, NestingLimitAroundTheRun) {
  // Each greedy run may give back one byte per nesting level; at the limit both ways stop with
  // the same error after the same steps, one byte short both ways succeed.
  for (const char* pattern : {"a*", "a+", "(a+)"}) {
    for (int64_t n = kMaxDepth - 3; n < kMaxDepth; ++n) {
      ExpectSameRuns(pattern, std::string(static_cast<std::size_t>(n), 'a'));
    }
  }
}

}  // namespace
}  // namespace zuvi::luavm::pm
