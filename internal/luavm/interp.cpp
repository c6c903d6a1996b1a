// Call set-up and the interpreter loop over the compiler's instruction set.
#include <fmt/format.h>

#include <cmath>

#include "internal/luavm/budget.h"
#include "internal/luavm/global.h"

namespace zuvi::luavm {

void LState::PushCallFrame(LFunction* fn, int base, int nargs, int nret, int return_base) {
  if (frames_.full()) RaiseError("stack overflow");
  CallFrame* f = frames_.PushUninit();
  f->Fn = fn;
  f->Parent = cf_;
  f->Pc = 0;
  f->Base = base;
  f->LocalBase = base + 1;
  f->ReturnBase = return_base;
  f->NArgs = nargs;
  f->NRet = nret;
  f->TailCall = 0;
  InitCallFrame(f);
  cf_ = f;
}

void LState::InitCallFrame(CallFrame* cf) {
  if (cf->Fn->IsG) {
    top_ = cf->LocalBase + cf->NArgs;
    return;
  }
  const FunctionProto& p = *cf->Fn->Proto;
  int n = cf->NArgs;
  int k = p.NumParameters;
  int used = p.NumUsedRegisters;
  if (n < k) {
    EnsureStack(cf->LocalBase + k);
    for (int i = n; i < k; ++i) reg_[static_cast<size_t>(cf->LocalBase + i)] = kNil;
    n = k;
  }
  if ((p.IsVarArg & kVarArgIsVarArg) == 0) {
    int end = cf->LocalBase + std::max(n, used);
    EnsureStack(end);
    for (int i = cf->LocalBase + k; i < end; ++i) reg_[static_cast<size_t>(i)] = kNil;
    top_ = cf->LocalBase + used;
    return;
  }
  int lb = cf->LocalBase;
  EnsureStack(lb + n + k + 1 + used);
  for (int i = 0; i < k; ++i) {
    reg_[static_cast<size_t>(lb + n + i)] = reg_[static_cast<size_t>(lb + i)];
    reg_[static_cast<size_t>(lb + i)] = kNil;
  }
  LValue arg;
  if (p.IsVarArg & kVarArgNeedsArg) {
    int extra = n - k;
    LTable* t = NewTable(extra, 0);
    for (int i = 0; i < extra; ++i) t->RawSetInt(i + 1, reg_[static_cast<size_t>(lb + k + i)]);
    t->RawSetString(G->Intern("n"), LValue::Number(extra));
    arg = LValue::Table(t);
  }
  reg_[static_cast<size_t>(lb + n + k)] = arg;
  cf->LocalBase = lb + n;
  for (int i = cf->LocalBase + k + 1; i < cf->LocalBase + used; ++i) {
    reg_[static_cast<size_t>(i)] = kNil;
  }
  top_ = cf->LocalBase + used;
}

CallFrame* LState::RemoveCallerFrame() {
  size_t n = frames_.size();
  if (n < 2) return nullptr;
  CallFrame& caller = frames_[n - 2];
  CallFrame* parent = caller.Parent;
  int idx = caller.Idx;
  caller = frames_[n - 1];
  caller.Parent = parent;
  caller.Idx = idx;
  frames_.pop_back();
  cf_ = &caller;
  return cf_;
}

namespace {

// The instructions the loop may run before it must serve its hook point, counted down in a local.
// With a budget attached (and no context to poll) they are the budget's current run, lent to the
// loop: it is handed back before anything else may use the budget (any call out of the loop, which
// the loop marks by saving its pc) and when the loop is left, by return or by a raise. With nothing
// attached the count is unbounded; with a context it is zero, so that every instruction polls it.
struct StepRun {
  int64_t left = 0;
  int64_t* home = nullptr;  // the lent run's counter, or null while nothing is lent

  StepRun() = default;
  StepRun(const StepRun&) = delete;
  StepRun& operator=(const StepRun&) = delete;
  ~StepRun() { GiveBack(); }
  // Hands back what is left of a lent run; the next instruction then serves the hook point.
  void GiveBack() {
    if (home != nullptr) {
      *home = left < 0 ? 0 : left;
      home = nullptr;
    }
    left = 0;
  }
};

// Steps that never run out while nothing is attached.
constexpr int64_t kUnlimitedSteps = int64_t{1} << 62;

// A string-keyed read from t through its chain of __index tables, as the general field read does
// it. False when the chain reaches an __index that is not a table (a function, or a value whose
// own metatable decides), or is too long: the general read then takes over from the start.
inline bool IndexThroughTables(LTable* t, const LString* key, const LString* index_event,
                               LValue* out) {
  for (int i = 0; i < kMetaChainLimit; ++i) {
    LValue v = t->RawGetString(key);
    if (!v.IsNil() || !t->Metatable.IsTable()) {
      *out = v;
      return true;
    }
    LValue next = t->Metatable.AsTable()->RawGetString(index_event);
    if (!next.IsTable()) {
      if (!next.IsNil()) return false;
      *out = kNil;
      return true;
    }
    t = next.AsTable();
  }
  return false;
}

}  // namespace

// Nested interpreter invocations (metamethods, host functions calling Lua) use the host's own
// stack; past this depth a call raises instead of overflowing it.
constexpr int kMaxHostCallDepth = 200;

void LState::CallR(int nargs, int nret, int rbase) {
  if (ccalls_ >= kMaxHostCallDepth) RaiseError("stack overflow");
  struct Depth {
    int* n;
    explicit Depth(int* p) : n(p) { ++*n; }
    ~Depth() { --*n; }
  } depth(&ccalls_);
  int fslot = top_ - nargs - 1;
  LValue fv = reg_[static_cast<size_t>(fslot)];
  auto [fn, through_call] = MetaCall(fv);
  if (rbase < 0) rbase = fslot;
  if (fn == nullptr) RaiseError("attempt to call a non-function object");
  if (through_call) {
    Insert(fv, fslot + 1 - LocalBaseOfCurrent() + 1);
    ++nargs;
  }
  PushCallFrame(fn, fslot, nargs, nret, rbase);
  if (G->current_thread == nullptr) G->current_thread = this;
  CallFrame* base = cf_;
  if (fn->IsG) {
    CallGFunction(false);
  } else {
    RunLoop(base);
  }
  if (nret != kMultipleResults) {
    int nt = rbase + nret;
    EnsureStack(nt);
    for (int i = top_; i < nt; ++i) reg_[static_cast<size_t>(i)] = kNil;
    top_ = nt;
  }
}

bool LState::CallGFunction(bool tail) {
  CallFrame* cf = cf_;
  int n = cf->Fn->GFunction(this);
  cf = cf_;
  // The host frame takes its caller's place.
  if (tail && frames_.size() >= 2) cf = RemoveCallerFrame();
  if (n < 0) {
    SwitchToParent(top_ - cf->LocalBase, false, false);
    return true;
  }
  int wanted = cf->NRet < 0 ? n : cf->NRet;
  if (tail && Parent != nullptr && frames_.size() == 1) {
    SwitchToParent(wanted, false, true);
    return true;
  }
  int rb = cf->ReturnBase;
  int src = top_ - n;
  EnsureStack(rb + wanted);
  for (int i = 0; i < wanted; ++i) {
    int at = src + i;
    reg_[static_cast<size_t>(rb + i)] = (i < n && at >= 0) ? reg_[static_cast<size_t>(at)] : kNil;
  }
  for (int i = rb + wanted; i < top_; ++i) reg_[static_cast<size_t>(i)] = kNil;
  top_ = rb + wanted;
  frames_.pop_back();
  cf_ = frames_.empty() ? nullptr : &frames_.back();
  return false;
}

// The running frame's state lives in locals: its frame, its function, the pc and the register
// base (`base`, a pointer to register 0). The pc is written back to the frame before anything that
// may raise, call out or switch frames (errors and tracebacks read it there), and the register
// base is reloaded after anything that may grow the value stack.
#define SAVE_PC_ONLY() (cf->Pc = static_cast<int>(pc - fn->code))
#define SAVE_PC() (SAVE_PC_ONLY(), steps.GiveBack())
#define REFRESH_BASE() (base = reg_.data() + cf->LocalBase)
#define LB (cf->LocalBase)
#define PROTECT(...) \
  do {               \
    SAVE_PC();       \
    __VA_ARGS__;     \
    REFRESH_BASE();  \
  } while (0)
#define ENTER_FRAME()                   \
  do {                                  \
    cf = cf_;                           \
    fn = cf->Fn;                        \
    pc = fn->code + cf->Pc;             \
    base = reg_.data() + cf->LocalBase; \
  } while (0)
// Metamethods push above the register window.
#define GUARD_TOP()                                  \
  do {                                               \
    int window_ = cf->LocalBase + fn->num_registers; \
    if (top_ < window_) top_ = window_;              \
  } while (0)
#define RK(x) (IsK(x) ? fn->k[IndexK(x)] : base[x])
// The running instruction's A field, taken from it where it is used: kept in a variable of its
// own it would live on the stack, and every handler would wait for it to be read back.
#define RA GetArgA(inst)
// Fetches the next instruction, counts it against the steps that may run before the hook point
// must be served, and jumps to the instruction's handler. A budget's common step is that count, so
// that budgeted code keeps one dispatch per handler; anything more goes through the hook point.
#define NEXT()                           \
  do {                                   \
    inst = *pc++;                        \
    if (--steps.left < 0) [[unlikely]] { \
      goto hooks;                        \
    }                                    \
    goto* kHandlers[GetOpCode(inst)];    \
  } while (0)
// A comparison or test that does not skip falls into the jump after it. With no per-instruction
// hook to serve, that jump is taken here instead of being dispatched on its own.
#define SKIP_OR_JUMP(skip)                                       \
  do {                                                           \
    if (skip) {                                                  \
      ++pc;                                                      \
    } else if (g->step_hooks == 0 && GetOpCode(*pc) == OP_JMP) { \
      pc += 1 + GetArgSbx(*pc);                                  \
    }                                                            \
  } while (0)

// Register writes need no top update. After a call the top sits just past its results, as an
// instruction that takes everything up to the top (a RETURN, CALL or SETLIST with B = 0) must see
// them and nothing more; a register above it may still hold a live value. So everything that
// pushes onto the stack from a running Lua frame (metamethods and what they call) first raises the
// top to the frame's register window (GUARD_TOP), and the collector marks every frame's whole
// window whatever the top.

// Handlers are reached through a table of label addresses, a GNU extension.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
void LState::RunLoop(CallFrame* base_frame) {
  if (frames_.empty()) return;
  cf_ = &frames_.back();
  if (cf_->Fn->IsG) {
    CallGFunction(false);
    return;
  }
  Global* const g = G;
  CallFrame* cf;
  LFunction* fn;
  const Instruction* pc;
  LValue* base;
  // One handler per opcode (the field has six bits; the unused values are faults), each
  // ending in its own dispatch of the next instruction.
  static const void* const kHandlers[64] = {
      &&L_OP_MOVE,       &&L_OP_MOVEN,     &&L_OP_LOADK,     &&L_OP_LOADBOOL,
      &&L_OP_LOADNIL,    &&L_OP_GETUPVAL,  &&L_OP_GETGLOBAL, &&L_OP_GETTABLE,
      &&L_OP_GETTABLEKS, &&L_OP_SETGLOBAL, &&L_OP_SETUPVAL,  &&L_OP_SETTABLE,
      &&L_OP_SETTABLEKS, &&L_OP_NEWTABLE,  &&L_OP_SELF,      &&L_OP_ADD,
      &&L_OP_SUB,        &&L_OP_MUL,       &&L_OP_DIV,       &&L_OP_MOD,
      &&L_OP_POW,        &&L_OP_UNM,       &&L_OP_NOT,       &&L_OP_LEN,
      &&L_OP_CONCAT,     &&L_OP_JMP,       &&L_OP_EQ,        &&L_OP_LT,
      &&L_OP_LE,         &&L_OP_TEST,      &&L_OP_TESTSET,   &&L_OP_CALL,
      &&L_OP_TAILCALL,   &&L_OP_RETURN,    &&L_OP_FORLOOP,   &&L_OP_FORPREP,
      &&L_OP_TFORLOOP,   &&L_OP_SETLIST,   &&L_OP_CLOSE,     &&L_OP_CLOSURE,
      &&L_OP_VARARG,     &&L_OP_NOP,       &&L_BAD,          &&L_BAD,
      &&L_BAD,           &&L_BAD,          &&L_BAD,          &&L_BAD,
      &&L_BAD,           &&L_BAD,          &&L_BAD,          &&L_BAD,
      &&L_BAD,           &&L_BAD,          &&L_BAD,          &&L_BAD,
      &&L_BAD,           &&L_BAD,          &&L_BAD,          &&L_BAD,
      &&L_BAD,           &&L_BAD,          &&L_BAD,          &&L_BAD};
  Instruction inst;
  StepRun steps;
  ENTER_FRAME();
  NEXT();
hooks:
  // The per-instruction hook point, reached when the steps counted in the loop run out: the
  // instruction in inst is charged here on the budget's exact path, and a new run is taken.
  steps.GiveBack();
  if (g->step_hooks != 0) {
    SAVE_PC_ONLY();  // what is raised here names this instruction
    if (ctx_ && ctx_->Done()) {
      auto st = ctx_->Err();
      RaiseError(st ? std::string("context canceled") : st.error().message());
    }
    if (g->budget != nullptr && !g->budget->Step()) RaiseAbort(*g->budget->Err());
  }
  if (!ctx_) {
    if (g->budget != nullptr) {
      steps.home = g->budget->RunCounter();
      steps.left = *steps.home;
    } else {
      steps.left = kUnlimitedSteps;
    }
  }
  goto* kHandlers[GetOpCode(inst)];
L_OP_MOVE:
  base[RA] = base[GetArgB(inst)];
  NEXT();
L_OP_MOVEN : {
  base[RA] = base[GetArgB(inst)];
  for (int i = 0, c = GetArgC(inst); i < c; ++i) {
    Instruction m = *pc++;
    base[GetArgA(m)] = base[GetArgB(m)];
  }
  NEXT();
}
L_OP_LOADK:
  base[RA] = fn->k[GetArgBx(inst)];
  NEXT();
L_OP_LOADBOOL:
  base[RA] = LValue::Bool(GetArgB(inst) != 0);
  if (GetArgC(inst) != 0) ++pc;
  NEXT();
L_OP_LOADNIL:
  for (int i = RA, b = GetArgB(inst); i <= b; ++i) base[i] = kNil;
  NEXT();
L_OP_GETUPVAL:
  base[RA] = fn->Upvalues[static_cast<size_t>(GetArgB(inst))]->Get();
  NEXT();
L_OP_GETGLOBAL : {
  LString* key = fn->k[GetArgBx(inst)].AsString();
  LValue v = fn->Env->RawGetString(key);
  if (v.IsNil() && fn->Env->Metatable.IsTable()) {
    GUARD_TOP();
    PROTECT(v = GetFieldS(LValue::Table(fn->Env), key));
  }
  base[RA] = v;
  NEXT();
}
L_OP_GETTABLE : {
  const LValue& obj = base[GetArgB(inst)];
  const LValue& key = RK(GetArgC(inst));
  if (obj.IsTable() && !obj.AsTable()->Metatable.IsTable()) {
    const std::vector<LValue>& arr = obj.AsTable()->array();
    double d;
    size_t i;
    // An integral key within the array part is read in place.
    if (key.IsNumber() && (d = key.AsNumber()) >= 1 && d <= static_cast<double>(arr.size()) &&
        static_cast<double>(i = static_cast<size_t>(d)) == d) {
      base[RA] = arr[i - 1];
    } else {
      base[RA] = obj.AsTable()->RawGet(key);
    }
  } else {
    GUARD_TOP();
    LValue v;
    PROTECT(v = GetFieldV(obj, key));
    base[RA] = v;
  }
  NEXT();
}
L_OP_GETTABLEKS : {
  const LValue& obj = base[GetArgB(inst)];
  const LValue& keyv = RK(GetArgC(inst));
  if (!keyv.IsString()) [[unlikely]] {
    SAVE_PC();
    RaiseError("internal fault: string key expected");
  }
  LValue v;
  if (!obj.IsTable() ||
      !IndexThroughTables(obj.AsTable(), keyv.AsString(), g->events[kEvIndex], &v)) {
    GUARD_TOP();
    PROTECT(v = GetFieldS(obj, keyv.AsString()));
  }
  base[RA] = v;
  NEXT();
}
L_OP_SETGLOBAL : {
  LString* key = fn->k[GetArgBx(inst)].AsString();
  if (!fn->Env->Metatable.IsTable()) {
    fn->Env->RawSetString(key, base[RA]);
  } else {
    GUARD_TOP();
    PROTECT(SetFieldS(LValue::Table(fn->Env), key, base[RA]));
  }
  NEXT();
}
L_OP_SETUPVAL:
  fn->Upvalues[static_cast<size_t>(GetArgB(inst))]->Set(base[RA]);
  NEXT();
L_OP_SETTABLE : {
  const LValue& obj = base[RA];
  const LValue& key = RK(GetArgB(inst));
  const LValue& val = RK(GetArgC(inst));
  if (obj.IsTable() && !obj.AsTable()->Metatable.IsTable()) {
    int64_t n;
    if (key.IsString()) {
      obj.AsTable()->RawSetString(key.AsString(), val);
    } else if (key.IsNumber() && (n = ArrayIndexOf(key.AsNumber())) != 0) {
      obj.AsTable()->RawSetInt(n, val);
    } else {
      SAVE_PC();  // a nil or NaN key raises
      RawSet(obj.AsTable(), key, val);
    }
  } else {
    GUARD_TOP();
    PROTECT(SetFieldV(obj, key, val));
  }
  NEXT();
}
L_OP_SETTABLEKS : {
  const LValue& obj = base[RA];
  const LValue& keyv = RK(GetArgB(inst));
  const LValue& val = RK(GetArgC(inst));
  if (!keyv.IsString()) [[unlikely]] {
    SAVE_PC();
    RaiseError("internal fault: string key expected");
  }
  LValue* slot;
  if (obj.IsTable() && (slot = obj.AsTable()->FindStringSlot(keyv.AsString())) != nullptr &&
      (!slot->IsNil() || !obj.AsTable()->Metatable.IsTable())) {
    // A key the table holds: assigned in place (a present value without consulting
    // __newindex, as the reference does).
    *slot = val;
  } else if (obj.IsTable() && !obj.AsTable()->Metatable.IsTable()) {
    obj.AsTable()->RawSetH(keyv, val);  // a new key
  } else {
    GUARD_TOP();
    PROTECT(SetFieldS(obj, keyv.AsString(), val));
  }
  NEXT();
}
L_OP_NEWTABLE:
  base[RA] = LValue::Table(NewTable(GetArgB(inst), GetArgC(inst)));
  GUARD_TOP();
  SAVE_PC();
  GcStep();
  NEXT();
L_OP_SELF : {
  LValue obj = base[GetArgB(inst)];
  const LValue& keyv = RK(GetArgC(inst));
  if (!keyv.IsString()) [[unlikely]] {
    SAVE_PC();
    RaiseError("internal fault: string key expected");
  }
  LValue m;
  if (!obj.IsTable() ||
      !IndexThroughTables(obj.AsTable(), keyv.AsString(), g->events[kEvIndex], &m)) {
    GUARD_TOP();
    PROTECT(m = GetFieldS(obj, keyv.AsString()));
  }
  base[RA] = m;
  base[RA + 1] = obj;
  NEXT();
}
// One case per operator, so the number fast path needs no second dispatch.
#define ZUVI_ARITH_CASE(op, expr)                  \
  L_##op : {                                       \
    const LValue& x = RK(GetArgB(inst));           \
    const LValue& y = RK(GetArgC(inst));           \
    if (x.IsNumber() && y.IsNumber()) [[likely]] { \
      double xn = x.AsNumber(), yn = y.AsNumber(); \
      base[RA] = LValue::Number(expr);             \
    } else {                                       \
      GUARD_TOP();                                 \
      LValue v;                                    \
      PROTECT(v = Arith(op, x, y));                \
      base[RA] = v;                                \
    }                                              \
    NEXT();                                        \
  }
  ZUVI_ARITH_CASE(OP_ADD, xn + yn)
  ZUVI_ARITH_CASE(OP_SUB, xn - yn)
  ZUVI_ARITH_CASE(OP_MUL, xn * yn)
  ZUVI_ARITH_CASE(OP_DIV, xn / yn)
  ZUVI_ARITH_CASE(OP_MOD, NumberArith(OP_MOD, xn, yn))
  ZUVI_ARITH_CASE(OP_POW, NumberArith(OP_POW, xn, yn))
#undef ZUVI_ARITH_CASE
L_OP_UNM : {
  const LValue& x = RK(GetArgB(inst));
  if (x.IsNumber()) {
    base[RA] = LValue::Number(-x.AsNumber());
  } else {
    GUARD_TOP();
    LValue v;
    PROTECT(v = Unm(x));
    base[RA] = v;
  }
  NEXT();
}
L_OP_NOT:
  base[RA] = LValue::Bool(base[GetArgB(inst)].IsFalse());
  NEXT();
L_OP_LEN : {
  const LValue& x = RK(GetArgB(inst));
  if (x.IsString()) {
    base[RA] = LValue::Number(static_cast<double>(x.AsString()->data.size()));
  } else if (x.IsTable() && !x.AsTable()->Metatable.IsTable()) {
    int64_t skipped = 0;
    int64_t n = x.AsTable()->Len(&skipped);
    if (skipped > 0) PROTECT(ChargeNative(skipped));
    base[RA] = LValue::Number(static_cast<double>(n));
  } else {
    GUARD_TOP();
    LValue v;
    PROTECT(v = Len(x));
    base[RA] = v;
  }
  NEXT();
}
L_OP_CONCAT : {
  int b = GetArgB(inst);
  int c = GetArgC(inst);
  GUARD_TOP();
  PROTECT(Concat(c - b + 1, LB + c));
  base[RA] = base[b];
  GcStep();
  NEXT();
}
L_OP_JMP:
  pc += GetArgSbx(inst);
  NEXT();
L_OP_EQ : {
  const LValue& x = RK(GetArgB(inst));
  const LValue& y = RK(GetArgC(inst));
  bool r;
  if (x.Type() != y.Type()) {
    r = false;
  } else if (x == y) {
    r = true;
  } else if (x.IsTable() || x.Type() == LValueType::kUserData) {
    GUARD_TOP();
    PROTECT(r = Equals(x, y, false));
  } else {
    r = false;
  }
  SKIP_OR_JUMP(RA == (r ? 0 : 1));
  NEXT();
}
// As for arithmetic: one case per comparison.
#define ZUVI_COMPARE_CASE(op, num_op, Slow)        \
  L_##op : {                                       \
    const LValue& x = RK(GetArgB(inst));           \
    const LValue& y = RK(GetArgC(inst));           \
    bool r;                                        \
    if (x.IsNumber() && y.IsNumber()) [[likely]] { \
      r = x.AsNumber() num_op y.AsNumber();        \
    } else {                                       \
      GUARD_TOP();                                 \
      LValue xv = x, yv = y;                       \
      PROTECT(r = Slow(xv, yv));                   \
    }                                              \
    SKIP_OR_JUMP(RA == (r ? 0 : 1));               \
    NEXT();                                        \
  }
  ZUVI_COMPARE_CASE(OP_LT, <, LessThan)
  ZUVI_COMPARE_CASE(OP_LE, <=, LessEqual)
#undef ZUVI_COMPARE_CASE
L_OP_TEST:
  SKIP_OR_JUMP(!base[RA].IsFalse() != (GetArgC(inst) != 0));
  NEXT();
L_OP_TESTSET : {
  const LValue& v = base[GetArgB(inst)];
  bool skip = !v.IsFalse() != (GetArgC(inst) != 0);
  if (!skip) base[RA] = v;
  SKIP_OR_JUMP(skip);
  NEXT();
}
L_OP_CALL : {
  // Where the caller resumes, and the line its errors name. The step run is handed back only
  // when the call leaves the loop (a raise hands it back on its own).
  SAVE_PC_ONLY();
  int b = GetArgB(inst);
  int ra = LB + RA;
  int nargs = b == 0 ? top_ - ra - 1 : b - 1;
  if (b != 0) top_ = ra + b;  // the arguments end here
  LValue fv = base[RA];
  LFunction* callee;
  if (fv.IsFunction()) [[likely]] {
    callee = fv.AsFunction();
  } else {
    auto [f, through] = MetaCall(fv);
    if (f == nullptr) RaiseError("attempt to call a non-function object");
    callee = f;
    if (through) {
      EnsureStack(top_ + 1);
      for (int i = top_; i > ra + 1; --i)
        reg_[static_cast<size_t>(i)] = reg_[static_cast<size_t>(i - 1)];
      reg_[static_cast<size_t>(ra + 1)] = fv;
      ++top_;
      ++nargs;
    }
  }
  if (const int params = callee->fixed_params; params >= 0) {
    // Lua to Lua call of a fixed-parameter function: the frame set-up inlined, and the
    // callee entered without leaving the loop.
    if (frames_.full()) RaiseError("stack overflow");
    int nlb = ra + 1;
    int used = callee->num_registers;
    int end = nlb + std::max(nargs, used);
    EnsureStack(end);
    LValue* r = reg_.data();
    for (LValue* s = r + nlb + std::min(nargs, params); s < r + end; ++s) {
      s->SetNil();
    }
    CallFrame* f = frames_.PushUninit();
    f->Fn = callee;
    f->Parent = cf;
    f->Pc = 0;
    f->Base = ra;
    f->LocalBase = nlb;
    f->ReturnBase = ra;
    f->NArgs = nargs;
    f->NRet = GetArgC(inst) - 1;
    f->TailCall = 0;
    top_ = nlb + used;
    cf_ = cf = f;
    fn = callee;
    pc = callee->code;
    base = r + nlb;
    NEXT();
  }
  steps.GiveBack();
  PushCallFrame(callee, ra, nargs, GetArgC(inst) - 1, ra);
  if (callee->IsG) {
    if (CallGFunction(false)) return;
    // back in this frame
    cf = cf_;
    REFRESH_BASE();
    GcStep();  // results of host functions (strings, tables) count as allocation
    NEXT();
  }
  ENTER_FRAME();
  NEXT();
}
L_OP_TAILCALL : {
  SAVE_PC();
  int b = GetArgB(inst);
  int ra = LB + RA;
  int nargs = b == 0 ? top_ - ra - 1 : b - 1;
  if (b != 0) top_ = ra + b;
  LValue fv = base[RA];
  auto [callee, through] = MetaCall(fv);
  if (callee == nullptr) RaiseError("attempt to call a non-function object");
  if (open_upvalues_ != nullptr && open_upvalues_->index >= LB) CloseUpvalues(LB);
  if (through) {
    EnsureStack(top_ + 1);
    for (int i = top_; i > ra + 1; --i)
      reg_[static_cast<size_t>(i)] = reg_[static_cast<size_t>(i - 1)];
    reg_[static_cast<size_t>(ra + 1)] = fv;
    ++top_;
    ++nargs;
  }
  if (callee->IsG) {
    bool was_base = cf == base_frame;
    PushCallFrame(callee, ra, nargs, cf->NRet, cf->ReturnBase);
    if (CallGFunction(true)) return;
    if (frames_.empty() || cf_->Fn->IsG || was_base) return;
    ENTER_FRAME();
    NEXT();
  }
  int old_base = cf->Base;
  cf->Fn = callee;
  cf->Pc = 0;
  cf->Base = ra;
  cf->LocalBase = ra + 1;
  cf->NArgs = nargs;
  cf->TailCall++;
  InitCallFrame(cf);
  int shift = ra - old_base;
  for (int i = ra; i < top_; ++i)
    reg_[static_cast<size_t>(i - shift)] = reg_[static_cast<size_t>(i)];
  for (int i = top_ - shift; i < top_; ++i) reg_[static_cast<size_t>(i)] = kNil;
  top_ -= shift;
  cf->Base = old_base;
  cf->LocalBase -= shift;
  ENTER_FRAME();
  NEXT();
}
L_OP_RETURN : {
  if (open_upvalues_ != nullptr && open_upvalues_->index >= LB) CloseUpvalues(LB);
  int b = GetArgB(inst);
  int ra = LB + RA;
  int count = b == 0 ? top_ - ra : b - 1;
  int nret = cf->NRet;
  int wanted = nret < 0 ? count : nret;
  if (Parent != nullptr && frames_.size() == 1) {
    SAVE_PC();
    int dst = top_;
    EnsureStack(dst + wanted);
    for (int i = 0; i < wanted; ++i)
      reg_[static_cast<size_t>(dst + i)] = i < count ? reg_[static_cast<size_t>(ra + i)] : kNil;
    top_ = dst + wanted;
    SwitchToParent(wanted, false, true);
    return;
  }
  int rb = cf->ReturnBase;
  if (rb + wanted > static_cast<int>(reg_.size())) PROTECT(EnsureStack(rb + wanted));
  {
    LValue* dst = reg_.data() + rb;
    const LValue* src = base + RA;
    if (wanted == 1 && count >= 1) {
      dst[0] = src[0];
    } else {
      int i = 0;
      for (int n = std::min(count, wanted); i < n; ++i) dst[i] = src[i];
      for (; i < wanted; ++i) dst[i].SetNil();
    }
  }
  // Slots the callee leaves above the new top stay as they are: a frame's window is
  // cleared when it is entered, and the collector clears what lies above every window.
  top_ = rb + wanted;
  bool last = cf == base_frame;
  CallFrame* caller = cf->Parent;
  frames_.pop_back();
  cf_ = caller;
  if (last || caller == nullptr || caller->Fn->IsG) return;
  ENTER_FRAME();
  NEXT();
}
L_OP_FORLOOP : {
  LValue* r = base + RA;
  if (!(r[0].IsNumber() && r[1].IsNumber() && r[2].IsNumber())) [[unlikely]] {
    SAVE_PC();
    if (!r[0].IsNumber()) RaiseError("for statement init must be a number");
    if (!r[1].IsNumber()) RaiseError("for statement limit must be a number");
    RaiseError("for statement step must be a number");
  }
  double s = r[2].AsNumber();
  double x = r[0].AsNumber() + s;
  double l = r[1].AsNumber();
  r[0] = LValue::Number(x);
  if ((s > 0 && l >= x) || (s <= 0 && l <= x)) {
    pc += GetArgSbx(inst);
    r[3] = LValue::Number(x);
  } else {
    top_ = LB + RA + 1;
    GUARD_TOP();
  }
  NEXT();
}
L_OP_FORPREP : {
  LValue* r = base + RA;
  if (!r[0].IsNumber() || !r[2].IsNumber()) [[unlikely]] {
    SAVE_PC();
    if (!r[0].IsNumber()) RaiseError("for statement init must be a number");
    RaiseError("for statement step must be a number");
  }
  r[0] = LValue::Number(r[0].AsNumber() - r[2].AsNumber());
  pc += GetArgSbx(inst);
  NEXT();
}
L_OP_TFORLOOP : {
  int ra = LB + RA;
  int c = GetArgC(inst);
  SAVE_PC();
  EnsureStack(ra + 6);
  reg_[static_cast<size_t>(ra + 5)] = reg_[static_cast<size_t>(ra + 2)];
  reg_[static_cast<size_t>(ra + 4)] = reg_[static_cast<size_t>(ra + 1)];
  reg_[static_cast<size_t>(ra + 3)] = reg_[static_cast<size_t>(ra)];
  top_ = ra + 6;
  CallR(2, c, ra + 3);
  REFRESH_BASE();
  GUARD_TOP();
  if (!base[RA + 3].IsNil()) {
    base[RA + 2] = base[RA + 3];
    pc += GetArgSbx(*pc);
  }
  ++pc;
  NEXT();
}
L_OP_SETLIST : {
  int b = GetArgB(inst);
  int c = GetArgC(inst);
  if (c == 0) c = static_cast<int>(*pc++);
  int count = b == 0 ? top_ - (LB + RA) - 1 : b;
  LTable* t = base[RA].AsTable();
  int64_t offset = static_cast<int64_t>(c - 1) * ListBatchSize;
  for (int i = 1; i <= count; ++i) t->RawSetInt(offset + i, base[RA + i]);
  GUARD_TOP();
  NEXT();
}
L_OP_CLOSE:
  if (open_upvalues_ != nullptr) CloseUpvalues(LB + RA);
  NEXT();
L_OP_CLOSURE : {
  const auto& child = fn->Rt->children[static_cast<size_t>(GetArgBx(inst))];
  auto* f = G->Track(new LFunction, LValueType::kFunction, sizeof(LFunction));
  f->Env = fn->Env;
  f->Proto = child->proto.get();
  f->Rt = child;
  f->code = child->proto->Code.data();
  f->k = child->k.data();
  f->num_registers = child->proto->NumUsedRegisters;
  f->fixed_params = FixedParamsOf(*child->proto);
  int nup = child->proto->NumUpvalues;
  f->Upvalues.Reset(static_cast<size_t>(nup));
  for (int i = 0; i < nup; ++i) {
    Instruction u = *pc++;
    if (GetOpCode(u) == OP_MOVE) {
      f->Upvalues[static_cast<size_t>(i)] = FindUpvalue(LB + GetArgB(u));
    } else if (GetOpCode(u) == OP_GETUPVAL) {
      f->Upvalues[static_cast<size_t>(i)] = fn->Upvalues[static_cast<size_t>(GetArgB(u))];
    } else {
      auto* uv = G->Track(new Upvalue, LValueType::kNil, sizeof(Upvalue));
      uv->closed = true;
      f->Upvalues[static_cast<size_t>(i)] = uv;
    }
  }
  base[RA] = LValue::Function(f);
  GUARD_TOP();
  SAVE_PC();
  GcStep();
  NEXT();
}
L_OP_VARARG : {
  int b = GetArgB(inst);
  int lb = LB;
  int ra = lb + RA;
  int np = fn->Proto->NumParameters;
  int n = b == 0 ? std::max(0, cf->NArgs - np) : b - 1;
  int src = cf->Base + np + 1;
  PROTECT(EnsureStack(ra + n));
  for (int i = 0; i < n; ++i) {
    int at = src + i;
    base[RA + i] = (at < lb && at < top_) ? reg_[static_cast<size_t>(at)] : kNil;
  }
  top_ = ra + n;
  if (b != 0) GUARD_TOP();
  NEXT();
}
L_OP_NOP:
  NEXT();
L_BAD:
  SAVE_PC();
  RaiseError("internal fault: bad opcode");
}
#pragma GCC diagnostic pop

#undef SAVE_PC
#undef SAVE_PC_ONLY
#undef REFRESH_BASE
#undef LB
#undef SKIP_OR_JUMP
#undef NEXT
#undef PROTECT
#undef ENTER_FRAME
#undef GUARD_TOP
#undef RK
#undef RA

}  // namespace zuvi::luavm
