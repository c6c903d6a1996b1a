// The sandbox: its limits, the globals and library members a script sees, the utf8 table,
// compiling checks, calls with their results, and how failures break it for good.
#include "internal/luavm/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace zuvi::luavm {
namespace {

// A clock whose monotonic reading moves by step_ms each time it is read: every timed operation
// appears to take that long.
class SteppingClock final : public base::Clock {
 public:
  explicit SteppingClock(int64_t step_ms) : step_ns_(step_ms * 1'000'000) {}
  int64_t Now() const override { return 0; }
  int64_t MonotonicNanos() const override { return now_ += step_ns_; }
  std::shared_ptr<base::Timer> AfterFunc(int64_t, std::function<void()>) override {
    return nullptr;
  }

 private:
  int64_t step_ns_;
  mutable std::atomic<int64_t> now_{0};
};

std::set<std::string> StringKeys(LTable* t) {
  std::set<std::string> keys;
  t->ForEach([&](const LValue& k, const LValue&) {
    if (k.IsString()) keys.insert(k.AsString()->data);
  });
  return keys;
}

class SandboxTest : public ::testing::Test {
 protected:
  // Compiles and calls src with nret 1; the result's text, or "ERROR: " and the message.
  std::string Eval(Sandbox& sb, const std::string& src) {
    auto fn = sb.Compile(src, "t");
    if (!fn) return "COMPILE: " + fn.error().message();
    auto r = sb.Call(ctx_, LValue::Function(*fn), 1);
    if (!r) return "ERROR: " + r.error().message().substr(0, r.error().message().find('\n'));
    return ValueText((*r)[0]);
  }
  std::string Eval(const std::string& src) { return Eval(*NewSandbox({}, clock_), src); }

  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background(clock_);
};

TEST_F(SandboxTest, ZeroOrNegativeLimitsTakeTheirDefaults) {
  Limits in;
  in.Timeout = std::chrono::milliseconds(-5);
  in.Steps = -1;
  in.RegMax = 100;
  Limits l = in.WithDefaults();
  EXPECT_EQ(l.Steps, 1'000'000);
  EXPECT_EQ(l.Native, 1'000'000);
  EXPECT_EQ(l.Bytes, 8 << 20);
  EXPECT_EQ(l.Alloc, 16 << 20);
  EXPECT_EQ(l.Timeout, std::chrono::milliseconds(200));
  EXPECT_EQ(l.MaxSrc, 256 << 10);
  EXPECT_EQ(l.Compile, std::chrono::milliseconds(200));
  EXPECT_EQ(l.CallSize, 128);
  EXPECT_EQ(l.RegInit, 1024);
  EXPECT_EQ(l.RegMax, 100);
  EXPECT_EQ(NewSandbox({}, clock_)->limits().Steps, 1'000'000);
}

TEST_F(SandboxTest, ScriptsSeeOnlyTheAllowedGlobalsAndMembers) {
  auto sb = NewSandbox({}, clock_);
  LTable* g = sb->L()->Globals();
  EXPECT_EQ(StringKeys(g),
            (std::set<std::string>{"assert", "error", "ipairs", "pairs", "next", "pcall", "xpcall",
                                   "select", "tonumber", "tostring", "type", "unpack", "string",
                                   "table", "math", "utf8"}));
  auto member_keys = [&](const char* lib) {
    return StringKeys(g->RawGetString(sb->L()->NewString(lib).AsString()).AsTable());
  };
  EXPECT_EQ(member_keys("string"),
            (std::set<std::string>{"byte", "char", "find", "format", "gmatch", "gsub", "len",
                                   "lower", "match", "rep", "reverse", "sub", "upper", "__index"}));
  EXPECT_EQ(member_keys("table"), (std::set<std::string>{"concat", "insert", "remove", "sort"}));
  EXPECT_EQ(member_keys("math").size(), 31u);
  EXPECT_EQ(member_keys("utf8"), (std::set<std::string>{"valid", "len", "sub"}));

  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"return _G", "nil"},
      {"return type(print) .. type(load) .. type(loadstring) .. type(require) .. "
       "type(setmetatable) .. type(getfenv) .. type(rawget) .. type(collectgarbage)",
       "nilnilnilnilnilnilnilnil"},
      {"return type(string.dump) .. type(string.gfind) .. type(table.getn) .. type(table.maxn)",
       "nilnilnilnil"},
      {"return type(math.huge) == 'number' and math.pi > 3.14", "true"},
      // Strings index the same trimmed table.
      {"return type(('x').dump) .. ('x'):rep(3)", "nilxxx"},
      {"local t = {3, 1, 2} table.sort(t) return table.concat(t, ',')", "1,2,3"},
      {"local t = {} table.insert(t, 'a') table.insert(t, 1, 'b') return table.remove(t) .. #t",
       "a1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(Eval(*sb, c.src), c.want);
  }
}

TEST_F(SandboxTest, Utf8Functions) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"return tostring(utf8.valid('a\\195\\177b'))", "true"},
      {"return tostring(utf8.valid('\\255'))", "false"},
      {"return tostring(utf8.valid('\\192\\128'))", "false"},            // overlong
      {"return tostring(utf8.valid('\\237\\160\\128'))", "false"},       // surrogate
      {"return tostring(utf8.valid('\\244\\144\\128\\128'))", "false"},  // above U+10FFFF
      {"return tostring(utf8.valid('\\239\\191\\189'))", "true"},        // U+FFFD itself
      {"return tostring(utf8.len('a\\195\\177b'))", "3"},
      {"return tostring(utf8.len(''))", "0"},
      {"return select('#', utf8.len('\\255'))", "1"},
      {"return tostring(utf8.len('\\255'))", "nil"},
      {"return utf8.sub('a\\195\\177b', 2, 2)", "\xc3\xb1"},
      {"return '[' .. utf8.sub('a\\195\\177b', 3, 2) .. ']'", "[]"},
      {"return utf8.sub('a\\195\\177b', -2)",
       "\xc3\xb1"
       "b"},
      {"return utf8.sub('a\\195\\177b')",
       "a\xc3\xb1"
       "b"},
      {"return utf8.sub('a\\195\\177b', -10, 10)",
       "a\xc3\xb1"
       "b"},
      {"return utf8.sub('a\\195\\177b', 0, -3)", "a"},
      {"return '[' .. utf8.sub('a\\195\\177b', 4) .. ']'", "[]"},
      {"return utf8.sub('\\255')", "ERROR: t:1: bad argument #1 to sub (invalid utf-8)"},
      {"return utf8.len(nil)", "ERROR: t:1: bad argument #1 to len (string expected, got nil)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(Eval(c.src), c.want);
  }
}

TEST_F(SandboxTest, CompileChecksSizeThenNesting) {
  auto sb = NewSandbox({}, clock_);
  std::string exact(262144 - 6, ' ');
  exact = "return" + exact;
  ASSERT_EQ(exact.size(), 262144u);
  EXPECT_TRUE(sb->Compile(exact, "=t").has_value());
  auto big = sb->Compile(exact + " ", "=t");
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(big.error().Is(kErrSourceTooLarge));
  EXPECT_EQ(big.error().message(), "lua source too large");

  auto nested = [](int depth, const char* open, const char* close, const char* wrap_open,
                   const char* wrap_close) {
    std::string s = "local x = ";
    s += wrap_open;
    for (int i = 0; i < depth; ++i) s += open;
    s += "1";
    for (int i = 0; i < depth; ++i) s += close;
    s += wrap_close;
    return s;
  };
  struct Case {
    std::string src;
    bool too_deep;
  } cases[] = {
      {nested(128, "(", ")", "", ""), false},
      {nested(129, "(", ")", "", ""), true},
      {nested(129, "{", "}", "", ""), true},
      {nested(129, "(", ")", "'", "'"), true},                 // inside a string literal
      {nested(129, "[", "]", "0 --", "\n"), true},             // inside a comment
      {std::string(200, ')') + std::string(128, '('), false},  // below zero first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src.substr(0, 40));
    auto r = sb->Compile(c.src, "=t");
    if (c.too_deep) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().Is(kErrSourceTooDeep));
      EXPECT_EQ(r.error().message(), "lua source nesting too deep");
    } else {
      EXPECT_FALSE(r.has_value() ? false : r.error().Is(kErrSourceTooDeep));
    }
  }
  auto syntax = sb->Compile("local = 1", "=t");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_NE(syntax.error().As<ApiError>(), nullptr);
  EXPECT_EQ(syntax.error().As<ApiError>()->Type, ApiErrorType::kCompile);
  // No compile failure breaks the sandbox.
  EXPECT_EQ(sb->broken(), nullptr);
  EXPECT_EQ(Eval(*sb, "return 1 + 1"), "2");
}

TEST_F(SandboxTest, SlowCompileIsABudgetErrorOnDeadline) {
  SteppingClock slow(201);
  auto sb = NewSandbox({}, slow);
  auto r = sb->Compile("return 1", "=t");
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(AsBudgetError(r.error()), nullptr);
  EXPECT_TRUE(AsBudgetError(r.error())->Cause.Is(kErrDeadline));
  EXPECT_EQ(r.error().message(), "deadline exceeded");
  EXPECT_EQ(sb->broken(), nullptr);

  SteppingClock fast(199);
  EXPECT_TRUE(NewSandbox({}, fast)->Compile("return 1", "=t").has_value());
}

TEST_F(SandboxTest, CallReturnsExactlyTheResultsAsked) {
  auto sb = NewSandbox({}, clock_);
  auto fn = sb->Compile("return ...", "=t");
  ASSERT_TRUE(fn.has_value());
  LValue f = LValue::Function(*fn);
  // The chunk stays reachable between calls only if the host keeps it; here it is called at once.
  std::vector<LValue> args = {LValue::Number(7), sb->L()->NewString("x")};
  struct Case {
    int nret;
    size_t want_size;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, 0}, {-7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nret);
    auto r = sb->Call(ctx_, f, c.nret, args);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(r->size(), c.want_size);
    if (c.want_size >= 1) {
      EXPECT_EQ((*r)[0].AsNumber(), 7);
    }
    if (c.want_size >= 2) {
      EXPECT_EQ((*r)[1].AsString()->data, "x");
    }
    if (c.want_size >= 3) {
      EXPECT_TRUE((*r)[2].IsNil());
    }
    EXPECT_EQ(sb->L()->GetTop(), 0);
  }
  auto one = sb->Compile("return 1", "=t");
  auto r = sb->Call(ctx_, LValue::Function(*one), 2);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].AsNumber(), 1);
  EXPECT_TRUE((*r)[1].IsNil());
}

TEST_F(SandboxTest, ArgumentsOverTheValueStackFailTheCall) {
  auto sb = NewSandbox({.RegInit = 128, .RegMax = 256}, clock_);
  auto fn = sb->Compile("return select('#', ...)", "t");
  ASSERT_TRUE(fn.has_value());
  std::vector<LValue> args(300, LValue::Number(1));
  auto r = sb->Call(ctx_, LValue::Function(*fn), 1, args);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("registry overflow"), std::string::npos);
  EXPECT_NE(sb->broken(), nullptr);
  EXPECT_EQ(sb->L()->GetTop(), 0);
}

// Every failing call breaks the sandbox; afterwards Compile and Call refuse at once.
TEST_F(SandboxTest, FirstFailureBreaksTheSandbox) {
  struct Case {
    const char* name;
    Limits limits;
    const char* src;
    const base::ErrorKind* budget_cause;  // null: an ordinary Lua error
    const char* message;
  } cases[] = {
      {"endless loop",
       {},
       "while true do end",
       &kErrInstructionBudget,
       "instruction budget exhausted"},
      {"loop under pcall",
       {},
       "pcall(function() while true do end end) return 1",
       &kErrInstructionBudget,
       "instruction budget exhausted"},
      {"sort",
       {.Native = 9999},
       "local t = {} for i = 1, 1000 do t[i] = -i end table.sort(t)",
       &kErrNativeBudget,
       "native work budget exhausted"},
      {"insert",
       {.Native = 999},
       "local t = {} for i = 1, 1000 do t[i] = i end table.insert(t, 1)",
       &kErrNativeBudget,
       "native work budget exhausted"},
      {"utf8 bytes",
       {.Bytes = 9},
       "return utf8.len('0123456789')",
       &kErrScanCopyBudget,
       "scan/copy budget exhausted"},
      {"lua error", {}, "error('boom')", nullptr, "t:1: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sb = NewSandbox(c.limits, clock_);
    auto fn = sb->Compile(c.src, "t");
    ASSERT_TRUE(fn.has_value()) << fn.error().message();
    auto r = sb->Call(ctx_, LValue::Function(*fn), 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message().substr(0, r.error().message().find('\n')), c.message);
    ASSERT_NE(sb->broken(), nullptr);
    if (c.budget_cause != nullptr) {
      ASSERT_NE(AsBudgetError(r.error()), nullptr);
      EXPECT_TRUE(AsBudgetError(r.error())->Cause.Is(*c.budget_cause));
      EXPECT_TRUE(sb->broken()->Is(*c.budget_cause));
      EXPECT_EQ(AsBudgetError(*sb->broken()), nullptr);  // the budget's error, not the wrapper
      EXPECT_EQ(sb->String(), std::string("sandbox(broken=") + c.message + ")");
    } else {
      EXPECT_EQ(AsBudgetError(r.error()), nullptr);
      EXPECT_NE(r.error().As<ApiError>(), nullptr);
    }
    auto again = sb->Call(ctx_, LValue::Function(*fn), 0);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().Is(kErrBroken));
    EXPECT_EQ(again.error().message(), "lua state is broken");
    auto compile = sb->Compile("return 1", "=t");
    ASSERT_FALSE(compile.has_value());
    EXPECT_TRUE(compile.error().Is(kErrBroken));
  }
  // The same scripts within their limits pass.
  auto sb = NewSandbox({.Native = 10000}, clock_);
  EXPECT_EQ(Eval(*sb, "local t = {} for i = 1, 1000 do t[i] = -i end table.sort(t) return t[1]"),
            "-1000");
  EXPECT_EQ(NewSandbox({}, clock_)->String(), "sandbox(broken=<nil>)");
}

// A host function that moves the manual clock, so that a script can let time pass.
base::ManualClock* g_clock = nullptr;
int AdvanceClock(LState* L) {
  g_clock->Advance(L->CheckInt64(1));
  return 0;
}

TEST_F(SandboxTest, DeadlineAndCancellationEndTheCallAtTheNextPoll) {
  g_clock = &clock_;
  auto with_advance = [&](Limits lim) {
    auto sb = NewSandbox(lim, clock_);
    sb->L()->SetGlobal("advance", LValue::Function(sb->L()->NewFunction(AdvanceClock)));
    return sb;
  };
  {
    auto sb = with_advance({.Steps = int64_t{1} << 40});
    auto fn = sb->Compile("advance(201) while true do end", "=t");
    auto r = sb->Call(ctx_, LValue::Function(*fn), 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "deadline exceeded");
    EXPECT_TRUE(AsBudgetError(r.error())->Cause.Is(kErrDeadline));
  }
  {
    // Within the timeout the same call runs to its end.
    auto sb = with_advance({});
    EXPECT_EQ(Eval(*sb, "advance(199) for i = 1, 5000 do end return 'done'"), "done");
  }
  auto [cancelled, cancel] = base::WithCancel(ctx_);
  cancel();
  {
    auto sb = NewSandbox({}, clock_);
    auto fn = sb->Compile("while true do end", "=t");
    auto r = sb->Call(cancelled, LValue::Function(*fn), 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(base::kCanceled));
    EXPECT_TRUE(AsBudgetError(r.error())->Cause.Is(base::kCanceled));
  }
  {
    // Done before the first poll: the cancellation is never seen.
    auto sb = NewSandbox({}, clock_);
    auto fn = sb->Compile("return 1", "=t");
    EXPECT_TRUE(sb->Call(cancelled, LValue::Function(*fn), 1).has_value());
  }
  g_clock = nullptr;
}

TEST_F(SandboxTest, CloseTwiceIsHarmlessAndKeepsTheState) {
  auto sb = NewSandbox({}, clock_);
  sb->Close();
  sb->Close();
  EXPECT_TRUE(sb->L()->IsClosed());
  EXPECT_EQ(sb->broken(), nullptr);
  EXPECT_TRUE(sb->Compile("return 1", "=t").error().Is(kErrBroken));
}

}  // namespace
}  // namespace zuvi::luavm
