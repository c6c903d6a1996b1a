// Sandbox: a Lua state prepared for untrusted scripts. It opens the base, string, table and math
// libraries, keeps only an allow-list of globals and trimmed library tables, makes table.sort,
// concat, insert and remove pay native work for the table they are given, adds a small `utf8`
// table, and bounds compiling (source size, bracket nesting, load time) and every call (a fresh
// Budget per call). The first call that fails, for whatever reason, breaks the sandbox for good:
// every later Compile and Call returns kErrBroken. The host makes a new sandbox to recover.
//
// Globals a script sees: assert error ipairs pairs next pcall xpcall select tonumber tostring
// type unpack, and the tables string, table, math and utf8.
//
// Thread safety: not safe for concurrent use. One call at a time and no compile during a call;
// the user serialises access. The context given to Call may be cancelled from any thread and is
// seen at the budget's next poll (every 1024 instructions and native units, and at every byte
// charge); a call that ends before its first poll succeeds even under a cancelled context.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/luavm/budget.h"
#include "internal/luavm/state.h"

namespace zuvi::luavm {

inline const base::ErrorKind kErrBroken{"lua state is broken"};
inline const base::ErrorKind kErrSourceTooLarge{"lua source too large"};
inline const base::ErrorKind kErrSourceTooDeep{"lua source nesting too deep"};

// Bracket nesting ("(", "[" and "{" anywhere in the source, strings and comments included) above
// which Compile refuses a source.
inline constexpr int kMaxSourceNesting = 128;

// Per-sandbox limits. A field that is zero or negative takes its default; none has an upper
// bound.
struct Limits {
  int64_t Steps = 0;                     // instructions per call; 1,000,000
  int64_t Native = 0;                    // native work units per call; 1,000,000
  int64_t Bytes = 0;                     // bytes scanned or copied per call; 8 MiB
  int64_t Alloc = 0;                     // bytes of new strings per call; 16 MiB
  std::chrono::milliseconds Timeout{0};  // wall time per call; 200 ms
  int64_t MaxSrc = 0;                    // longest source Compile accepts, in bytes; 256 KiB
  std::chrono::milliseconds Compile{0};  // longest time loading a chunk may take; 200 ms
  int CallSize = 0;                      // call-frame stack size; 128
  int RegInit = 0;                       // initial value stack size; 1024
  int RegMax = 0;                        // largest value stack size; 8192
  int64_t Memory = 0;                    // bytes the state may hold, across calls; 64 MiB

  // A copy with every zero or negative field replaced by its default.
  Limits WithDefaults() const;
};

class Sandbox {
 public:
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The sandbox's state, for the host to build tables and functions in (owned by the sandbox;
  // valid until the sandbox is destroyed, usable until Close).
  LState* L() const { return L_.get(); }
  // The effective limits (after defaults).
  const Limits& limits() const { return lim_; }
  // Nullptr while healthy; otherwise the error that broke the sandbox (for a budget failure the
  // budget's own error, not its BudgetError wrapper). Lives as long as the sandbox.
  const base::Error* broken() const { return broken_ ? &*broken_ : nullptr; }

  // Compiles src under the chunk name (for example "=" and a plugin's ID). Errors, in the order
  // checked: kErrBroken; kErrSourceTooLarge (over MaxSrc bytes); kErrSourceTooDeep (brackets
  // nested over kMaxSourceNesting); the load error unchanged (an ApiError of type kCompile); a
  // BudgetError with cause kErrDeadline when loading took longer than the Compile limit. No
  // failure of Compile breaks the sandbox. The function is not anchored in the state: pass it to
  // Call (or store it in the state) before running any other Lua code.
  base::Result<LFunction*> Compile(std::string_view src, std::string_view name);

  // Calls fn with args under a fresh budget (Steps, Native, Bytes, Alloc from the limits, the
  // deadline now + Timeout, the context ctx) and returns exactly nret results (missing ones are
  // nil; a negative nret returns none and discards every result). Errors: kErrBroken; a
  // BudgetError whose cause is the budget's error (AsBudgetError finds it,
  // Is(kErrInstructionBudget) and the like hold, a cancelled context's error unwraps to itself);
  // a BudgetError with cause kErrMemoryLimit when the state holds more than the Memory limit
  // during the call or after it (what earlier calls kept counts too); otherwise the error of the
  // protected call unchanged (with an ApiError detail). Any failure
  // breaks the sandbox. The results are not anchored in the state: read them (or store them in the
  // state) before running more Lua code. args are read during the call only.
  base::Result<std::vector<LValue>> Call(const base::Context& ctx, const LValue& fn, int nret,
                                         std::span<const LValue> args = {});

  // Closes the state (twice is harmless). broken() is unchanged. No Compile or Call afterwards.
  void Close();

  // "sandbox(broken=<message>)", or "sandbox(broken=<nil>)" while healthy.
  std::string String() const;

 private:
  friend std::unique_ptr<Sandbox> NewSandbox(const Limits& limits, const base::Clock& clock);
  Sandbox(const Limits& lim, const base::Clock& clock);
  void Prepare();

  Limits lim_;
  const base::Clock* clock_;
  std::unique_ptr<LState, void (*)(LState*)> L_;
  std::optional<base::Error> broken_;
};

// A new sandbox with limits after defaults. It cannot fail. clock (for the call deadlines and the
// compile time limit; its monotonic reading is used) must outlive the sandbox.
std::unique_ptr<Sandbox> NewSandbox(const Limits& limits,
                                    const base::Clock& clock = base::RealClock());

}  // namespace zuvi::luavm
