// The state's stack options and the interpreter's frame handling seen through the host API: the
// two frame-stack layouts, coroutines taking frames as they nest, host faults with and without
// the host's own stack trace, host functions in tail position, and errors of the per-instruction
// checks naming the instruction they stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "internal/luavm/budget.h"
#include "internal/luavm/global.h"
#include "internal/luavm/state.h"

namespace zuvi::luavm {
namespace {

using StatePtr = std::unique_ptr<LState, void (*)(LState*)>;

StatePtr NewState(const Options& options = {}) {
  StatePtr L = LState::New(options);
  OpenBase(L.get());
  L->SetTop(0);
  return L;
}

// Runs the chunk under a protected call: its output, or "ERROR: " and the error's first line.
std::string RunChunk(LState* L, const std::string& src, const std::string& name = "t") {
  testing::internal::CaptureStdout();
  auto st = L->DoString(src, name);
  std::string out = testing::internal::GetCapturedStdout();
  L->SetTop(0);
  if (!st) {
    std::string msg = st.error().message();
    return out + "ERROR: " + msg.substr(0, msg.find('\n'));
  }
  return out;
}

constexpr const char* kRecurse =
    "local function r(n) if n == 0 then return 0 end return 1 + r(n - 1) end\n"
    "print(r(%d))";

std::string Recurse(LState* L, int depth) {
  char src[256];
  std::snprintf(src, sizeof src, kRecurse, depth);
  return RunChunk(L, src);
}

TEST(StackOptionsTest, FrameStackLayoutSetsTheCallDepth) {
  // The main chunk takes one frame and r(n) takes n + 1.
  struct Case {
    bool segmented;
    int depth;
    bool fits;
  } cases[] = {
      {false, 18, true},
      {false, 19, false},  // exactly 20 frames
      {true, 22, true},
      {true, 23, false},  // 20 rounded up to three segments of 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.segmented ? "segmented " : "fixed ") << c.depth);
    Options o;
    o.CallStackSize = 20;
    o.MinimizeStackMemory = c.segmented;
    StatePtr L = NewState(o);
    std::string out = Recurse(L.get(), c.depth);
    if (c.fits) {
      EXPECT_EQ(out, std::to_string(c.depth) + "\n");
    } else {
      EXPECT_EQ(out, "ERROR: t:1: stack overflow");
    }
    // A failed call leaves the state usable at full depth.
    EXPECT_EQ(Recurse(L.get(), 5), "5\n");
  }
}

TEST(StackOptionsTest, CorpusRunsTheSameOnSegmentedFrames) {
  // Calls and returns cross the 8-frame segment boundaries all the time; collections at every
  // safe point check that nothing on a frame is lost on the way.
  Options segmented;
  segmented.MinimizeStackMemory = true;
  int scripts = 0;
  for (const auto& e : std::filesystem::directory_iterator("testdata/corpus")) {
    if (e.path().extension() != ".lua") continue;
    ++scripts;
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    StatePtr fixed_state = NewState();
    std::string want = RunChunk(fixed_state.get(), ss.str(), e.path().string());
    StatePtr L = NewState(segmented);
    L->G->stress = true;
    L->G->threshold = 0;
    EXPECT_EQ(RunChunk(L.get(), ss.str(), e.path().string()), want) << e.path();
  }
  EXPECT_GT(scripts, 0);
}

int YieldDepth(LState* L) { return L->Yield(1); }

TEST(StackOptionsTest, CoroutinesTakeFramesAsTheyNest) {
  for (bool segmented : {false, true}) {
    SCOPED_TRACE(segmented ? "segmented" : "fixed");
    Options o;
    o.CallStackSize = 100000;
    o.RegistrySize = 1 << 15;  // room for the recursion's registers
    o.MinimizeStackMemory = segmented;
    StatePtr L = NewState(o);
    L->SetGlobal("yield", LValue::Function(L->NewFunction(YieldDepth)));
    auto fn = L->Load(
        "local function down(n) if n == 0 then return yield('bottom') end return down(n - 1), n "
        "end\nlocal x = down(...)\nreturn x",
        "co");
    ASSERT_TRUE(fn.has_value());
    L->Push(LValue::Function(*fn));
    LState* co = L->NewThread();
    L->Push(LValue::Thread(co));
    // A fresh coroutine holds one segment, not its whole frame stack.
    EXPECT_LT(co->frames_.MemoryBytes(), 64 * sizeof(CallFrame));
    int n = 0;
    L->Push(LValue::Number(3000));
    ASSERT_EQ(L->Resume(co, *fn, 1, &n), ResumeState::kYield) << ValueText(L->Get(-1));
    EXPECT_EQ(ValueText(L->Get(-1)), "bottom");
    EXPECT_GE(co->frames_.MemoryBytes(), 3000 * sizeof(CallFrame));
    L->Pop(n);
    L->Push(L->NewString("up"));
    ASSERT_EQ(L->Resume(co, nullptr, 1, &n), ResumeState::kOk);
    EXPECT_EQ(ValueText(L->Get(-1)), "up");
    L->Pop(n);
  }
}

// An open upvalue reads and writes its variable's slot after the value stack grew under it and
// moved (a stale slot shows up as a use after free under the sanitizer, or as a lost write), in
// the main state and in a coroutine, which has a stack of its own.
TEST(StackOptionsTest, OpenUpvaluesFollowTheStackWhenItGrows) {
  Options o;
  o.CallStackSize = 10000;
  o.RegistrySize = 256;
  o.RegistryMaxSize = 1 << 20;
  o.RegistryGrowStep = 64;
  StatePtr L = NewState(o);
  const char* src =
      "local n = 0\n"
      "local function bump() n = n + 1 return n end\n"
      "bump()\n"
      "local t = {} for i = 1, 5000 do t[i] = i end\n"
      "local c = select('#', unpack(t))\n"
      "local function deep(k) if k == 0 then return bump() end return deep(k - 1) + 0 end\n"
      "local d = deep(2000)\n"
      "return c .. ' ' .. d .. ' ' .. n .. ' ' .. bump()";
  for (bool in_coroutine : {false, true}) {
    SCOPED_TRACE(in_coroutine ? "coroutine" : "main");
    auto fn = L->Load(src, "grow");
    ASSERT_TRUE(fn.has_value());
    if (in_coroutine) {
      LState* co = L->NewThread();
      L->Push(LValue::Thread(co));
      int n = 0;
      ASSERT_EQ(L->Resume(co, *fn, 0, &n), ResumeState::kOk) << ValueText(L->Get(-1));
    } else {
      L->Push(LValue::Function(*fn));
      ASSERT_TRUE(L->PCall(0, 1, nullptr)) << ValueText(L->Get(-1));
    }
    EXPECT_EQ(ValueText(L->Get(-1)), "5000 2 2 3");
    L->SetTop(0);
  }
}

int ThrowHostFault(LState*) { throw std::runtime_error("disk on fire"); }

const ApiError* Detail(const base::Status& st) { return st ? nullptr : st.error().As<ApiError>(); }

TEST(StackOptionsTest, HostFaultsCarryTheHostStackOnlyWhenAsked) {
  for (bool host_trace : {false, true}) {
    SCOPED_TRACE(host_trace ? "with host trace" : "without");
    Options o;
    o.IncludeHostStackTrace = host_trace;
    StatePtr L = NewState(o);
    L->SetGlobal("fault", LValue::Function(L->NewFunction(ThrowHostFault)));
    auto fn = L->Load("local x = 1\nfault()", "h");
    ASSERT_TRUE(fn.has_value());

    L->Push(LValue::Function(*fn));
    base::Status st = L->PCall(0, 0, nullptr);
    const ApiError* e = Detail(st);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Type, ApiErrorType::kPanic);
    EXPECT_EQ(e->ObjectText, "disk on fire");
    size_t tb = e->StackTrace.find("stack traceback:\n");
    ASSERT_NE(tb, std::string::npos);
    // The Lua traceback shows the frames of the failure.
    EXPECT_NE(e->StackTrace.find("h:2: in main chunk"), std::string::npos);
    if (host_trace) {
      // The host's own frames come first, then a line feed and the traceback.
      EXPECT_GT(tb, 0u);
      EXPECT_EQ(e->StackTrace[tb - 1], '\n');
      EXPECT_LE(tb, 4097u);
    } else {
      EXPECT_EQ(tb, 0u);
    }
    EXPECT_EQ(L->GetTop(), 0);

    // A fault inside the error handler replaces the error; it does not escape the call. (The
    // handler stays on the stack below the call, reachable.)
    LFunction* handler = L->NewFunction(ThrowHostFault);
    L->Push(LValue::Function(handler));
    L->Push(L->NewString("not a function"));  // calling it fails, which runs the handler
    st = L->PCall(0, 0, handler);
    e = Detail(st);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Type, ApiErrorType::kPanic);
    EXPECT_EQ(e->ObjectText, "disk on fire");
    EXPECT_EQ(e->StackTrace.empty(), !host_trace);
    EXPECT_EQ(L->GetTop(), 1);
    L->SetTop(0);
    EXPECT_EQ(RunChunk(L.get(), "print('still usable')"), "still usable\n");
  }
}

TEST(StackOptionsTest, RemoveCallerFrameMovesTheCurrentFrameDown) {
  StatePtr L = NewState();
  auto outer = L->Load("return 1", "outer");
  auto inner = L->Load("return 2", "inner");
  ASSERT_TRUE(outer.has_value() && inner.has_value());
  EXPECT_EQ(L->RemoveCallerFrame(), nullptr);  // no frames at all

  L->Push(LValue::Function(*outer));
  L->PushCallFrame(*outer, L->top_ - 1, 0, 0, L->top_ - 1);
  EXPECT_EQ(L->RemoveCallerFrame(), nullptr);  // one frame: nothing to replace
  ASSERT_EQ(L->frames_.size(), 1u);
  CallFrame* caller = L->cf_;
  int caller_return_base = caller->ReturnBase;

  L->Push(LValue::Function(*inner));
  L->PushCallFrame(*inner, L->top_ - 1, 0, 3, L->top_ - 1);
  ASSERT_EQ(L->frames_.size(), 2u);
  EXPECT_EQ(L->cf_->Parent, caller);

  CallFrame* moved = L->RemoveCallerFrame();
  EXPECT_EQ(moved, caller);  // the caller's slot, now holding the callee
  EXPECT_EQ(L->cf_, moved);
  EXPECT_EQ(L->frames_.size(), 1u);
  EXPECT_EQ(moved->Fn, *inner);
  EXPECT_EQ(moved->Idx, 0);
  EXPECT_EQ(moved->Parent, nullptr);
  EXPECT_EQ(moved->NRet, 3);
  EXPECT_NE(moved->ReturnBase, caller_return_base);
  L->frames_.clear();
  L->cf_ = nullptr;
  L->SetTop(0);
}

int ReturnArgs(LState* L) { return L->GetTop(); }

TEST(StackOptionsTest, HostFunctionInTailPositionTakesItsCallersPlace) {
  StatePtr L = NewState();
  L->SetGlobal("args", LValue::Function(L->NewFunction(ReturnArgs)));
  EXPECT_EQ(RunChunk(L.get(), "local function f(...) return args(...) end\nprint(f(1, nil, 3))"),
            "1\tnil\t3\n");
  // In a coroutine whose body is the only frame, the tail call finishes the coroutine.
  auto fn = L->Load("return args('a', 'b')", "co");
  ASSERT_TRUE(fn.has_value());
  L->Push(LValue::Function(*fn));
  LState* co = L->NewThread();
  L->Push(LValue::Thread(co));
  int n = 0;
  ASSERT_EQ(L->Resume(co, *fn, 0, &n), ResumeState::kOk);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(ValueText(L->Get(-2)), "a");
  EXPECT_EQ(ValueText(L->Get(-1)), "b");
  EXPECT_TRUE(co->Dead());
  L->SetTop(0);
}

base::CancelFunc* g_cancel = nullptr;
int CancelNow(LState*) {
  (*g_cancel)();
  return 0;
}

TEST(StackOptionsTest, ContextErrorNamesTheInstructionReached) {
  StatePtr L = NewState();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  g_cancel = &cancel;
  L->SetGlobal("cancel", LValue::Function(L->NewFunction(CancelNow)));
  L->SetContext(ctx);
  // The call on line 2 cancels; the first instruction after it is on line 3.
  EXPECT_EQ(RunChunk(L.get(), "local a = 1\ncancel()\nlocal b = 2"),
            "ERROR: t:3: context canceled");
  L->RemoveContext();
  g_cancel = nullptr;
}

TEST(StackOptionsTest, BudgetChargesEveryDispatchedJump) {
  // LOADK, then LT ADD JMP twice, then LT JMP RETURN: ten dispatched instructions.
  const char* kLoop = "local i = 0\nwhile i < 2 do i = i + 1 end\n";
  for (int steps : {10, 9}) {
    StatePtr L = NewState();
    auto fn = L->Load(kLoop, "w");
    ASSERT_TRUE(fn.has_value());
    Budget budget(steps, 0, 0, 0);
    L->SetBudget(&budget);
    L->Push(LValue::Function(*fn));
    base::Status st = L->PCall(0, 0, nullptr);
    L->SetBudget(nullptr);
    if (steps == 10) {
      EXPECT_TRUE(st.has_value());
    } else {
      ASSERT_NE(Detail(st), nullptr);
      EXPECT_EQ(Detail(st)->ObjectText, "w:3: instruction budget exhausted");
    }
  }
  // Without a budget the same loop runs to the same end.
  StatePtr L = NewState();
  EXPECT_EQ(RunChunk(L.get(), std::string(kLoop) + "print(i)"), "2\n");
}

}  // namespace
}  // namespace zuvi::luavm
