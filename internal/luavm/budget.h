// Budget: what one call into a Lua state may cost. Remainders for instructions, native library
// work, bytes scanned or copied and bytes of new strings count down; a deadline on a monotonic
// clock and the caller's cancellation context are polled every 1024 ticks (instruction steps and
// native charges together) and at every byte charge. The first limit that is hit is recorded as
// the sticky error: from then on every step, charge and poll fails with that same error and no
// counter moves, so a script's pcall cannot swallow it.
//
// A budget is attached to a state with LState::SetBudget; while attached the interpreter steps it
// before each instruction and the libraries charge their work (LState::ChargeBytes and friends),
// raising the sticky error as a Lua error at the point of the charge. The sandbox makes a fresh
// one for every call and reports a failure as a BudgetError.
//
// Thread safety: a budget is used only by the thread that runs the state it is attached to and
// takes no locks. The context it polls may be cancelled from any thread; that is seen at the next
// poll.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/luavm/value.h"

namespace zuvi::luavm {

class LState;

inline const base::ErrorKind kErrInstructionBudget{"instruction budget exhausted"};
inline const base::ErrorKind kErrNativeBudget{"native work budget exhausted"};
inline const base::ErrorKind kErrScanCopyBudget{"scan/copy budget exhausted"};
inline const base::ErrorKind kErrAllocBudget{"allocation budget exhausted"};
inline const base::ErrorKind kErrDeadline{"deadline exceeded"};
// The state's memory limit (LState::SetMemoryLimit) was passed. Not a counter of the budget: it
// is recorded as the budget's sticky error when it happens during a budgeted call.
inline const base::ErrorKind kErrMemoryLimit{"memory limit exceeded"};

// The detail that marks an error as the end of a call on its budget (or a compile that took too
// long). Cause is the budget's own error: one of the kinds above or the context's error.
struct BudgetError : base::ErrorDetail {
  explicit BudgetError(base::Error cause) : Cause(std::move(cause)) {}
  base::Error Cause;
};

// An error with the cause's text and kind (so Is(kErrDeadline), Is(base::kCanceled) and the like
// see through it) carrying a BudgetError detail that holds the cause.
base::Error NewBudgetError(base::Error cause);
// The BudgetError detail anywhere along err's chain (wrapping included), or nullptr. The pointer
// lives as long as err.
const BudgetError* AsBudgetError(const base::Error& err);

class Budget {
 public:
  // Every 1024th tick polls the clock and the context.
  static constexpr int64_t kPollMask = 1023;

  // Remainders; a remainder may reach exactly zero, the charge taking it below zero fails.
  Budget(int64_t steps, int64_t native, int64_t bytes, int64_t alloc)
      : steps_(steps), native_(native), bytes_(bytes), alloc_(alloc) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // The call must not run past deadline_nanos on clock's monotonic reading. clock must outlive
  // the budget.
  void SetDeadline(const base::Clock& clock, int64_t deadline_nanos) {
    clock_ = &clock;
    deadline_nanos_ = deadline_nanos;
  }
  // The caller's context; once it reports an error that error becomes the sticky error.
  void SetContext(base::Context ctx) { ctx_ = std::move(ctx); }

  // The sticky error, or nullptr while the budget holds. The pointer lives as long as the budget.
  const base::Error* Err() const { return err_ ? &*err_ : nullptr; }

  // Each charge returns false once the budget has failed (Err() then holds why). Amounts are
  // non-negative; a negative amount charges nothing.
  //
  // One instruction. Its common path is a test and a decrement: the steps that can be taken
  // before the next poll, the end of the instruction budget or a failure are counted down in one
  // run and settled into the counters when anything else looks at them.
  bool Step() {
    if (run_ > 0) [[likely]] {
      --run_;
      return true;
    }
    return StepSlow();
  }
  // Step's common path alone: true when the instruction was charged without anything more to
  // do; false, charging nothing, when Step must be called.
  bool TryStepFast() {
    if (run_ > 0) [[likely]] {
      --run_;
      return true;
    }
    return false;
  }
  // The count of the current run, for an interpreter that keeps it in a local of its own while
  // it runs instructions: it takes the count, counts it down exactly as TryStepFast does, and
  // writes what is left back before anything else may use the budget. Only then may Step or any
  // charge be called again.
  int64_t* RunCounter() { return &run_; }
  // Native library work: counts towards the same ticks as Step.
  bool ChargeNative(int64_t n) {
    Settle();
    if (err_) [[unlikely]]
      return false;
    native_ -= n > 0 ? n : 0;
    if (native_ < 0) [[unlikely]]
      return Fail(kErrNativeBudget);
    if ((++tick_ & kPollMask) == 0) [[unlikely]]
      return Poll();
    return true;
  }
  // Bytes scanned or copied; every byte charge polls.
  bool ChargeBytes(int64_t n);
  // Bytes of new strings; no poll.
  bool ChargeAlloc(int64_t n) {
    Settle();
    if (err_) [[unlikely]]
      return false;
    alloc_ -= n > 0 ? n : 0;
    if (alloc_ < 0) [[unlikely]]
      return Fail(kErrAllocBudget);
    return true;
  }
  // Checks the deadline, then the context.
  bool Poll();
  // Records e as the sticky error unless one is recorded already; returns the recorded error.
  const base::Error& Abort(base::Error e);

  int64_t steps() const { return steps_ - (armed_ - run_); }
  int64_t native() const { return native_; }
  int64_t bytes() const { return bytes_; }
  int64_t alloc() const { return alloc_; }
  int64_t ticks() const { return tick_ + (armed_ - run_); }

 private:
  // Step's exact path: one instruction charged and the tick polled, then the next run armed.
  bool StepSlow();
  // Moves the steps taken in the current run into the counters and ends the run.
  void Settle() {
    const int64_t used = armed_ - run_;
    steps_ -= used;
    tick_ += used;
    armed_ = run_ = 0;
  }
  bool Fail(const base::ErrorKind& kind) {
    Abort(base::Error(kind));
    return false;
  }

  int64_t steps_;
  int64_t native_;
  int64_t bytes_;
  int64_t alloc_;
  int64_t tick_ = 0;
  // The current run: steps it allowed and steps it has left. Each of them keeps steps_ at or above
  // zero and lands on a tick that does not poll.
  int64_t armed_ = 0;
  int64_t run_ = 0;
  const base::Clock* clock_ = nullptr;
  int64_t deadline_nanos_ = 0;  // with clock_ null: no deadline
  std::optional<base::Context> ctx_;
  std::optional<base::Error> err_;
};

// The longest string one concatenation may build while a budget is attached.
inline constexpr int64_t kMaxBudgetedJoin = int64_t{1} << 20;

// Charges one concatenation join of total bytes to the budget attached to L: over
// kMaxBudgetedJoin raises "string too long", else total is charged as scanned and then as
// allocated bytes (raising on exhaustion). Without a budget nothing is limited or charged.
void ChargeConcat(LState* L, int64_t total);
// The same for the join of pieces (strings and numbers, numbers by their text).
void ChargeConcat(LState* L, std::span<const LValue> pieces);

}  // namespace zuvi::luavm
