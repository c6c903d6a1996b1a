// The execution budget: its counters, polls and sticky error on their own, then what the
// interpreter and the libraries charge while one is attached to a state.
#include "internal/luavm/budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "internal/luavm/state.h"

namespace zuvi::luavm {
namespace {

// Remainders are exact: a charge may take one to zero, the next unit fails.
TEST(BudgetTest, EachRemainderFailsOnlyBelowZero) {
  struct Case {
    const char* name;
    std::function<bool(Budget&, int64_t)> charge;
    const base::ErrorKind* kind;
  } cases[] = {
      {"steps",
       [](Budget& b, int64_t n) {
         for (int64_t i = 0; i < n; ++i) {
           if (!b.Step()) return false;
         }
         return true;
       },
       &kErrInstructionBudget},
      {"native", [](Budget& b, int64_t n) { return b.ChargeNative(n); }, &kErrNativeBudget},
      {"bytes", [](Budget& b, int64_t n) { return b.ChargeBytes(n); }, &kErrScanCopyBudget},
      {"alloc", [](Budget& b, int64_t n) { return b.ChargeAlloc(n); }, &kErrAllocBudget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Budget b(5, 5, 5, 5);
    EXPECT_TRUE(c.charge(b, 3));
    EXPECT_TRUE(c.charge(b, 2));
    EXPECT_EQ(b.Err(), nullptr);
    EXPECT_FALSE(c.charge(b, 1));
    ASSERT_NE(b.Err(), nullptr);
    EXPECT_TRUE(b.Err()->Is(*c.kind));
    EXPECT_EQ(b.Err()->message(), c.kind->text());
  }
}

TEST(BudgetTest, FirstFailureIsStickyAndFreezesTheCounters) {
  base::ManualClock clock;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock));
  Budget b(3, 100, 100, 100);
  b.SetDeadline(clock, clock.MonotonicNanos() + 1'000'000);
  b.SetContext(ctx);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.Step());
  EXPECT_FALSE(b.Step());
  // Neither a passed deadline nor a cancelled context replaces the first error.
  clock.Advance(10);
  cancel();
  EXPECT_FALSE(b.Poll());
  EXPECT_FALSE(b.ChargeNative(1));
  EXPECT_FALSE(b.ChargeBytes(1));
  EXPECT_FALSE(b.ChargeAlloc(1));
  EXPECT_EQ(b.Abort(base::Error("later")).message(), "instruction budget exhausted");
  EXPECT_TRUE(b.Err()->Is(kErrInstructionBudget));
  EXPECT_EQ(b.native(), 100);
  EXPECT_EQ(b.bytes(), 100);
  EXPECT_EQ(b.alloc(), 100);
}

// Instructions and native charges share the tick that polls every 1024th time; a byte charge
// polls every time, an allocation charge never.
TEST(BudgetTest, DeadlineIsSeenAtTheNextPoll) {
  base::ManualClock clock;
  struct Case {
    const char* name;
    std::function<bool(Budget&)> charge;
    int64_t charges_before_failure;  // 0: fails at once; -1: never
  } cases[] = {
      {"step", [](Budget& b) { return b.Step(); }, 1023},
      {"native 0", [](Budget& b) { return b.ChargeNative(0); }, 1023},
      {"bytes 0", [](Budget& b) { return b.ChargeBytes(0); }, 0},
      {"alloc", [](Budget& b) { return b.ChargeAlloc(0); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Budget b(1 << 20, 1 << 20, 1 << 20, 1 << 20);
    b.SetDeadline(clock, clock.MonotonicNanos() + 5'000'000);
    clock.Advance(6);
    int64_t ok = 0;
    while (ok < 5000 && c.charge(b)) ++ok;
    if (c.charges_before_failure < 0) {
      EXPECT_EQ(ok, 5000);
      EXPECT_EQ(b.Err(), nullptr);
    } else {
      EXPECT_EQ(ok, c.charges_before_failure);
      ASSERT_NE(b.Err(), nullptr);
      EXPECT_TRUE(b.Err()->Is(kErrDeadline));
    }
  }
}

// Steps and native charges mixed in any order poll on the same 1024th tick and leave exact
// counters, however the steps are grouped between the charges.
TEST(BudgetTest, MixedStepsAndChargesKeepExactCountsAndPolls) {
  for (int group : {1, 7, 1000, 1023, 1024, 3000}) {
    SCOPED_TRACE(group);
    base::ManualClock clock;
    Budget b(1 << 20, 1 << 20, 1 << 20, 1 << 20);
    b.SetDeadline(clock, clock.MonotonicNanos() + 5'000'000);
    clock.Advance(6);
    int64_t steps = 0, charges = 0;
    bool ok = true, failed_on_step = false;
    while (ok && steps + charges < 5000) {
      for (int i = 0; i < group && ok; ++i) {
        ok = b.Step();
        if (ok) ++steps;
        failed_on_step = !ok;
      }
      if (ok) {
        ok = b.ChargeNative(2);
        if (ok) ++charges;
      }
    }
    // The failing charge is made before its poll fails.
    EXPECT_EQ(steps + charges, 1023);
    EXPECT_EQ(b.ticks(), 1024);
    EXPECT_EQ(b.steps(), (1 << 20) - steps - (failed_on_step ? 1 : 0));
    EXPECT_EQ(b.native(), (1 << 20) - 2 * charges - (failed_on_step ? 0 : 2));
    ASSERT_NE(b.Err(), nullptr);
    EXPECT_TRUE(b.Err()->Is(kErrDeadline));
  }
  // The last instruction the budget allows runs, the one after it does not.
  Budget b(2000, 1 << 20, 1 << 20, 1 << 20);
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(b.Step()) << i;
  EXPECT_EQ(b.steps(), 0);
  EXPECT_FALSE(b.Step());
  EXPECT_TRUE(b.Err()->Is(kErrInstructionBudget));
}

TEST(BudgetTest, CancelledContextBecomesTheErrorItself) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Budget b(1 << 20, 1 << 20, 1 << 20, 1 << 20);
  b.SetContext(ctx);
  EXPECT_TRUE(b.ChargeBytes(1));
  cancel();
  EXPECT_FALSE(b.ChargeBytes(1));
  ASSERT_NE(b.Err(), nullptr);
  EXPECT_TRUE(b.Err()->Is(base::kCanceled));

  base::Error wrapped = base::Wrap(NewBudgetError(*b.Err()), "plugin x");
  EXPECT_EQ(NewBudgetError(*b.Err()).message(), "context canceled");
  EXPECT_TRUE(wrapped.Is(base::kCanceled));
  const BudgetError* be = AsBudgetError(wrapped);
  ASSERT_NE(be, nullptr);
  EXPECT_TRUE(be->Cause.Is(base::kCanceled));
  EXPECT_EQ(AsBudgetError(base::Error("plain")), nullptr);
}

// ---- Charges made by the runtime and the libraries -----------------------------------------

class BudgetScriptTest : public ::testing::Test {
 protected:
  BudgetScriptTest() {
    OpenBase(L.get());
    OpenString(L.get());
    OpenTable(L.get());
    L->SetTop(0);
  }

  // Runs src under b (or none); "" on success, else the error's first line.
  std::string Run(const std::string& src, Budget* b) {
    auto fn = L->Load(src, "t");
    if (!fn) return "COMPILE: " + fn.error().message();
    L->SetBudget(b);
    L->Push(LValue::Function(*fn));
    auto st = L->PCall(0, 0, nullptr);
    L->SetBudget(nullptr);
    L->SetTop(0);
    if (st) return "";
    std::string msg = st.error().message();
    return msg.substr(0, msg.find('\n'));
  }

  std::unique_ptr<LState, void (*)(LState*)> L = LState::New();
};

constexpr int64_t kPlenty = int64_t{1} << 40;

// Bytes and allocation taken by one library call, measured as remainders before and after.
TEST_F(BudgetScriptTest, LibraryCallsChargeTheirExactAmounts) {
  ASSERT_EQ(Run("s = string.rep('x', 1000) u = 'a\\255b' t = {'ab', 'cd', 12}", nullptr), "");
  struct Case {
    const char* src;
    int64_t bytes;
    int64_t alloc;
  } cases[] = {
      {"local r = s .. 'yz'", 1002, 1002},
      {"local r = s .. 1.5 .. 'yz'", 1005, 1005},
      {"local r = string.rep('ab', 3)", 6, 6},
      {"local r = string.rep('ab', 0)", 0, 0},
      {"local r = table.concat(t, ', ')", 10, 10},
      {"local r = string.find(s, 'x+$')", 1003, 0},
      // A plain find looks at the subject from init and at the needle.
      {"local r = string.find(s, 'xx', 1, true)", 1002, 0},
      {"local r = string.find(s, 'xx', 991, true)", 12, 0},
      {"local r = string.find(s, '')", 0, 0},
      {"for w in string.gmatch('a b c', '%a') do end", 7, 0},
      // gsub: its scan, then every byte of the result as it is built.
      {"local r = string.gsub('abc', 'b', '<%0>')", 4, 5},
      {"local r = string.gsub('abc', 'b', {b = 'XY'})", 4, 4},
      {"local r = string.gsub('abc', 'z', 'q')", 4, 0},
      // format: the whole result, widths included.
      {"local r = string.format('%5s|%d', 'ab', 42)", 0, 8},
      {"local r = string.format('%-10.3f', 1)", 0, 10},
      {"local r = string.format('%.2s', s)", 0, 2},
      // Copies: scanned and allocated.
      {"local r = string.sub(s, 11, 20)", 10, 10},
      {"local r = string.sub(s, 20, 11)", 0, 0},
      {"local r = string.upper('abc')", 3, 3},
      {"local r = string.lower(u)", 3, 5},  // the invalid byte becomes U+FFFD
      {"local r = string.reverse('abcd')", 4, 4},
      {"local r = #s + string.len(s) + string.byte(s)", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    Budget b(kPlenty, kPlenty, kPlenty, kPlenty);
    ASSERT_EQ(Run(c.src, &b), "");
    EXPECT_EQ(kPlenty - b.bytes(), c.bytes);
    EXPECT_EQ(kPlenty - b.alloc(), c.alloc);
  }
}

TEST_F(BudgetScriptTest, JoinsOverOneMebibyteAreRefusedOnlyUnderABudget) {
  ASSERT_EQ(Run("h = string.rep('x', 524288) t = {h, h} t2 = {h, h, 'x'}", nullptr), "");
  struct Case {
    const char* src;
    bool budgeted;
    const char* want;
  } cases[] = {
      {"local r = h .. h", true, ""},
      {"local r = h .. h .. 'x'", true, "t:1: string too long"},
      {"local r = h .. h .. 'x'", false, ""},
      {"local r = table.concat(t)", true, ""},
      {"local r = table.concat(t2)", true, "t:1: string too long"},
      {"local r = table.concat(t2)", false, ""},
      {"local r = string.rep('x', 1048577)", false, "t:1: string too long"},
      {"local r = string.rep('ab', 524289)", true, "t:1: string too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    Budget b(kPlenty, kPlenty, kPlenty, kPlenty);
    EXPECT_EQ(Run(c.src, c.budgeted ? &b : nullptr), c.want);
    if (c.budgeted && *c.want != '\0') {
      EXPECT_EQ(b.bytes(), kPlenty);  // refused before charging
    }
  }
  Budget b(kPlenty, kPlenty, kPlenty, kPlenty);
  ASSERT_EQ(Run("local r = h .. h", &b), "");
  EXPECT_EQ(kPlenty - b.bytes(), 1048576);
  EXPECT_EQ(kPlenty - b.alloc(), 1048576);
}

// Each budget that runs out ends the script with its own message at the charging line, and a
// script's pcall cannot hold it back.
TEST_F(BudgetScriptTest, ExhaustionIsRaisedWhereItIsChargedAndSurvivesPcall) {
  ASSERT_EQ(Run("big = string.rep('x', 4096)", nullptr), "");
  struct Case {
    const char* src;
    int64_t steps, native, bytes, alloc;
    const char* want;
  } cases[] = {
      {"local n = 0\nwhile true do n = n + 1 end", 1000, kPlenty, kPlenty, kPlenty,
       "t:2: instruction budget exhausted"},
      {"print(pcall(function() while true do end end))\nreturn 'survived'", 1000, kPlenty, kPlenty,
       kPlenty, "t:1: instruction budget exhausted"},
      // Caught once by pcall, raised again by the next instruction.
      {"local ok = pcall(string.rep, 'x', 100)\nlocal y = 1", kPlenty, kPlenty, 99, kPlenty,
       "t:2: scan/copy budget exhausted"},
      {"local x = 1\nlocal r = string.rep('x', 100)", kPlenty, kPlenty, kPlenty, 99,
       "t:2: allocation budget exhausted"},
      {"local r = string.find(string.rep('a', 30), string.rep('a?', 30) .. string.rep('a', 30))",
       kPlenty, 10000, kPlenty, kPlenty, "t:1: native work budget exhausted"},
      {"local r = string.gsub(big, '.', '%0%0')", kPlenty, kPlenty, kPlenty, 8000,
       "t:1: allocation budget exhausted"},
      {"local r = string.format('%s%s', big, big)", kPlenty, kPlenty, kPlenty, 8000,
       "t:1: allocation budget exhausted"},
      {"local r = string.format('%8000d', 1)", kPlenty, kPlenty, kPlenty, 7999,
       "t:1: allocation budget exhausted"},
      // Only what is copied in counts: a precision cuts the string first.
      {"local r = string.format('%.2s', big)", kPlenty, kPlenty, kPlenty, 2, ""},
      {"local t = {}\nfor i = 1, 1e6 do t[i] = big:sub(i % 7) end", kPlenty, kPlenty, 1 << 20,
       kPlenty, "t:2: scan/copy budget exhausted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    Budget b(c.steps, c.native, c.bytes, c.alloc);
    testing::internal::CaptureStdout();
    std::string got = Run(c.src, &b);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.want);
  }
}

// The interpreter counts a budget's steps down in runs of its own; a call out of the loop and a
// raise each hand the run back. The count must come out the same as when a
// context is attached too, which makes every instruction take the budget's exact path, and a budget
// of exactly that many steps must be just enough.
TEST_F(BudgetScriptTest, InstructionCountIsExactAcrossCallsOutAndRaises) {
  const char* cases[] = {
      "local n = 0 for i = 1, 5000 do n = n + i end",
      // Host functions, and host functions that call back into Lua.
      "local s = 0 for i = 1, 300 do s = s + #string.rep('x', i % 5) end",
      "local t = {} for i = 1, 200 do t[i] = (i * 7919) % 201 end\n"
      "table.sort(t, function(a, b) return a > b end)",
      "local r = string.gsub(string.rep('ab', 600), 'b', function(c) return c .. c end)",
      // Metamethods run by the interpreter itself.
      "local mt = {__index = function(t, k) return k * 2 end, __add = function(a, b) return 1 "
      "end}\n"
      "local o = setmetatable({}, mt) local s = 0 for i = 1, 500 do s = s + o[i] + (o + o) end",
      // Errors raised and caught, in Lua and in host code.
      "for i = 1, 300 do pcall(error, 'x') pcall(function() local y = nil + i end) end",
  };
  for (const char* src : cases) {
    SCOPED_TRACE(src);
    Budget counted(kPlenty, kPlenty, kPlenty, kPlenty);
    ASSERT_EQ(Run(src, &counted), "");
    const int64_t steps = kPlenty - counted.steps();
    ASSERT_GT(steps, 1024) << "more than one run";

    L->SetContext(base::Context::Background());
    Budget polled(kPlenty, kPlenty, kPlenty, kPlenty);
    ASSERT_EQ(Run(src, &polled), "");
    L->RemoveContext();
    EXPECT_EQ(kPlenty - polled.steps(), steps);

    Budget exact(steps, kPlenty, kPlenty, kPlenty);
    EXPECT_EQ(Run(src, &exact), "");
    EXPECT_EQ(exact.steps(), 0);
    Budget short_one(steps - 1, kPlenty, kPlenty, kPlenty);
    EXPECT_NE(Run(src, &short_one).find("instruction budget exhausted"), std::string::npos);
  }
}

// A length or a traversal that passes over a long run of empty slots pays for each of them, so
// that asking again and again for the same length cannot run unpaid.
TEST_F(BudgetScriptTest, LengthAndNextPayForTheEmptySlotsTheyPassOver) {
  ASSERT_EQ(Run("holes = {} for i = 1, 20000 do holes[i] = i end "
                "for i = 20000, 2, -1 do holes[i] = nil end",
                nullptr),
            "");
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"local n = #holes\nfor i = 1, 100 do n = #holes end", "t:2: native work budget exhausted"},
      {"for i = 1, 100 do local k = next(holes, 1) end", "t:1: native work budget exhausted"},
      {"for i = 1, 100 do for k in pairs(holes) do end end", "t:1: native work budget exhausted"},
      {"for i = 1, 100 do local n = table.getn(holes) end", "t:1: native work budget exhausted"},
      {"for i = 1, 100 do local r = unpack(holes) end", "t:1: native work budget exhausted"},
      // A full array costs nothing extra.
      {"local full = {1, 2, 3}\nfor i = 1, 100000 do local n = #full end", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    Budget b(kPlenty, 100000, kPlenty, kPlenty);
    EXPECT_EQ(Run(c.src, &b), c.want);
  }
  Budget b(kPlenty, kPlenty, kPlenty, kPlenty);
  ASSERT_EQ(Run("local n = #holes", &b), "");
  EXPECT_EQ(kPlenty - b.native(), 19999);
}

TEST_F(BudgetScriptTest, WithNoBudgetNothingIsCounted) {
  Budget b(0, 0, 0, 0);
  L->SetBudget(&b);
  L->SetBudget(nullptr);
  EXPECT_EQ(Run("local s = string.rep('x', 1000) .. 'y' local t = {} for i = 1, 1000 do "
                "t[i] = s:sub(i) end",
                nullptr),
            "");
  EXPECT_EQ(L->GetBudget(), nullptr);
  EXPECT_EQ(b.Err(), nullptr);
}

TEST(BudgetMemoryTest, MemoryLimitFailsTheCallAndTheProcessGoesOn) {
  auto L = LState::New();
  OpenBase(L.get());
  L->SetTop(0);
  L->SetMx(16);
  auto st = L->DoString("local t = {} for i = 1, 1e8 do t[i] = {i} end", "m");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find("memory limit exceeded"), std::string::npos);
  L->SetTop(0);
  L->CollectGarbage();
  EXPECT_LT(L->MemoryInUse(), size_t{16} << 20);
  EXPECT_TRUE(L->DoString("local t = {} for i = 1, 100 do t[i] = {i} end", "m").has_value());
}

}  // namespace
}  // namespace zuvi::luavm
