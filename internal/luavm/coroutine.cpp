// Coroutines: separate states that run on their own frame stacks and hand control back to the
// state that resumed them.
#include <fmt/format.h>

#include "internal/luavm/global.h"

namespace zuvi::luavm {

void LState::SwitchToParent(int n, bool error, bool kill) {
  LState* parent = Parent;
  if (parent == nullptr) RaiseError("can not yield from outside of a coroutine");
  G->current_thread = parent;
  Parent = nullptr;
  parent->Push(LValue::Bool(!error));
  for (int i = top_ - n; i < top_; ++i) parent->Push(reg_[static_cast<size_t>(i)]);
  top_ -= n;
  if (!frames_.empty()) {
    CallFrame popped = frames_.back();
    frames_.pop_back();
    cf_ = frames_.empty() ? nullptr : &frames_.back();
    resume_base_ = popped.ReturnBase;
    resume_nret_ = popped.NRet;
  }
  if (kill) {
    dead_ = true;
    frames_.clear();
    cf_ = nullptr;
  }
}

int LState::Yield(int nret) {
  if (Parent == nullptr) RaiseError("can not yield from outside of a coroutine");
  if (ccalls_ > 0) RaiseError("attempt to yield across metamethod/C-call boundary");
  // The yielded values are the top nret; drop anything below them in the host frame.
  int base = LocalBaseOfCurrent();
  int from = top_ - nret;
  for (int i = 0; i < nret; ++i)
    reg_[static_cast<size_t>(base + i)] = reg_[static_cast<size_t>(from + i)];
  top_ = base + nret;
  return -1;
}

std::string_view LState::CoroutineStatus(LState* co) const {
  if (co == this) return "running";
  if (co->dead_) return "dead";
  if (co->Parent != nullptr) return "normal";
  return "suspended";
}

void LState::ThreadRun() {
  try {
    RunLoop(nullptr);
  } catch (LuaAbort& abort) {
    LValue v = abort.err.Object;
    if (Parent == nullptr) throw;
    frames_.clear();
    cf_ = nullptr;
    open_upvalues_ = nullptr;
    top_ = 0;
    Push(v);
    SwitchToParent(1, true, true);
  }
}

ResumeState LState::Resume(LState* co, LFunction* fn, int nargs, int* npushed) {
  int before = top_ - nargs;
  auto fail = [&](std::string_view msg) {
    Pop(nargs);
    Push(kFalse);
    Push(NewString(msg));
    *npushed = 2;
    return ResumeState::kError;
  };
  if (co->dead_) return fail("cannot resume dead coroutine");
  if (co == this || co->Parent != nullptr || co == G->main_thread)
    return fail("cannot resume non-suspended coroutine");
  co->Parent = this;
  G->current_thread = co;
  if (!co->started_) {
    co->started_ = true;
    if (fn == nullptr) {
      co->Parent = nullptr;
      G->current_thread = this;
      return fail("cannot resume dead coroutine");
    }
    co->Push(LValue::Function(fn));
    for (int i = top_ - nargs; i < top_; ++i) co->Push(reg_[static_cast<size_t>(i)]);
    Pop(nargs);
    int fslot = co->top_ - nargs - 1;
    try {
      co->PushCallFrame(fn, fslot, nargs, kMultipleResults, fslot);
      if (fn->IsG) {
        int n = fn->GFunction(co);
        if (n < 0) {
          co->SwitchToParent(co->top_ - co->cf_->LocalBase, false, false);
        } else {
          co->SwitchToParent(n, false, true);
        }
      } else {
        co->ThreadRun();
      }
    } catch (LuaAbort& abort) {
      co->dead_ = true;
      co->Parent = nullptr;
      co->frames_.clear();
      co->cf_ = nullptr;
      G->current_thread = this;
      Push(kFalse);
      Push(abort.err.Object);
    }
  } else {
    // Resume values are the results of the yielding call.
    int rb = co->resume_base_;
    int want = co->resume_nret_ < 0 ? nargs : co->resume_nret_;
    co->top_ = rb;
    for (int i = 0; i < want; ++i)
      co->Push(i < nargs ? reg_[static_cast<size_t>(top_ - nargs + i)] : kNil);
    Pop(nargs);
    co->ThreadRun();
  }
  *npushed = top_ - before;
  if (reg_[static_cast<size_t>(before)].IsFalse()) return ResumeState::kError;
  return co->dead_ ? ResumeState::kOk : ResumeState::kYield;
}

}  // namespace zuvi::luavm
