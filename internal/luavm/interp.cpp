// Call set-up and the interpreter loop over the compiler's instruction set.
#include <fmt/format.h>

#include <cmath>

#include "internal/luavm/global.h"

namespace zuvi::luavm {

void LState::PushCallFrame(LFunction* fn, int base, int nargs, int nret, int return_base) {
  if (static_cast<int>(frames_.size()) >= options_.CallStackSize) RaiseError("stack overflow");
  CallFrame& f = frames_.emplace_back();
  f.Idx = static_cast<int>(frames_.size()) - 1;
  f.Fn = fn;
  f.Base = base;
  f.LocalBase = base + 1;
  f.ReturnBase = return_base;
  f.NArgs = nargs;
  f.NRet = nret;
  InitCallFrame(&f);
  cf_ = &f;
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
  CallFrame* base_frame_parent = cf_;
  (void)base_frame_parent;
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
  if (tail && frames_.size() >= 2) {
    // The host frame takes its caller's place.
    CallFrame& caller = frames_[frames_.size() - 2];
    int idx = caller.Idx;
    caller = *cf;
    caller.Idx = idx;
    frames_.pop_back();
    cf_ = cf = &frames_.back();
  }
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

#define RA (lb + a)
#define R(x) reg_[static_cast<size_t>(lb + (x))]
#define RK(x) (IsK(x) ? k[IndexK(x)] : R(x))

// Register writes need no top update: outside the moments between a call or vararg with
// multiple results and the instruction that consumes them, the top of a running Lua frame is at
// or above its register window (calls with fixed results restore it).
#define Store(L, slot, v) (L->reg_[static_cast<size_t>(slot)] = (v))

void LState::RunLoop(CallFrame* base_frame) {
  if (frames_.empty()) return;
  cf_ = &frames_.back();
  if (cf_->Fn->IsG) {
    CallGFunction(false);
    return;
  }
  Global* const g = G;
reentry:
  CallFrame* cf = cf_;
  LFunction* fn = cf->Fn;
  const Instruction* code = fn->Proto->Code.data();
  const LValue* k = fn->Rt->k.data();
  int lb = cf->LocalBase;
  // Metamethods push above the register window.
  auto guard_top = [&] {
    int window = lb + fn->Proto->NumUsedRegisters;
    if (top_ < window) top_ = window;
  };
  for (;;) {
    Instruction inst = code[cf->Pc++];
    // The per-instruction hook point: one test while no context or step budget is attached.
    if (g->step_hooks != 0) [[unlikely]] {
      if (ctx_ && ctx_->Done()) {
        auto st = ctx_->Err();
        RaiseError(st ? std::string("context canceled") : st.error().message());
      }
      if (g->budget != nullptr) {
        auto st = g->budget->Step();
        if (!st) RaiseError(st.error().message());
      }
    }
    int a = GetArgA(inst);
    switch (GetOpCode(inst)) {
      case OP_MOVE:
        Store(this, RA, R(GetArgB(inst)));
        break;
      case OP_MOVEN: {
        Store(this, RA, R(GetArgB(inst)));
        int c = GetArgC(inst);
        for (int i = 0; i < c; ++i) {
          Instruction m = code[cf->Pc++];
          Store(this, lb + GetArgA(m), R(GetArgB(m)));
        }
        break;
      }
      case OP_LOADK:
        Store(this, RA, k[GetArgBx(inst)]);
        break;
      case OP_LOADBOOL:
        Store(this, RA, LValue::Bool(GetArgB(inst) != 0));
        if (GetArgC(inst) != 0) ++cf->Pc;
        break;
      case OP_LOADNIL:
        for (int i = a, b = GetArgB(inst); i <= b; ++i) Store(this, lb + i, kNil);
        break;
      case OP_GETUPVAL:
        Store(this, RA, fn->Upvalues[static_cast<size_t>(GetArgB(inst))]->Get());
        break;
      case OP_GETGLOBAL: {
        LString* key = k[GetArgBx(inst)].AsString();
        LValue v = fn->Env->RawGetString(key);
        if (v.IsNil() && fn->Env->Metatable.IsTable()) {
          guard_top();
          v = GetFieldS(LValue::Table(fn->Env), key);
        }
        Store(this, RA, v);
        break;
      }
      case OP_GETTABLE: {
        const LValue& obj = R(GetArgB(inst));
        const LValue& key = RK(GetArgC(inst));
        if (obj.IsTable() && !obj.AsTable()->Metatable.IsTable()) {
          Store(this, RA, obj.AsTable()->RawGet(key));
        } else {
          guard_top();
          LValue v = GetFieldV(obj, key);
          Store(this, RA, v);
        }
        break;
      }
      case OP_GETTABLEKS: {
        const LValue& obj = R(GetArgB(inst));
        int c = GetArgC(inst);
        LValue keyv = RK(c);
        if (!keyv.IsString()) RaiseError("internal fault: string key expected");
        if (obj.IsTable() && !obj.AsTable()->Metatable.IsTable()) {
          Store(this, RA, obj.AsTable()->RawGetString(keyv.AsString()));
        } else {
          guard_top();
          LValue v = GetFieldS(obj, keyv.AsString());
          Store(this, RA, v);
        }
        break;
      }
      case OP_SETGLOBAL: {
        LString* key = k[GetArgBx(inst)].AsString();
        if (!fn->Env->Metatable.IsTable()) {
          fn->Env->RawSetString(key, R(a));
        } else {
          guard_top();
          SetFieldS(LValue::Table(fn->Env), key, R(a));
        }
        break;
      }
      case OP_SETUPVAL:
        fn->Upvalues[static_cast<size_t>(GetArgB(inst))]->Set(R(a));
        break;
      case OP_SETTABLE: {
        const LValue& obj = R(a);
        const LValue& key = RK(GetArgB(inst));
        const LValue& val = RK(GetArgC(inst));
        if (obj.IsTable() && !obj.AsTable()->Metatable.IsTable()) {
          RawSet(obj.AsTable(), key, val);
        } else {
          guard_top();
          SetFieldV(obj, key, val);
        }
        break;
      }
      case OP_SETTABLEKS: {
        const LValue& obj = R(a);
        LValue keyv = RK(GetArgB(inst));
        const LValue& val = RK(GetArgC(inst));
        if (!keyv.IsString()) RaiseError("internal fault: string key expected");
        if (obj.IsTable() && !obj.AsTable()->Metatable.IsTable()) {
          obj.AsTable()->RawSetString(keyv.AsString(), val);
        } else {
          guard_top();
          SetFieldS(obj, keyv.AsString(), val);
        }
        break;
      }
      case OP_NEWTABLE:
        Store(this, RA, LValue::Table(NewTable(GetArgB(inst), GetArgC(inst))));
        guard_top();
        GcStep();
        break;
      case OP_SELF: {
        LValue obj = R(GetArgB(inst));
        LValue keyv = RK(GetArgC(inst));
        if (!keyv.IsString()) RaiseError("internal fault: string key expected");
        LValue m;
        if (obj.IsTable() && !obj.AsTable()->Metatable.IsTable()) {
          m = obj.AsTable()->RawGetString(keyv.AsString());
        } else {
          guard_top();
          m = GetFieldS(obj, keyv.AsString());
        }
        Store(this, RA, m);
        Store(this, RA + 1, obj);
        break;
      }
      // One case per operator, so the number fast path needs no second dispatch.
#define ZUVI_ARITH_CASE(op, expr)                  \
  case op: {                                       \
    const LValue& x = RK(GetArgB(inst));           \
    const LValue& y = RK(GetArgC(inst));           \
    if (x.IsNumber() && y.IsNumber()) [[likely]] { \
      double xn = x.AsNumber(), yn = y.AsNumber(); \
      Store(this, RA, LValue::Number(expr));       \
    } else {                                       \
      guard_top();                                 \
      LValue v = Arith(op, x, y);                  \
      Store(this, RA, v);                          \
    }                                              \
    break;                                         \
  }
        ZUVI_ARITH_CASE(OP_ADD, xn + yn)
        ZUVI_ARITH_CASE(OP_SUB, xn - yn)
        ZUVI_ARITH_CASE(OP_MUL, xn * yn)
        ZUVI_ARITH_CASE(OP_DIV, xn / yn)
        ZUVI_ARITH_CASE(OP_MOD, NumberArith(OP_MOD, xn, yn))
        ZUVI_ARITH_CASE(OP_POW, NumberArith(OP_POW, xn, yn))
#undef ZUVI_ARITH_CASE
      case OP_UNM: {
        const LValue& x = RK(GetArgB(inst));
        if (x.IsNumber()) {
          Store(this, RA, LValue::Number(-x.AsNumber()));
        } else {
          guard_top();
          LValue v = Unm(x);
          Store(this, RA, v);
        }
        break;
      }
      case OP_NOT:
        Store(this, RA, LValue::Bool(R(GetArgB(inst)).IsFalse()));
        break;
      case OP_LEN: {
        guard_top();
        LValue v = Len(RK(GetArgB(inst)));
        Store(this, RA, v);
        break;
      }
      case OP_CONCAT: {
        int b = GetArgB(inst);
        int c = GetArgC(inst);
        guard_top();
        Concat(c - b + 1, lb + c);
        Store(this, RA, R(b));
        GcStep();
        break;
      }
      case OP_JMP:
        cf->Pc += GetArgSbx(inst);
        break;
      case OP_EQ: {
        const LValue& x = RK(GetArgB(inst));
        const LValue& y = RK(GetArgC(inst));
        bool r;
        if (x.Type() != y.Type()) {
          r = false;
        } else if (x == y) {
          r = true;
        } else if (x.IsTable() || x.Type() == LValueType::kUserData) {
          guard_top();
          r = Equals(x, y, false);
        } else {
          r = false;
        }
        if (a == (r ? 0 : 1)) ++cf->Pc;
        break;
      }
      // As for arithmetic: one case per comparison.
#define ZUVI_COMPARE_CASE(op, num_op, Slow)        \
  case op: {                                       \
    const LValue& x = RK(GetArgB(inst));           \
    const LValue& y = RK(GetArgC(inst));           \
    bool r;                                        \
    if (x.IsNumber() && y.IsNumber()) [[likely]] { \
      r = x.AsNumber() num_op y.AsNumber();        \
    } else {                                       \
      guard_top();                                 \
      LValue xv = x, yv = y;                       \
      r = Slow(xv, yv);                            \
    }                                              \
    if (a == (r ? 0 : 1)) ++cf->Pc;                \
    break;                                         \
  }
        ZUVI_COMPARE_CASE(OP_LT, <, LessThan)
        ZUVI_COMPARE_CASE(OP_LE, <=, LessEqual)
#undef ZUVI_COMPARE_CASE
      case OP_TEST: {
        bool t = !R(a).IsFalse();
        if (t != (GetArgC(inst) != 0)) ++cf->Pc;
        break;
      }
      case OP_TESTSET: {
        const LValue& v = R(GetArgB(inst));
        bool t = !v.IsFalse();
        if (t != (GetArgC(inst) != 0)) {
          ++cf->Pc;
        } else {
          Store(this, RA, v);
        }
        break;
      }
      case OP_CALL: {
        int b = GetArgB(inst);
        int nargs = b == 0 ? top_ - RA - 1 : b - 1;
        if (b != 0) top_ = RA + b;  // the arguments end here
        LValue fv = R(a);
        LFunction* callee;
        if (fv.IsFunction()) {
          callee = fv.AsFunction();
        } else {
          auto [f, through] = MetaCall(fv);
          if (f == nullptr) RaiseError("attempt to call a non-function object");
          callee = f;
          if (through) {
            EnsureStack(top_ + 1);
            for (int i = top_; i > RA + 1; --i)
              reg_[static_cast<size_t>(i)] = reg_[static_cast<size_t>(i - 1)];
            reg_[static_cast<size_t>(RA + 1)] = fv;
            ++top_;
            ++nargs;
          }
        }
        if (!callee->IsG && (callee->Proto->IsVarArg & kVarArgIsVarArg) == 0) {
          // Lua to Lua call of a fixed-parameter function: the frame set-up inlined.
          // cf is the last frame, so its position gives the depth without a vector size.
          const int depth = cf->Idx + 1;
          if (depth >= options_.CallStackSize) RaiseError("stack overflow");
          const FunctionProto* p = callee->Proto.get();
          int nlb = RA + 1;
          int used = p->NumUsedRegisters;
          int end = nlb + std::max(nargs, used);
          EnsureStack(end);
          LValue* r = reg_.data();
          for (int i = nlb + std::min(nargs, static_cast<int>(p->NumParameters)); i < end; ++i) {
            r[i] = kNil;
          }
          CallFrame& f = frames_.emplace_back();
          f.Idx = depth;
          f.Fn = callee;
          f.Base = RA;
          f.LocalBase = nlb;
          f.ReturnBase = RA;
          f.NArgs = nargs;
          f.NRet = GetArgC(inst) - 1;
          top_ = nlb + used;
          cf_ = &f;
          goto reentry;
        }
        PushCallFrame(callee, RA, nargs, GetArgC(inst) - 1, RA);
        if (callee->IsG) {
          if (CallGFunction(false)) return;
          // back in this frame
          cf = cf_;
          lb = cf->LocalBase;
          if (GetArgC(inst) != 0) guard_top();
          GcStep();  // results of host functions (strings, tables) count as allocation
          break;
        }
        goto reentry;
      }
      case OP_TAILCALL: {
        int b = GetArgB(inst);
        int nargs = b == 0 ? top_ - RA - 1 : b - 1;
        if (b != 0) top_ = RA + b;
        LValue fv = R(a);
        auto [callee, through] = MetaCall(fv);
        if (callee == nullptr) RaiseError("attempt to call a non-function object");
        if (open_upvalues_ != nullptr && open_upvalues_->index >= lb) CloseUpvalues(lb);
        if (through) {
          EnsureStack(top_ + 1);
          for (int i = top_; i > RA + 1; --i)
            reg_[static_cast<size_t>(i)] = reg_[static_cast<size_t>(i - 1)];
          reg_[static_cast<size_t>(RA + 1)] = fv;
          ++top_;
          ++nargs;
        }
        if (callee->IsG) {
          bool was_base = cf == base_frame;
          PushCallFrame(callee, RA, nargs, cf->NRet, cf->ReturnBase);
          if (CallGFunction(true)) return;
          if (frames_.empty() || cf_->Fn->IsG || was_base) return;
          goto reentry;
        }
        int old_base = cf->Base;
        int ra = RA;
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
        goto reentry;
      }
      case OP_RETURN: {
        if (open_upvalues_ != nullptr && open_upvalues_->index >= lb) CloseUpvalues(lb);
        int b = GetArgB(inst);
        int count = b == 0 ? top_ - RA : b - 1;
        int wanted = cf->NRet < 0 ? count : cf->NRet;
        bool wanted_fixed = cf->NRet >= 0;
        if (Parent != nullptr && frames_.size() == 1) {
          int dst = top_;
          EnsureStack(dst + wanted);
          for (int i = 0; i < wanted; ++i)
            reg_[static_cast<size_t>(dst + i)] =
                i < count ? reg_[static_cast<size_t>(RA + i)] : kNil;
          top_ = dst + wanted;
          SwitchToParent(wanted, false, true);
          return;
        }
        bool last = cf == base_frame;
        int rb = cf->ReturnBase;
        int ra = RA;
        EnsureStack(rb + wanted);
        for (int i = 0; i < wanted; ++i)
          reg_[static_cast<size_t>(rb + i)] = i < count ? reg_[static_cast<size_t>(ra + i)] : kNil;
        // Slots the callee leaves above the new top stay as they are: a frame's window is
        // cleared when it is entered, and the collector clears what lies above every window.
        top_ = rb + wanted;
        frames_.pop_back();
        cf_ = frames_.empty() ? nullptr : &frames_.back();
        if (last || cf_ == nullptr || cf_->Fn->IsG) return;
        if (wanted_fixed) {
          int window = cf_->LocalBase + cf_->Fn->Proto->NumUsedRegisters;
          if (top_ < window) top_ = window;
        }
        goto reentry;
      }
      case OP_FORLOOP: {
        const LValue& init = R(a);
        const LValue& limit = R(a + 1);
        const LValue& step = R(a + 2);
        if (!init.IsNumber()) RaiseError("for statement init must be a number");
        if (!limit.IsNumber()) RaiseError("for statement limit must be a number");
        if (!step.IsNumber()) RaiseError("for statement step must be a number");
        double s = step.AsNumber();
        double x = init.AsNumber() + s;
        double l = limit.AsNumber();
        R(a) = LValue::Number(x);
        if ((s > 0 && l >= x) || (s <= 0 && l <= x)) {
          cf->Pc += GetArgSbx(inst);
          Store(this, RA + 3, LValue::Number(x));
        } else {
          top_ = RA + 1;
          guard_top();
        }
        break;
      }
      case OP_FORPREP: {
        const LValue& init = R(a);
        const LValue& step = R(a + 2);
        if (!init.IsNumber()) RaiseError("for statement init must be a number");
        if (!step.IsNumber()) RaiseError("for statement step must be a number");
        R(a) = LValue::Number(init.AsNumber() - step.AsNumber());
        cf->Pc += GetArgSbx(inst);
        break;
      }
      case OP_TFORLOOP: {
        int ra = RA;
        int c = GetArgC(inst);
        EnsureStack(ra + 6);
        reg_[static_cast<size_t>(ra + 5)] = reg_[static_cast<size_t>(ra + 2)];
        reg_[static_cast<size_t>(ra + 4)] = reg_[static_cast<size_t>(ra + 1)];
        reg_[static_cast<size_t>(ra + 3)] = reg_[static_cast<size_t>(ra)];
        top_ = ra + 6;
        CallR(2, c, ra + 3);
        guard_top();
        lb = cf->LocalBase;
        if (!R(a + 3).IsNil()) {
          R(a + 2) = R(a + 3);
          cf->Pc += GetArgSbx(code[cf->Pc]);
        }
        ++cf->Pc;
        break;
      }
      case OP_SETLIST: {
        int b = GetArgB(inst);
        int c = GetArgC(inst);
        if (c == 0) c = static_cast<int>(code[cf->Pc++]);
        int count = b == 0 ? top_ - RA - 1 : b;
        LTable* t = R(a).AsTable();
        int64_t offset = static_cast<int64_t>(c - 1) * ListBatchSize;
        for (int i = 1; i <= count; ++i) t->RawSetInt(offset + i, R(a + i));
        guard_top();
        break;
      }
      case OP_CLOSE:
        if (open_upvalues_ != nullptr) CloseUpvalues(RA);
        break;
      case OP_CLOSURE: {
        const auto& child = fn->Rt->children[static_cast<size_t>(GetArgBx(inst))];
        auto* f = G->Track(new LFunction(), LValueType::kFunction, sizeof(LFunction));
        f->Env = fn->Env;
        f->Proto = child->proto;
        f->Rt = child;
        int nup = child->proto->NumUpvalues;
        f->Upvalues.resize(static_cast<size_t>(nup), nullptr);
        for (int i = 0; i < nup; ++i) {
          Instruction u = code[cf->Pc++];
          if (GetOpCode(u) == OP_MOVE) {
            f->Upvalues[static_cast<size_t>(i)] = FindUpvalue(lb + GetArgB(u));
          } else if (GetOpCode(u) == OP_GETUPVAL) {
            f->Upvalues[static_cast<size_t>(i)] = fn->Upvalues[static_cast<size_t>(GetArgB(u))];
          } else {
            auto* uv = G->Track(new Upvalue(), LValueType::kNil, sizeof(Upvalue));
            uv->closed = true;
            f->Upvalues[static_cast<size_t>(i)] = uv;
          }
        }
        Store(this, RA, LValue::Function(f));
        guard_top();
        GcStep();
        break;
      }
      case OP_VARARG: {
        int b = GetArgB(inst);
        int np = fn->Proto->NumParameters;
        int n = b == 0 ? std::max(0, cf->NArgs - np) : b - 1;
        int src = cf->Base + np + 1;
        EnsureStack(RA + n);
        for (int i = 0; i < n; ++i) {
          int at = src + i;
          reg_[static_cast<size_t>(RA + i)] =
              (at < lb && at < top_) ? reg_[static_cast<size_t>(at)] : kNil;
        }
        top_ = RA + n;
        if (b != 0) guard_top();
        break;
      }
      case OP_NOP:
        break;
      default:
        RaiseError("internal fault: bad opcode");
    }
  }
}

}  // namespace zuvi::luavm
