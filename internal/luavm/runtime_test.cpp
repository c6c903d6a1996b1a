// Behaviour of the runtime through the host API: outputs of small scripts, errors, tracebacks,
// protected calls, coroutines, contexts and the collector.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/luavm/budget.h"
#include "internal/luavm/global.h"
#include "internal/luavm/state.h"

namespace zuvi::luavm {
namespace {

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    OpenBase(L.get());
    L->SetTop(0);
  }

  // Runs the chunk; returns its output, or "ERROR: " and the error text.
  std::string Run(const std::string& src, const std::string& name = "t") {
    testing::internal::CaptureStdout();
    auto st = L->DoString(src, name);
    std::string out = testing::internal::GetCapturedStdout();
    L->SetTop(0);
    if (!st) return out + "ERROR: " + st.error().message();
    return out;
  }

  std::unique_ptr<LState, void (*)(LState*)> L = LState::New();
};

// Outputs where the runtime deliberately differs from the reference interpreter (number text,
// tonumber, error messages and positions).
TEST_F(RuntimeTest, DeliberateDifferences) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"print(1/3, 0.1 + 0.2, 1e15, 2^63, 1234567.5, 0.00001)",
       "0.3333333333333333\t0.30000000000000004\t1000000000000000\t9.223372036854776e+18\t"
       "1.2345675e+06\t1e-05\n"},
      {"print(0/0, 1/0, -1/0, -0)", "NaN\t+Inf\t-Inf\t0\n"},
      {"print(tonumber('1e5'), tonumber('0x1p4'), tonumber(' 0X1f '), tonumber('10', 2))",
       "nil\tnil\t31\t2\n"},
      {"print(tonumber('-0x10'), tonumber('0x10', 16), tonumber('z', 36), tonumber('1', 37))",
       "nil\tnil\t35\tnil\n"},
      {"print(tonumber('9223372036854775808'), tonumber('1.5', 16), tonumber('\\r1'))",
       "nil\t1.5\tnil\n"},
      {"print(pcall(error, 'boom'))", "false\tt:1: boom\n"},
      {"print(pcall(function() error('lvl2', 2) end))", "false\tt:1: lvl2\n"},
      {"local function f() error('up', 3) end\nlocal function g() f() end\nprint(pcall(g))",
       "false\tt:2: up\n"},
      {"print(pcall(function() return nil .. 'x' end))",
       "false\tt:1: cannot perform concat operation between nil and string\n"},
      {"print(pcall(function() return {} + 1 end))",
       "false\tt:1: cannot perform add operation between table and number\n"},
      {"print(pcall(function() return '10' + {} end))",
       "false\tt:1: cannot perform add operation between number and table\n"},
      {"print(pcall(function() return 1 < 'x' end))",
       "false\tt:1: attempt to compare number with string\n"},
      {"print(pcall(function() return #5 end))", "false\tt:1: __len undefined\n"},
      {"print(pcall(function() return -{} end))", "false\tt:1: __unm undefined\n"},
      {"print(pcall(function() local x; return x.y end))",
       "false\tt:1: attempt to index a non-table object(nil) with key 'y'\n"},
      {"print(pcall(function() local x = 1; x() end))",
       "false\tt:1: attempt to call a non-function object\n"},
      {"print(pcall(nil))", "false\tattempt to call a nil value\n"},
      {"print(pcall(function() for i = 'a', 2 do end end))",
       "false\tt:1: for statement init must be a number\n"},
      {"print(pcall(function() return select(-5, 1) end))",
       "false\tt:1: bad argument #1 to select (index out of range)\n"},
      {"print(pcall(function() return select('2', 1) end))",
       "false\tt:1: bad argument #1 to select (invalid string '2')\n"},
      {"print(pcall(function() return type() end))",
       "false\tt:1: bad argument #1 to type (value expected)\n"},
      {"print(pcall(function() return next() end))",
       "false\tt:1: bad argument #1 to next (table expected, got nil)\n"},
      {"print(pcall(select, -5, 1))",
       "false\tt:1: bad argument #1 to (anonymous) (index out of range)\n"},
      {"print(pcall(assert, false))", "false\tt:1: assertion failed!\n"},
      {"local t = setmetatable({}, {__tostring = function() return 5 end}) print(tostring(t))",
       "5\n"},
      {"print(select('#'), select('#', nil, nil), select(2.9, 'a', 'b', 'c'))", "0\t2\tb\tc\n"},
      {"print(unpack({}, 1, 3))", "nil\tnil\tnil\n"},
      {"print(pcall(require, 'x'))", "false\tt:1: package.loaders must be a table\n"},
      {"print(require('_G') == _G)", "true\n"},
      {"local r = {'return 1 + ', 3} local i = 0\n"
       "print(load(function() i = i + 1 return r[i] end)())",
       "4\n"},
  };
  for (const Case& c : cases) {
    std::string got = Run(c.src);
    EXPECT_EQ(got, c.want) << c.src;
  }
}

TEST_F(RuntimeTest, LoadReaderRulesAndEnvironments) {
  EXPECT_EQ(Run("print(load(function() return true end))"),
            "nil\treader function must return a string\n");
  EXPECT_EQ(Run("print(loadstring('return 1 +'))").substr(0, 4), "nil\t");
  EXPECT_EQ(Run("local f = loadstring('return x') setfenv(f, {x = 5}) print(f())"), "5\n");
  EXPECT_EQ(Run("print(getfenv(print) == _G, pcall(setfenv, print, {}))"),
            "true\tfalse\tt:1: cannot change the environment of given object\n");
  EXPECT_EQ(Run("setmetatable(_G, {__index = function(t, k) return k .. '!' end}) print(zz)"),
            "zz!\n");
}

TEST_F(RuntimeTest, UncaughtErrorCarriesTraceback) {
  std::string got = Run("local function f()\n  error('bad')\nend\nf()\n", "test");
  EXPECT_EQ(got,
            "ERROR: test:2: bad\nstack traceback:\n\t[G]: in function 'error'\n"
            "\ttest:2: in function 'f'\n\ttest:4: in main chunk\n\t[G]: ?");
}

TEST_F(RuntimeTest, TracebackOfTailCallAndLongStacks) {
  std::string got =
      Run("local function g() error('x') end\nlocal function f() return g() end\nf()", "tc");
  EXPECT_NE(got.find("\ttc:1: in function <tc:1>\n\t(tailcall): ?\n"), std::string::npos) << got;
  got = Run("local function r(n) if n == 0 then error('deep') end r(n - 1) end r(40)", "deep");
  EXPECT_NE(got.find("\n\t...\n"), std::string::npos) << got;
  size_t lines = 0;
  for (char c : got.substr(got.find("stack traceback:"))) lines += c == '\n';
  EXPECT_EQ(lines, 15u) << got;
}

TEST_F(RuntimeTest, PCallReportsApiErrors) {
  struct Case {
    const char* src;
    ApiErrorType type;
    const char* object;
    bool traceback;
  } cases[] = {
      {"error('plain', 0)", ApiErrorType::kRuntime, "plain", true},
      {"local t = setmetatable({}, {__index = function() error('in meta', 0) end}) return t.x",
       ApiErrorType::kRuntime, "in meta", true},
  };
  for (const Case& c : cases) {
    auto fn = L->Load(c.src, "c");
    ASSERT_TRUE(fn.has_value());
    L->Push(LValue::Function(*fn));
    auto st = L->PCall(0, 0, nullptr);
    ASSERT_FALSE(st.has_value()) << c.src;
    const ApiError* e = st.error().As<ApiError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Type, c.type);
    EXPECT_EQ(e->ObjectText, c.object);
    EXPECT_EQ(!e->StackTrace.empty(), c.traceback);
    EXPECT_EQ(L->GetTop(), 0);
  }
  auto fn = L->Load("error({})", "c");
  ASSERT_TRUE(fn.has_value());
  L->Push(LValue::Function(*fn));
  auto st = L->PCall(0, 0, nullptr);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().As<ApiError>()->Object.IsTable());
  EXPECT_EQ(st.error().message().rfind("table: 0x", 0), 0u);
  EXPECT_NE(st.error().message().find("\nstack traceback:\n"), std::string::npos);
}

int ReturnHandled(LState* L) {
  L->Push(L->NewString("handled"));
  return 1;
}
int RaiseInHandler(LState* L) { L->RaiseError("handler failed"); }

TEST_F(RuntimeTest, PCallWithHandler) {
  struct Case {
    LGFunction handler;
    ApiErrorType type;
    const char* text;
    bool traceback;
  } cases[] = {
      {ReturnHandled, ApiErrorType::kHandler, "handled", false},
      {RaiseInHandler, ApiErrorType::kRuntime, "handler failed", true},
  };
  for (const Case& c : cases) {
    LFunction* h = L->NewFunction(c.handler);
    L->Push(LValue::Function(h));
    auto fn = L->Load("error('x')", "c");
    ASSERT_TRUE(fn.has_value());
    L->Push(LValue::Function(*fn));
    auto st = L->PCall(0, 0, h);
    ASSERT_FALSE(st.has_value());
    const ApiError* e = st.error().As<ApiError>();
    EXPECT_EQ(e->Type, c.type);
    EXPECT_NE(e->ObjectText.find(c.text), std::string::npos) << e->ObjectText;
    EXPECT_EQ(!e->StackTrace.empty(), c.traceback);
    L->SetTop(0);
  }
}

TEST_F(RuntimeTest, ErrorClosesOnlyUnwoundUpvalues) {
  // The outer frame's local stays shared by its closures after an inner error.
  EXPECT_EQ(Run("local v = 0\n"
                "local function set(x) v = x end\n"
                "local function get() return v end\n"
                "pcall(function() local w = 1; local function h() return w end; error('e') end)\n"
                "set(5)\n"
                "print(get(), v)"),
            "5\t5\n");
  // Closures made inside the failed call see their variable's last value.
  EXPECT_EQ(
      Run("local get\n"
          "pcall(function() local w = 1; get = function() return w end; w = 2; error('e') end)\n"
          "print(get())"),
      "2\n");
}

int YieldTwice(LState* L) { return L->Yield(L->GetTop()); }

TEST_F(RuntimeTest, CoroutinesResumeYieldAndFail) {
  L->SetGlobal("yield", LValue::Function(L->NewFunction(YieldTwice)));
  auto fn = L->Load(
      "local a, b = ...\nlocal c = yield(a + b)\nlocal d = yield(c * 2)\nreturn d, 'end'", "co");
  ASSERT_TRUE(fn.has_value());
  L->Push(LValue::Function(*fn));  // keep it reachable
  LState* co = L->NewThread();
  L->Push(LValue::Thread(co));
  int n = 0;
  L->Push(LValue::Number(1));
  L->Push(LValue::Number(2));
  EXPECT_EQ(L->Resume(co, *fn, 2, &n), ResumeState::kYield);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ValueText(L->Get(-1)), "3");
  L->Pop(n);
  L->Push(LValue::Number(10));
  EXPECT_EQ(L->Resume(co, nullptr, 1, &n), ResumeState::kYield);
  EXPECT_EQ(ValueText(L->Get(-1)), "20");
  L->Pop(n);
  L->Push(L->NewString("last"));
  EXPECT_EQ(L->Resume(co, nullptr, 1, &n), ResumeState::kOk);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(ValueText(L->Get(-2)), "last");
  L->Pop(n);
  EXPECT_EQ(L->Resume(co, nullptr, 0, &n), ResumeState::kError);
  EXPECT_EQ(ValueText(L->Get(-1)), "cannot resume dead coroutine");
  L->Pop(n);

  auto bad = L->Load("yield(1)\nlocal x = nil\nreturn x.field", "bad");
  ASSERT_TRUE(bad.has_value());
  L->Push(LValue::Function(*bad));
  LState* co2 = L->NewThread();
  L->Push(LValue::Thread(co2));
  EXPECT_EQ(L->Resume(co2, *bad, 0, &n), ResumeState::kYield);
  L->Pop(n);
  EXPECT_EQ(L->Resume(co2, nullptr, 0, &n), ResumeState::kError);
  EXPECT_EQ(ValueText(L->Get(-1)),
            "bad:3: attempt to index a non-table object(nil) with key 'field'");
  EXPECT_TRUE(co2->Dead());
  L->Pop(n);
  // A yield cannot cross a protected call made by a host function inside the coroutine.
  auto across = L->Load("return pcall(yield, 1)", "across");
  ASSERT_TRUE(across.has_value());
  L->Push(LValue::Function(*across));
  LState* co3 = L->NewThread();
  L->Push(LValue::Thread(co3));
  EXPECT_EQ(L->Resume(co3, *across, 0, &n), ResumeState::kOk);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(ValueText(L->Get(-2)), "false");
  EXPECT_EQ(ValueText(L->Get(-1)), "across:1: attempt to yield across metamethod/C-call boundary");
  L->Pop(n);
  EXPECT_EQ(Run("print(pcall(yield, 1))"),
            "false\tt:1: can not yield from outside of a coroutine\n");
  // The values a resume hands to a yield kept to one are that one.
  auto kept = L->Load("local x = 'x'\nreturn (yield(1))", "kept");
  ASSERT_TRUE(kept.has_value());
  L->Push(LValue::Function(*kept));
  LState* co4 = L->NewThread();
  L->Push(LValue::Thread(co4));
  EXPECT_EQ(L->Resume(co4, *kept, 0, &n), ResumeState::kYield);
  L->Pop(n);
  L->Push(L->NewString("a"));
  L->Push(L->NewString("b"));
  L->Push(L->NewString("c"));
  EXPECT_EQ(L->Resume(co4, nullptr, 3, &n), ResumeState::kOk);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ValueText(L->Get(-1)), "a");
  L->Pop(n);
}

TEST_F(RuntimeTest, CancelledContextStopsALoop) {
  base::Context ctx = base::Context::Background();
  auto [child, cancel] = base::WithCancel(ctx);
  cancel();
  L->SetContext(child);
  EXPECT_EQ(Run("while true do end").rfind("ERROR: t:1: context canceled\nstack traceback:", 0),
            0u);
  L->RemoveContext();
  EXPECT_EQ(Run("print(1)"), "1\n");
}

TEST_F(RuntimeTest, StepBudgetStopsBeforeTheFirstUnpaidInstruction) {
  auto fn = L->Load("local a = 1\nlocal b = 2\nlocal c = 3\nlocal d = 4", "b");
  ASSERT_TRUE(fn.has_value());
  Budget budget(3, 0, 0, 0);
  L->SetBudget(&budget);
  L->Push(LValue::Function(*fn));
  auto st = L->PCall(0, 0, nullptr);
  L->SetBudget(nullptr);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().As<ApiError>()->ObjectText, "b:4: instruction budget exhausted");
}

TEST_F(RuntimeTest, CyclicGarbageIsCollected) {
  const char* kLoop =
      "for i = 1, %d do local a = {} local b = {a = a} a.b = b a.f = function() return a, b end "
      "end collectgarbage()";
  char buf[256];
  std::snprintf(buf, sizeof buf, kLoop, 20000);
  EXPECT_EQ(Run(buf), "");
  size_t small = L->MemoryInUse();
  std::snprintf(buf, sizeof buf, kLoop, 200000);
  EXPECT_EQ(Run(buf), "");
  size_t large = L->MemoryInUse();
  EXPECT_LT(large, small + 64 * 1024) << small << " " << large;
}

TEST_F(RuntimeTest, MemoryLimitStopsGrowth) {
  L->SetMemoryLimit(8 << 20);
  std::string got = Run("local t = {} for i = 1, 1e7 do t[i] = {} end");
  EXPECT_NE(got.find("memory limit exceeded"), std::string::npos) << got;
  L->SetMemoryLimit(0);
  L->CollectGarbage();
  EXPECT_LT(L->MemoryInUse(), size_t{8} << 20);
}

TEST_F(RuntimeTest, FieldReadsAndMethodsThroughIndexChains) {
  // Reads and method calls that follow __index from table to table, each way a chain can end.
  const char* kChain =
      "local A = {} A.__index = A function A:who() return 'A' .. self.v end A.only = 'a'\n"
      "local B = setmetatable({}, A) B.__index = B function B:me() return 'B' end\n"
      "local o = setmetatable({v = 1}, B)\n";
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"print(o:who(), o:me(), o.only, o.v)", "A1\tB\ta\t1\n"},
      // A key absent all the way down, and one whose own value is false.
      {"o.f = false print(o.missing, o.f, rawget(o, 'only'))", "nil\tfalse\tnil\n"},
      // A field set on the object shadows the chain; setting it to nil uncovers it again.
      {"o.only = 'own' print(o.only) o.only = nil print(o.only)", "own\na\n"},
      // A chain ending in a function, and a table in the chain whose metatable has no __index.
      {"setmetatable(A, {__index = function(t, k) return k .. '?' end}) print(o.zz, o:who())",
       "zz?\tA1\n"},
      {"setmetatable(A, {}) print(o.zz)", "nil\n"},
      // A method added to a table of the chain after the first calls is found.
      {"print(o:me()) function A:late() return 'L' end print(o:late())", "B\nL\n"},
      // Calling a method the chain lacks names it.
      {"print(pcall(function() return o:nope() end))",
       "false\tt:7: attempt to call a non-function object\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(std::string(kChain) + "\n\n\n" + c.src), c.want) << c.src;
  }
  // A cycle of __index tables ends with an error, not a hang.
  std::string got =
      Run("local a, b = {}, {} a.__index = b b.__index = a\n"
          "setmetatable(a, a) setmetatable(b, b)\n"
          "print(pcall(function() return a.x end))");
  EXPECT_EQ(got.rfind("false\t", 0), 0u) << got;
}

TEST_F(RuntimeTest, ClosuresInLoopsCaptureFreshVariables) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      // Each iteration's variable is closed on its own when the iteration ends.
      {"local fs = {} for i = 1, 3 do fs[i] = function() return i end end\n"
       "print(fs[1](), fs[2](), fs[3]())",
       "1\t2\t3\n"},
      {"local fs = {} local i = 0 while i < 3 do i = i + 1 local j = i\n"
       "fs[i] = function() j = j * 10 return j end end print(fs[1](), fs[1](), fs[3]())",
       "10\t100\t30\n"},
      // Two closures of one iteration share its variable; a break closes it too.
      {"local g, s for i = 1, 10 do local v = i\n"
       "g = function() return v end s = function(x) v = x end if i == 2 then break end end\n"
       "s(7) print(g())",
       "7\n"},
      // A variable captured from an enclosing function, still open while the closures run.
      {"local function mk() local n = 0 local fs = {}\n"
       "for k = 1, 2 do fs[k] = function() n = n + k return n end end return fs end\n"
       "local fs = mk() print(fs[1](), fs[2](), fs[1]())",
       "1\t3\t4\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.src), c.want) << c.src;
}

TEST_F(RuntimeTest, RecursionThroughMetamethodsIsBounded) {
  std::string got =
      Run("local t = setmetatable({}, {__index = function(t, k) return t[k] end})\n"
          "print(pcall(function() return t.x end))");
  EXPECT_EQ(got.rfind("false\t", 0), 0u) << got;
  EXPECT_NE(got.find("stack overflow"), std::string::npos) << got;
  EXPECT_EQ(Run("print(1)"), "1\n");
}

TEST_F(RuntimeTest, StackOverflowIsAnError) {
  EXPECT_EQ(Run("local function r() return 1 + r() end print(pcall(r))").substr(0, 6), "false\t");
  EXPECT_NE(Run("local function r() return 1 + r() end print(pcall(r))").find("stack overflow"),
            std::string::npos);
}

int InspectCaller(LState* L) {
  auto info = L->GetStack(1);
  auto [name, value] = L->GetLocal(1, 1);
  L->Push(L->NewString(fmt::format("{} {} {} {}={}", info->Name, info->Source, info->CurrentLine,
                                   name, ValueText(value))));
  return 1;
}

int NeedsNumberOrString(LState* L) {
  L->CheckTypes(1, {LValueType::kNumber, LValueType::kString});
  return 0;
}

TEST_F(RuntimeTest, DebugInformationAndModules) {
  L->Register("inspect", InspectCaller);
  EXPECT_EQ(Run("local function probe(a)\n  return inspect()\nend\nprint(probe(7))", "dbg"),
            "probe dbg 2 a=7\n");
  auto fn = L->Load("local up = 5 return function() return up end", "u");
  ASSERT_TRUE(fn.has_value());
  L->Push(LValue::Function(*fn));
  L->Call(0, 1);
  auto [uname, uval] = L->GetUpvalue(L->Get(-1).AsFunction(), 1);
  EXPECT_EQ(uname, "up");
  EXPECT_EQ(ValueText(uval), "5");
  L->SetTop(0);

  L->Register("need", NeedsNumberOrString);
  EXPECT_EQ(Run("print(pcall(function() need({}) end))"),
            "false\tt:1: bad argument #1 to need (number or string expected, got table)\n");
  LTable* mod = L->RegisterModule("my.mod", {{"need", NeedsNumberOrString}});
  EXPECT_EQ(Run("print(type(my.mod.need), require('my.mod') == my.mod)"), "function\ttrue\n");
  EXPECT_EQ(L->GetGlobal("my").AsTable()->RawGetString(L->NewString("mod").AsString()),
            LValue::Table(mod));

  LState* co = L->NewThread();
  L->Push(LValue::Thread(co));
  EXPECT_EQ(L->Status(co), "suspended");

  auto chunk = L->Load("\nlocal x = 1\nreturn x", "info");
  ASSERT_TRUE(chunk.has_value());
  DebugInfo info;
  auto st = L->GetInfo(">Slx", &info, LValue::Function(*chunk));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "invalid what: x");
  EXPECT_EQ(info.What, "Lua");
  EXPECT_EQ(info.Source, "info");
  EXPECT_FALSE(L->GetInfo(">S", &info, kNil).has_value());
}

// Every corpus script, collecting after every few kilobytes allocated: a value the runtime forgot
// to root shows up as a use after free under the sanitizer, or as a changed output.
TEST_F(RuntimeTest, CorpusSurvivesFrequentCollections) {
  for (const auto& e : std::filesystem::directory_iterator("testdata/corpus")) {
    if (e.path().extension() != ".lua") continue;
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    L->G->stress = false;
    std::string normal = Run(ss.str(), e.path().string());
    L->G->stress = true;
    L->G->threshold = 0;
    std::string stressed = Run(ss.str(), e.path().string());
    L->G->stress = false;
    L->G->threshold = 1 << 20;
    // Table addresses may differ; none of the corpus scripts prints one.
    EXPECT_EQ(stressed, normal) << e.path();
  }
}

// A closure keeps its prototype, and the nested prototypes it makes closures of, after the chunk
// and the functions that made it are collected; collecting the last of them frees them (the
// sanitizer sees a prototype freed early, or one never freed).
TEST_F(RuntimeTest, ClosuresKeepTheirPrototypesPastTheirMakers) {
  EXPECT_EQ(Run("local function maker(k)\n"
                "  return function(x) return function() return x * k end end\n"
                "end\n"
                "keep = maker(2) maker = nil collectgarbage() collectgarbage()\n"
                "local f = keep(21) keep = nil collectgarbage()\n"
                "print(f(), f())"),
            "42\t42\n");
  EXPECT_EQ(Run("keep = nil local g = loadstring('return function() return 7 end')()\n"
                "collectgarbage() print(g())"),
            "7\n");
  L->CollectGarbage();
}

TEST(SaturatingTest, DoubleToIntegerNeverOverflows) {
  struct Case {
    double in;
    int64_t want;
  } cases[] = {{0.0 / 0.0, 0}, {1e300, INT64_MAX}, {-1e300, INT64_MIN},
               {2.9, 2},       {-2.9, -2},         {9223372036854775808.0, INT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(SaturatingToInt64(c.in), c.want) << c.in;
  EXPECT_EQ(SaturatingToInt(1e20), INT32_MAX);
  EXPECT_EQ(SaturatingToInt(-1e20), INT32_MIN);
}

}  // namespace
}  // namespace zuvi::luavm
