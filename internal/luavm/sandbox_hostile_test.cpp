// Hostile scripts in a sandbox with default limits: each must end with the error that bounds it,
// quickly, and leave the process (and a new sandbox) healthy. Time stands still on a manual clock
// so that the bounding error is always the same; real time is only checked as a generous bound.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "internal/luavm/sandbox.h"

namespace zuvi::luavm {
namespace {

// Far above what any of these scripts needs even under the sanitizers; a script that escaped its
// budget would run for minutes or exhaust memory instead.
constexpr auto kGenerousBound = std::chrono::seconds(20);

struct Outcome {
  std::string message;  // first line; "" on success
  bool budget = false;  // a BudgetError
  std::chrono::steady_clock::duration elapsed;
  size_t memory_after = 0;  // bytes in use after a full collection
};

Outcome RunHostile(const base::Clock& clock, const std::string& src) {
  auto sb = NewSandbox({}, clock);
  auto fn = sb->Compile(src, "=h");
  if (!fn) return {"COMPILE: " + fn.error().message(), false, {}, 0};
  auto start = std::chrono::steady_clock::now();
  auto r = sb->Call(base::Context::Background(), LValue::Function(*fn), 0);
  Outcome out;
  out.elapsed = std::chrono::steady_clock::now() - start;
  if (!r) {
    const std::string& m = r.error().message();
    out.message = m.substr(0, m.find('\n'));
    out.budget = AsBudgetError(r.error()) != nullptr;
  }
  sb->L()->CollectGarbage();
  out.memory_after = sb->L()->MemoryInUse();
  return out;
}

TEST(SandboxHostileTest, EachScriptEndsWithItsBoundingError) {
  base::ManualClock clock;
  struct Case {
    const char* name;
    const char* src;
    const char* want;
    bool budget;
  } cases[] = {
      {"endless loop", "while true do end", "instruction budget exhausted", true},
      {"endless loop behind pcall", "while true do pcall(function() while true do end end) end",
       "instruction budget exhausted", true},
      {"endless tail calls", "local function f() return f() end return f()",
       "instruction budget exhausted", true},
      {"doubling string", "local s = 'x' while true do s = s .. s end", "h:1: string too long",
       false},
      {"many mebibyte joins",
       "local s = string.rep('x', 2^20 - 8) local t = {} for i = 1, 1e6 do t[i] = s .. i end",
       "scan/copy budget exhausted", true},
      {"rep past a mebibyte", "return string.rep(string.rep('x', 2^20), 100)",
       "h:1: string too long", false},
      {"copies kept alive",
       "local s = string.rep('x', 2^20) local t = {} for i = 1, 1e6 do t[i] = s:sub(i % 9) end",
       "scan/copy budget exhausted", true},
      {"case mapping kept alive",
       "local s = string.rep('x', 2^20) local t = {} for i = 1, 1e6 do t[i] = s:upper() end",
       "scan/copy budget exhausted", true},
      {"gsub amplification",
       "local s = string.rep('x', 2^20) return (string.rep('x', 100):gsub('x', s))",
       "allocation budget exhausted", true},
      {"format amplification",
       "local s = string.rep('x', 2^20) local t = {} for i = 1, 200 do t[i] = s end "
       "return string.format(string.rep('%s', 200), unpack(t))",
       "allocation budget exhausted", true},
      {"deep recursion", "local function f() return 1 + f() end return f()", "h:1: stack overflow",
       false},
      {"deep recursion through gsub",
       "local function f(s) return (s:gsub('.', f)) end return f('abc')", "stack overflow", false},
      {"deep recursion through sort",
       "local t = {1, 2} local function lt(a, b) table.sort(t, lt) return a < b end table.sort(t, "
       "lt)",
       "stack overflow", false},
      {"pattern bomb", "local s = string.rep('a', 3000) return s:find(string.rep('a?', 3000) .. s)",
       "native work budget exhausted", true},
      {"pattern bomb under gmatch",
       "for w in string.gmatch(string.rep('a', 40), string.rep('a*', 40) .. 'b') do end",
       "native work budget exhausted", true},
      {"huge table by loop", "local t = {} for i = 1, 1e9 do t[i] = i end",
       "instruction budget exhausted", true},
      {"huge table of tables", "local t = {} local i = 1 while true do t[i] = {i} i = i + 1 end",
       "instruction budget exhausted", true},
      // Kept in a global, so the memory check below sees any array part these writes grew.
      {"far sparse keys",
       "T = {} T[2^26 - 1] = 1 T[2^40] = 1 T[1e9] = 1 T[2^25] = 1 table.insert(T, 2^30, 1) "
       "T[2^24] = 1 T[2^20] = 1 while true do end",
       "instruction budget exhausted", true},
      {"descending fill", "local t = {} for i = 2^25, 1, -1 do t[i] = i end",
       "instruction budget exhausted", true},
      {"huge unpack", "return unpack({}, 1, 1e8)", "registry overflow", false},
      {"huge sort", "local t = {} for i = 1, 200000 do t[i] = -i end table.sort(t)",
       "native work budget exhausted", true},
      {"plain find near-matches",
       "local s = string.rep('a', 2^20) local n = string.rep('a', 2^19) .. 'b' "
       "for i = 1, 100 do s:find(n, 1, true) end",
       "scan/copy budget exhausted", true},
      {"plain find of a short needle",
       "local s = string.rep('a', 2^20) while true do s:find('aab', 1, true) end",
       "scan/copy budget exhausted", true},
      {"tonumber over blanks",
       "local s = string.rep(' ', 2^16) .. '1' while true do tonumber(s) end",
       "scan/copy budget exhausted", true},
      {"byte of every position", "local s = string.rep('a', 4000) while true do s:byte(1, -1) end",
       "native work budget exhausted", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunHostile(clock, c.src);
    EXPECT_NE(o.message.find(c.want), std::string::npos) << o.message;
    EXPECT_EQ(o.budget, c.budget) << o.message;
    EXPECT_LT(o.elapsed, kGenerousBound);
    // Whatever the script built is garbage once its call has failed and the stack is reset, but
    // globals are kept: none of these scripts leaves more than a little behind.
    EXPECT_LT(o.memory_after, size_t{4} << 20);
  }
  // The process and a new sandbox are fine.
  EXPECT_EQ(RunHostile(clock, "local t = {} for i = 1, 100 do t[i] = ('x'):rep(i) end").message,
            "");
}

TEST(SandboxHostileTest, PlainFindIsLinearInItsInput) {
  // Every position of the subject nearly matches the needle: a naive search compares a quarter
  // of a tebibyte of bytes here (tens of seconds at memory speed), a linear one a few mebibytes.
  // The sandbox's time stands still; the test takes real time, with a bound that a loaded machine
  // (seconds for the linear search) stays within.
  base::ManualClock clock;
  auto sb = NewSandbox({}, clock);
  auto fn = sb->Compile(
      "local s = string.rep('a', 2^20) local n = string.rep('a', 2^19) .. 'b' "
      "return s:find(n, 1, true), s:find(n:sub(1, -2), 2^19 + 1, true)",
      "=h");
  ASSERT_TRUE(fn.has_value());
  auto start = std::chrono::steady_clock::now();
  auto r = sb->Call(base::Context::Background(), LValue::Function(*fn), 2);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE((*r)[0].IsNil());
  ASSERT_TRUE((*r)[1].IsNumber());
  EXPECT_EQ((*r)[1].AsNumber(), 524289);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(SandboxHostileTest, PlainFindAgreesWithTheNaiveSearch) {
  // The sandbox's time stands still: a loaded machine must not run this check out of its time.
  base::ManualClock clock;
  auto sb = NewSandbox({}, clock);
  auto fn = sb->Compile(
      "local cases = {{'abababababc', 'ababc'}, {'aaaaaaaaaab', 'aaaaaaaaab'}, "
      "{'xyzabcabcabdabcabcabd', 'abcabcabd'}, {'abcdefghij', 'abcdefghijk'}, "
      "{string.rep('ab', 50) .. 'abcabcabcab', 'abcabcabcab'}} "
      "for _, c in ipairs(cases) do for init = 1, #c[1] + 1 do "
      "  local got = c[1]:find(c[2], init, true) "
      "  local want = nil "
      "  for k = init, #c[1] - #c[2] + 1 do if c[1]:sub(k, k + #c[2] - 1) == c[2] then "
      "    want = k break end end "
      "  if got ~= want then error(c[2] .. ' from ' .. init .. ': ' .. tostring(got)) end "
      "end end",
      "=h");
  ASSERT_TRUE(fn.has_value());
  auto r = sb->Call(base::Context::Background(), LValue::Function(*fn), 0);
  EXPECT_TRUE(r.has_value()) << r.error().message();
}

TEST(SandboxHostileTest, MemoryKeptAcrossCallsEndsOnTheLimit) {
  base::ManualClock clock;
  struct Case {
    const char* name;
    const char* src;
  } cases[] = {
      {"a mebibyte string a call", "T = T or {} T[#T + 1] = string.rep('x', 2^20 - 8) .. #T"},
      {"behind pcall",
       "T = T or {} for i = 1, 4 do "
       "pcall(function() T[#T + 1] = string.rep('x', 2^20 - 8) .. #T end) end"},
      // Growing a table makes no new object: its storage must count all the same.
      {"a growing array", "T = T or {} for i = #T + 1, #T + 100000 do T[i] = i end"},
      {"a growing hash",
       "T = T or {} local n = T.n or 0 for i = n + 1, n + 50000 do "
       "T['k' .. i] = true end T.n = n + 50000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sb = NewSandbox({.Memory = int64_t{8} << 20}, clock);
    auto fn = sb->Compile(std::string("return function() ") + c.src + " end", "=h");
    ASSERT_TRUE(fn.has_value());
    auto body = sb->Call(base::Context::Background(), LValue::Function(*fn), 1);
    ASSERT_TRUE(body.has_value());
    // Anchored, so that the collector keeps it between calls.
    LValue key = sb->L()->NewString("body");
    sb->L()->Registry()->RawSetString(key.AsString(), (*body)[0]);
    int calls = 0;
    base::Result<std::vector<LValue>> r;
    while (calls < 100) {
      ++calls;
      r = sb->Call(base::Context::Background(), sb->L()->Registry()->RawGetString(key.AsString()),
                   0);
      if (!r) break;
    }
    ASSERT_FALSE(r.has_value()) << "still running after " << calls << " calls";
    EXPECT_TRUE(r.error().Is(kErrMemoryLimit)) << r.error().message();
    EXPECT_NE(AsBudgetError(r.error()), nullptr);
    EXPECT_LT(sb->L()->MemoryInUse(), size_t{16} << 20);
    EXPECT_TRUE(
        sb->Call(base::Context::Background(), LValue::Function(*fn), 0).error().Is(kErrBroken));
  }
}

TEST(SandboxHostileTest, RealTimeoutEndsALongCall) {
  auto sb = NewSandbox({.Steps = int64_t{1} << 50}, base::RealClock());
  auto fn = sb->Compile("while true do end", "=h");
  ASSERT_TRUE(fn.has_value());
  auto start = std::chrono::steady_clock::now();
  auto r = sb->Call(base::Context::Background(), LValue::Function(*fn), 0);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(kErrDeadline));
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
  EXPECT_LT(elapsed, kGenerousBound);
}

}  // namespace
}  // namespace zuvi::luavm
