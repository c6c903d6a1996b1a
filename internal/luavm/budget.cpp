// The execution budget's slow paths and its attachment to a state.
#include "internal/luavm/budget.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "internal/luavm/global.h"

namespace zuvi::luavm {

base::Error NewBudgetError(base::Error cause) {
  base::Error out = cause;
  auto detail = std::make_shared<const BudgetError>(std::move(cause));
  return std::move(out).WithDetail(std::move(detail));
}

const BudgetError* AsBudgetError(const base::Error& err) { return err.As<BudgetError>(); }

bool Budget::StepSlow() {
  Settle();
  if (err_) return false;
  if (--steps_ < 0) return Fail(kErrInstructionBudget);
  if ((++tick_ & kPollMask) == 0 && !Poll()) return false;
  // The next run stops before the step that would go below zero or land on a polling tick.
  run_ = armed_ = std::min(steps_, kPollMask - (tick_ & kPollMask));
  return true;
}

bool Budget::ChargeBytes(int64_t n) {
  Settle();
  if (err_) return false;
  bytes_ -= n > 0 ? n : 0;
  if (bytes_ < 0) return Fail(kErrScanCopyBudget);
  return Poll();
}

bool Budget::Poll() {
  Settle();
  if (err_) return false;
  if (clock_ != nullptr && clock_->MonotonicNanos() > deadline_nanos_) {
    Abort(base::Error(kErrDeadline));
    return false;
  }
  if (ctx_ && ctx_->Done()) {
    base::Status st = ctx_->Err();
    // A done context always reports its error; the fallback only keeps the failure an error.
    Abort(st ? base::Error(base::kCanceled) : std::move(st).error());
    return false;
  }
  return true;
}

const base::Error& Budget::Abort(base::Error e) {
  Settle();
  if (!err_) err_ = std::move(e);
  return *err_;
}

// ---- The state's side ----------------------------------------------------------------------

void LState::SetBudget(Budget* b) {
  G->step_hooks += (b != nullptr) - (G->budget != nullptr);
  G->budget = b;
}

Budget* LState::GetBudget() const { return G->budget; }

void LState::RaiseAbort(const base::Error& e) { RaiseError(e.message()); }

void LState::ChargeBytes(int64_t n) {
  Budget* b = G->budget;
  if (b != nullptr && !b->ChargeBytes(n)) RaiseAbort(*b->Err());
}

void LState::ChargeNative(int64_t n) {
  Budget* b = G->budget;
  if (b != nullptr && !b->ChargeNative(n)) RaiseAbort(*b->Err());
}

void LState::ChargeAlloc(int64_t n) {
  Budget* b = G->budget;
  if (b != nullptr && !b->ChargeAlloc(n)) RaiseAbort(*b->Err());
}

void ChargeConcat(LState* L, int64_t total) {
  if (L->G->budget == nullptr) return;
  if (total > kMaxBudgetedJoin) L->RaiseError("string too long");
  L->ChargeBytes(total);
  L->ChargeAlloc(total);
}

void ChargeConcat(LState* L, std::span<const LValue> pieces) {
  if (L->G->budget == nullptr) return;
  int64_t total = 0;
  for (const LValue& p : pieces) {
    total +=
        static_cast<int64_t>(p.IsString() ? p.AsString()->view().size() : LVAsString(p).size());
  }
  ChargeConcat(L, total);
}

}  // namespace zuvi::luavm
