// Global: what a main state shares with its coroutines (registry, globals, shared metatables,
// the string table and the collector). Private to the runtime.
//
// Thread safety: one thread at a time, as the states that share it.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/luavm/pattern_cache.h"
#include "internal/luavm/state.h"

namespace zuvi::luavm {

// Metamethod names, interned once per Global.
enum Event : int {
  kEvIndex,
  kEvNewIndex,
  kEvCall,
  kEvEq,
  kEvLt,
  kEvLe,
  kEvAdd,
  kEvSub,
  kEvMul,
  kEvDiv,
  kEvMod,
  kEvPow,
  kEvUnm,
  kEvLen,
  kEvConcat,
  kEvToString,
  kEvMetatable,
  kEvMode,
  kNumEvents,
};

struct Global {
  explicit Global(const Options& options);
  ~Global();

  LState* main_thread = nullptr;     // the state made by LState::New; owns this Global
  LState* current_thread = nullptr;  // the running state
  LTable* registry = nullptr;
  LTable* globals = nullptr;
  LValue builtin_mts[9];
  LString* events[kNumEvents] = {};
  Budget* budget = nullptr;  // attached by SetBudget, not owned
  // How many reasons the interpreter has to run its per-instruction checks: an attached budget,
  // states holding a context. A state dropped with its context leaves the count high, which only
  // keeps the (exact) checks on.
  int step_hooks = 0;
  // Compiled patterns of the string library.
  PatternCache patterns;

  // Collector. A collection is due when the bytes in use reach twice those live after the last
  // one, and not before kMinThreshold: small, so that a script making and dropping many small
  // objects reuses memory that is still in the processor's cache.
  static constexpr size_t kMinThreshold = size_t{256} << 10;
  GcObject* all = nullptr;
  size_t bytes = 0;
  size_t threshold = kMinThreshold;
  size_t memory_limit = 0;
  bool collecting = false;
  uint64_t epoch = 0;
  bool stress = false;  // tests: collect at every safe point

  // Interned strings: open addressing, power-of-two capacity.
  std::vector<LString*> strings;
  size_t nstrings = 0;

  // Registers a fresh object with the collector. bytes is its approximate size.
  template <typename T>
  T* Track(T* o, LValueType type, size_t size) {
    o->gc_type = type;
    o->gc_next = all;
    all = o;
    bytes += size;
    return o;
  }
  LString* Intern(std::string_view s);
  // The same, taking over s's buffer when the string is new (no copy of its bytes).
  LString* InternOwned(std::string&& s);
  // Files a new string at slot i of the string table (as FindString left it).
  void AddString(LString* str, size_t i);
  void Collect();
  void Sweep();
  void RebuildStrings();
};

// Arithmetic on two numbers; op is OP_ADD .. OP_POW.
inline double NumberArith(int op, double a, double b) {
  switch (op) {
    case OP_ADD:
      return a + b;
    case OP_SUB:
      return a - b;
    case OP_MUL:
      return a * b;
    case OP_DIV:
      return a / b;
    case OP_MOD:
      return a - std::floor(a / b) * b;
    default:
      return std::pow(a, b);
  }
}

inline void LState::GcStep() {
  G->bytes += TakeTableGrowth();
  // With a limit the collection is due at the limit at the latest, so that nothing runs far past
  // it before it is checked.
  if (G->bytes < G->threshold && (G->memory_limit == 0 || G->bytes < G->memory_limit)) [[likely]] {
    return;
  }
  CollectDue();
}


}  // namespace zuvi::luavm

namespace zuvi::luavm {

// The non-local abort of a raised error; caught only by protected calls and the public
// operations that return errors as values. Never leaves the package.
struct LuaAbort {
  ApiError err;
};

}  // namespace zuvi::luavm
