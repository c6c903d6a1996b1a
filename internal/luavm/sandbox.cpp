// The sandbox: preparing the state (libraries, allow-list, trimmed tables, charged table
// functions, utf8), compiling with its source checks and calling under a fresh budget.
#include "internal/luavm/sandbox.h"

#include <algorithm>
#include <array>
#include <utility>

#include "internal/luavm/global.h"
#include "internal/luavm/utf8lib.h"

namespace zuvi::luavm {

namespace {

constexpr int64_t kDefaultSteps = 1'000'000;
constexpr int64_t kDefaultNative = 1'000'000;
constexpr int64_t kDefaultBytes = 8 << 20;
constexpr int64_t kDefaultAlloc = 16 << 20;
constexpr std::chrono::milliseconds kDefaultTimeout{200};
constexpr int64_t kDefaultMaxSrc = 256 << 10;
constexpr std::chrono::milliseconds kDefaultCompile{200};
constexpr int kDefaultCallSize = 128;
constexpr int kDefaultRegInit = 1024;
constexpr int kDefaultRegMax = 8192;
constexpr int64_t kDefaultMemory = int64_t{64} << 20;

constexpr std::array<std::string_view, 12> kAllowedGlobals = {
    "assert", "error",  "ipairs",   "pairs",    "next", "pcall",
    "xpcall", "select", "tonumber", "tostring", "type", "unpack"};
constexpr std::array<std::string_view, 3> kLibraries = {"string", "table", "math"};
constexpr std::array<std::string_view, 14> kStringMembers = {
    "byte",  "char",  "find", "format",  "gmatch", "gsub",  "len",
    "lower", "match", "rep",  "reverse", "sub",    "upper", "__index"};
constexpr std::array<std::string_view, 4> kTableMembers = {"concat", "insert", "remove", "sort"};
constexpr std::array<std::string_view, 31> kMathMembers = {
    "abs",   "ceil", "floor",  "max",        "min",  "sqrt",  "pow",  "fmod",
    "huge",  "pi",   "random", "randomseed", "mod",  "modf",  "exp",  "log",
    "log10", "sin",  "cos",    "tan",        "atan", "atan2", "asin", "acos",
    "sinh",  "cosh", "tanh",   "deg",        "rad",  "frexp", "ldexp"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Removes every string key of t that keep rejects. Other keys stay.
template <typename Keep>
void Prune(LTable* t, Keep&& keep) {
  std::vector<LString*> doomed;
  t->ForEach([&](const LValue& k, const LValue&) {
    if (k.IsString() && !keep(k.AsString()->view())) doomed.push_back(k.AsString());
  });
  for (LString* k : doomed) t->RawSetString(k, kNil);
}

// The native work a table function pays for n elements: n, and for sort n more per halving of
// n (n × (1 + floor(log2 n))).
int64_t TableCharge(int64_t n, bool sort) {
  int64_t c = n;
  if (sort) {
    for (uint64_t k = static_cast<uint64_t>(n); k > 1; k /= 2) c += n;
  }
  return c;
}

// Wraps a table library function (upvalue 1) named by upvalue 2: charges the length of the
// table in argument 1 as native work, then runs the library function in this same call.
int NativeChargeWrapper(LState* L) {
  LValue fn = L->Get(UpvalueIndex(1));
  LValue arg = L->Get(1);
  if (arg.IsTable()) {
    bool sort = L->Get(UpvalueIndex(2)).AsString()->view() == "sort";
    L->ChargeNative(TableCharge(L->TableLen(arg.AsTable()), sort));
  }
  return fn.AsFunction()->GFunction(L);
}

// The deepest bracket nesting of src, counting every byte whatever it belongs to.
int MaxBracketDepth(std::string_view src) {
  int depth = 0, deepest = 0;
  for (char c : src) {
    if (c == '(' || c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

int64_t Nanos(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace

Limits Limits::WithDefaults() const {
  Limits l = *this;
  auto fill = [](auto& field, auto def) {
    if (field <= decltype(def){}) field = def;
  };
  fill(l.Steps, kDefaultSteps);
  fill(l.Native, kDefaultNative);
  fill(l.Bytes, kDefaultBytes);
  fill(l.Alloc, kDefaultAlloc);
  fill(l.Timeout, kDefaultTimeout);
  fill(l.MaxSrc, kDefaultMaxSrc);
  fill(l.Compile, kDefaultCompile);
  fill(l.CallSize, kDefaultCallSize);
  fill(l.RegInit, kDefaultRegInit);
  fill(l.RegMax, kDefaultRegMax);
  fill(l.Memory, kDefaultMemory);
  return l;
}

std::unique_ptr<Sandbox> NewSandbox(const Limits& limits, const base::Clock& clock) {
  std::unique_ptr<Sandbox> sb(new Sandbox(limits.WithDefaults(), clock));
  sb->Prepare();
  return sb;
}

Sandbox::Sandbox(const Limits& lim, const base::Clock& clock)
    : lim_(lim),
      clock_(&clock),
      L_(LState::New(Options{.CallStackSize = lim.CallSize,
                             .RegistrySize = lim.RegInit,
                             .RegistryMaxSize = lim.RegMax})) {
  L_->SetMemoryLimit(static_cast<size_t>(lim.Memory));
}

Sandbox::~Sandbox() = default;

void Sandbox::Prepare() {
  LState* L = L_.get();
  // The openers run protected so that even a failure to allocate leaves a (broken) sandbox
  // rather than an escaping abort.
  L->Push(LValue::Function(L->NewFunction(OpenBase)));
  base::Status st = L->PCall(0, 0, nullptr);
  constexpr LGFunction kOpeners[] = {OpenString, OpenTable, OpenMath};
  for (size_t i = 0; i < kLibraries.size() && st; ++i) {
    L->Push(LValue::Function(L->NewFunction(kOpeners[i])));
    L->Push(L->NewString(kLibraries[i]));
    st = L->PCall(1, 0, nullptr);
  }
  if (!st) {
    broken_ = std::move(st).error();
    L->SetTop(0);
    return;
  }

  LTable* globals = L->Globals();
  Prune(globals,
        [](std::string_view k) { return Contains(kLibraries, k) || Contains(kAllowedGlobals, k); });
  auto library = [&](std::string_view name) {
    LValue v = globals->RawGetString(L->NewString(name).AsString());
    return v.IsTable() ? v.AsTable() : nullptr;
  };
  if (LTable* t = library("string")) {
    Prune(t, [](std::string_view k) { return Contains(kStringMembers, k); });
  }
  if (LTable* t = library("table")) {
    Prune(t, [](std::string_view k) { return Contains(kTableMembers, k); });
    for (std::string_view name : {"sort", "concat", "insert", "remove"}) {
      LValue key = L->NewString(name);
      LValue fn = t->RawGetString(key.AsString());
      if (!fn.IsFunction() || !fn.AsFunction()->IsG) continue;
      t->RawSetString(key.AsString(),
                      LValue::Function(L->NewFunction(NativeChargeWrapper, {fn, key})));
    }
  }
  if (LTable* t = library("math")) {
    Prune(t, [](std::string_view k) { return Contains(kMathMembers, k); });
  }
  LValue utf8_key = L->NewString("utf8");
  globals->RawSetString(utf8_key.AsString(), LValue::Table(NewUtf8Table(L)));
  L->SetTop(0);
}

base::Result<LFunction*> Sandbox::Compile(std::string_view src, std::string_view name) {
  if (broken_ || L_->IsClosed()) return base::Err(kErrBroken);
  if (static_cast<int64_t>(src.size()) > lim_.MaxSrc) return base::Err(kErrSourceTooLarge);
  if (MaxBracketDepth(src) > kMaxSourceNesting) return base::Err(kErrSourceTooDeep);
  const int64_t start = clock_->MonotonicNanos();
  ZUVI_ASSIGN_OR_RETURN(LFunction * fn, L_->Load(src, name));
  if (clock_->MonotonicNanos() - start > Nanos(lim_.Compile)) {
    return base::Err(NewBudgetError(base::Error(kErrDeadline)));
  }
  return fn;
}

base::Result<std::vector<LValue>> Sandbox::Call(const base::Context& ctx, const LValue& fn,
                                                int nret, std::span<const LValue> args) {
  if (broken_ || L_->IsClosed()) return base::Err(kErrBroken);
  LState* L = L_.get();
  Budget budget(lim_.Steps, lim_.Native, lim_.Bytes, lim_.Alloc);
  budget.SetDeadline(*clock_, clock_->MonotonicNanos() + Nanos(lim_.Timeout));
  budget.SetContext(ctx);
  L->SetBudget(&budget);
  struct Detach {
    LState* L;
    ~Detach() { L->SetBudget(nullptr); }
  } detach{L};

  const int top = L->GetTop();
  base::Status st;
  try {
    // Pushing raises when the arguments do not fit the value stack.
    L->Push(fn);
    for (const LValue& a : args) L->Push(a);
  } catch (LuaAbort& abort) {
    st = base::Err(abort.err.ObjectText);
  }
  if (st) st = L->PCall(static_cast<int>(args.size()), nret < 0 ? kMultipleResults : nret, nullptr);
  // What the call keeps (its results included) counts against the limit of the next one.
  if (!budget.Err() && L->OverMemoryLimit()) budget.Abort(base::Error(kErrMemoryLimit));

  if (const base::Error* e = budget.Err()) {
    broken_ = *e;
    L->SetTop(top);
    return base::Err(NewBudgetError(*e));
  }
  if (!st) {
    broken_ = st.error();
    L->SetTop(top);
    return base::Err(std::move(st).error());
  }
  std::vector<LValue> results;
  if (nret > 0) {
    results.reserve(static_cast<size_t>(nret));
    for (int k = 1; k <= nret; ++k) results.push_back(L->Get(top + k));
  }
  L->SetTop(top);
  return results;
}

void Sandbox::Close() {
  if (!L_->IsClosed()) L_->Close();
}

std::string Sandbox::String() const {
  return "sandbox(broken=" + (broken_ ? broken_->message() : std::string("<nil>")) + ")";
}

}  // namespace zuvi::luavm
