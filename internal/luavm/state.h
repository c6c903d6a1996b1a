// LState: one Lua thread of execution (value stack, call frames, open upvalues) and the host API
// through which programs drive it. Coroutines are states sharing their creator's Global.
//
// Thread safety: a state, its coroutines and every object they reach are used by one thread at a
// time; nothing here locks. A context set with SetContext may be cancelled from any thread and is
// seen at the next instruction.
//
// Errors: inside the runtime an error aborts the running host-level call; only PCall (and the
// operations documented as returning a Status) catch it. Every public operation that may run Lua
// code and is not documented as raising returns errors as values. Host functions (LGFunction)
// may raise through RaiseError/ArgError and the Check* helpers: they run inside a call.
//
// Lifetimes: object pointers and LValues handed to the host stay valid while the value is
// reachable from the state (on its stack, in the registry or a global). A value kept elsewhere
// may be collected at the next instruction that allocates.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/luavm/block_pool.h"
#include "internal/luavm/call_frame_stack.h"
#include "internal/luavm/proto.h"
#include "internal/luavm/table.h"
#include "internal/luavm/value.h"

namespace zuvi::luavm {

class LState;
struct Global;
class Budget;  // budget.h

// A host function: arguments at stack indices 1..GetTop(), pushes its results and returns their
// count (a negative count yields from a coroutine, through Yield).
using LGFunction = int (*)(LState* L);

inline constexpr int kRegistryIndex = -10000;
inline constexpr int kEnvironIndex = -10001;
inline constexpr int kGlobalsIndex = -10002;
// Upvalue n (from 1) of the running host closure.
constexpr int UpvalueIndex(int n) { return kGlobalsIndex - n; }
inline constexpr int kMultipleResults = -1;

struct Upvalue final : GcObject {
  LState* thread = nullptr;  // owner of the stack slot while open
  int index = 0;
  bool closed = false;
  LValue value;
  // Where the value is: the owner's stack slot while open (moved with the stack when it grows),
  // value once closed. One load from the upvalue, whichever it is.
  LValue* at = &value;
  Upvalue* next_open = nullptr;
  LValue Get() const { return *at; }
  void Set(const LValue& v) { *at = v; }
  ZUVI_LUAVM_POOLED(Upvalue)
};

struct ProtoRt;

// A counted reference to a ProtoRt, which is deleted with its last reference. The count is plain,
// not atomic: a ProtoRt belongs to the state family that loaded it (its constants are that
// family's strings), so only the one thread running that family copies or drops references, and
// every closure made or collected does one or the other.
class RtRef {
 public:
  RtRef() = default;
  // Takes the first reference to a new ProtoRt.
  explicit RtRef(ProtoRt* rt);
  RtRef(const RtRef& o) : rt_(o.rt_) { Acquire(); }
  RtRef& operator=(const RtRef& o) {
    if (o.rt_ != rt_) {
      RtRef held(o);
      std::swap(rt_, held.rt_);
    }
    return *this;
  }
  ~RtRef() { Release(); }

  ProtoRt* get() const { return rt_; }
  ProtoRt& operator*() const { return *rt_; }
  ProtoRt* operator->() const { return rt_; }
  explicit operator bool() const { return rt_ != nullptr; }

 private:
  inline void Acquire();
  inline void Release();
  ProtoRt* rt_ = nullptr;
};

// A prototype as the interpreter runs it: its constants as values, and its nested prototypes.
struct ProtoRt {
  std::shared_ptr<const FunctionProto> proto;
  std::vector<LValue> k;  // strings interned in the Global that loaded it
  std::vector<RtRef> children;
  uint64_t gc_epoch = 0;  // the collection that last marked k
  uint32_t refs = 0;      // RtRef's count
};

inline RtRef::RtRef(ProtoRt* rt) : rt_(rt) { Acquire(); }
inline void RtRef::Acquire() {
  if (rt_ != nullptr) ++rt_->refs;
}
inline void RtRef::Release() {
  if (rt_ != nullptr && --rt_->refs == 0) delete rt_;
}

// The upvalues of one function, fixed in number once it is made. The first few are held in the
// function itself, so that making a closure is one allocation plus its new upvalues.
class UpvalueList {
 public:
  UpvalueList() = default;
  UpvalueList(const UpvalueList&) = delete;
  UpvalueList& operator=(const UpvalueList&) = delete;
  ~UpvalueList() {
    if (data_ != inline_) delete[] data_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Upvalue*& operator[](size_t i) { return data_[i]; }
  Upvalue* operator[](size_t i) const { return data_[i]; }
  Upvalue** begin() { return data_; }
  Upvalue** end() { return data_ + size_; }
  Upvalue* const* begin() const { return data_; }
  Upvalue* const* end() const { return data_ + size_; }
  // n null entries. REQUIRES: the list is empty.
  void Reset(size_t n) {
    if (n > kInline) data_ = new Upvalue*[n];
    size_ = static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) data_[i] = nullptr;
  }
  void push_back(Upvalue* uv) {
    if (size_ >= kInline && (size_ & (size_ - 1)) == 0) {
      // Past the inline room the heap array doubles at each power of two.
      auto* grown = new Upvalue*[size_t{size_} * 2];
      for (uint32_t i = 0; i < size_; ++i) grown[i] = data_[i];
      if (data_ != inline_) delete[] data_;
      data_ = grown;
    }
    data_[size_++] = uv;
  }

 private:
  static constexpr size_t kInline = 2;
  Upvalue** data_ = inline_;
  uint32_t size_ = 0;
  Upvalue* inline_[kInline] = {nullptr, nullptr};
};

// Runtime objects are made default-initialised (`new LFunction`, not `new LFunction()`): every
// member has its initialiser, and value-initialisation would clear the whole object first.
struct LFunction final : GcObject {
  bool IsG = false;
  // Lua functions: the prototype's register count, read by every return.
  uint8_t num_registers = 0;
  // Lua functions without varargs: the prototype's parameter count; -1 otherwise. Calls read it
  // here rather than one load further away in the prototype.
  int16_t fixed_params = -1;
  LTable* Env = nullptr;
  const FunctionProto* Proto = nullptr;  // Lua functions; owned by Rt
  RtRef Rt;                              // Lua functions
  LGFunction GFunction = nullptr;        // host functions
  UpvalueList Upvalues;
  // Lua functions: Proto->Code.data() and Rt->k.data(), one load away for the interpreter.
  const Instruction* code = nullptr;
  const LValue* k = nullptr;
  ZUVI_LUAVM_POOLED(LFunction)
};

// What LFunction::fixed_params holds for a Lua function of prototype p.
inline int16_t FixedParamsOf(const FunctionProto& p) {
  return (p.IsVarArg & kVarArgIsVarArg) != 0 ? int16_t{-1} : int16_t{p.NumParameters};
}

struct Options {
  int CallStackSize = 0;
  int RegistrySize = 0;
  int RegistryMaxSize = 0;
  int RegistryGrowStep = 0;
  // A host fault (an exception, not a raised Lua error) caught by PCall carries the host's own
  // call stack before the Lua traceback.
  bool IncludeHostStackTrace = false;
  // Call frames live in small segments shared with other states through a process-wide pool and
  // given back as calls return, instead of segments kept by the state (call_frame_stack.h).
  bool MinimizeStackMemory = false;
};

enum class ApiErrorType { kCompile = 0, kFile = 1, kRuntime = 2, kHandler = 3, kPanic = 4 };

// The detail of an error returned by PCall, Load and Resume. Object is the raised value; it is
// valid only while it stays reachable (PCall's caller should read or push it before running more
// Lua code). ObjectText is its text form, always valid.
struct ApiError : base::ErrorDetail {
  ApiErrorType Type = ApiErrorType::kRuntime;
  LValue Object;
  std::string ObjectText;
  std::string StackTrace;
  std::string Error() const {
    return StackTrace.empty() ? ObjectText : ObjectText + "\n" + StackTrace;
  }
};

enum class ResumeState { kOk, kYield, kError };

// A debug record of one active function (GetStack/GetInfo).
struct DebugInfo {
  int frame = -1;  // the frame described (set by GetStack)
  std::string Name;
  std::string What;  // "Lua", "G" or "main"
  std::string Source;
  int CurrentLine = -1;
  int NUpvalues = 0;
  int LineDefined = -1;
  int LastLineDefined = -1;
};

class LState final : public GcObject {
 public:
  // A fresh main state (no library open) with its own Global. Options at zero take defaults.
  static std::unique_ptr<LState, void (*)(LState*)> New(const Options& options = {});
  LState(const LState&) = delete;
  LState& operator=(const LState&) = delete;

  // ---- Stack -----------------------------------------------------------------------------
  int GetTop() const { return top_ - LocalBaseOfCurrent(); }
  // Raises "registry overflow" when the stack cannot grow.
  void SetTop(int idx);
  void Push(const LValue& v);
  void Pop(int n) { SetTop(-n - 1); }
  LValue Get(int idx) const;
  void Replace(int idx, const LValue& v);
  void Insert(const LValue& v, int idx);
  void Remove(int idx);

  // ---- Values -----------------------------------------------------------------------------
  LValue NewString(std::string_view s);
  LTable* NewTable(int acap = 32, int hcap = 32);
  // A host function whose environment is the state's environment, with upvalues (closed).
  LFunction* NewFunction(LGFunction fn, std::initializer_list<LValue> upvalues = {});
  LUserData* NewUserData();
  // A coroutine state sharing this Global. Owned by the collector.
  LState* NewThread();

  // Field access with metamethods (may raise: for use inside host functions).
  LValue GetField(const LValue& obj, std::string_view key);
  void SetField(const LValue& obj, std::string_view key, const LValue& v);
  LValue GetTable(const LValue& obj, const LValue& key);
  void SetTable(const LValue& obj, const LValue& key, const LValue& v);
  // Raw set with the nil/NaN key checks (raises).
  void RawSet(LTable* t, const LValue& key, const LValue& v);
  LValue GetGlobal(std::string_view name);
  void SetGlobal(std::string_view name, const LValue& v);
  LValue GetMetatable(const LValue& v, bool raw = false) const;
  void SetMetatable(const LValue& v, const LValue& mt);
  LValue GetMetaField(const LValue& v, std::string_view event) const;
  LTable* Globals() const;
  LTable* Registry() const;
  LTable* Env() const { return env_; }

  // ---- Conversions and checks (Check*/Opt* raise argument errors) ---------------------------
  // The result of the value's __tostring metamethod (whatever its kind), or its text form.
  LValue ToStringMeta(const LValue& v);
  // Integer checks take numbers only (a numeric string is refused) and truncate toward zero;
  // CheckNumber also converts numeric strings, CheckString also numbers. Opt* return the default
  // for nil or a missing argument and convert nothing between kinds.
  LValue CheckAny(int n);
  double CheckNumber(int n);
  int64_t CheckInt64(int n);
  int CheckInt(int n);
  LString* CheckString(int n);
  LTable* CheckTable(int n);
  LFunction* CheckFunction(int n);
  int64_t OptInt64(int n, int64_t d);
  int OptInt(int n, int d);
  LString* OptString(int n, LString* d);
  [[noreturn]] void ArgError(int n, std::string_view message);
  [[noreturn]] void TypeError(int n, LValueType expected);

  // ---- Errors ------------------------------------------------------------------------------
  // Raise the message at level 1 (prefixed with the position of the Lua code concerned).
  [[noreturn]] void RaiseError(std::string_view message);
  [[noreturn]] void RaiseErrorLevel(int level, std::string_view message);
  // Raise any value; a string gets the position prefix of level (0: none).
  [[noreturn]] void Error(const LValue& v, int level);
  // "chunk:12:" for a Lua frame level levels up, "[G]:" for a host frame, "" when none.
  std::string Where(int level) const;
  std::string StackTrace(int level) const;

  // ---- Calls -------------------------------------------------------------------------------
  // Calls the value below nargs arguments on the stack; raises on error (inside host functions).
  void Call(int nargs, int nret);
  // The function compiled from a prototype, with this state's environment.
  LFunction* NewLuaFunction(std::shared_ptr<const FunctionProto> proto);
  // Protected call: on failure the function and its arguments are gone and the error (with an
  // ApiError detail) is returned. handler may be null.
  base::Status PCall(int nargs, int nret, LFunction* handler);
  // Compiles source; the function is returned and not pushed. Errors as ApiError kCompile.
  base::Result<LFunction*> Load(std::string_view source, std::string_view chunk_name);
  // An empty path reads standard input. A file that cannot be opened or read fails with an
  // ApiError kFile carrying the operating system's text.
  base::Result<LFunction*> LoadFile(const std::string& path);
  // Load and run under PCall.
  base::Status DoString(std::string_view source, std::string_view chunk_name = "<string>");
  base::Status DoFile(const std::string& path);

  // ---- Coroutines --------------------------------------------------------------------------
  // Runs co (first resume: fn with the nargs values on top) until it yields, returns or fails.
  // The arguments are consumed; pushed on this stack are true and the values yielded or
  // returned (kYield/kOk), or false and the error value (kError). *npushed counts them.
  ResumeState Resume(LState* co, LFunction* fn, int nargs, int* npushed);
  // From a host function: yield the top nret values. Use as `return L->Yield(n);`.
  int Yield(int nret);
  bool Dead() const { return dead_; }
  std::string_view CoroutineStatus(LState* co) const;

  // ---- Debug information -------------------------------------------------------------------
  // The frame level levels up (0: current); nullopt when there is none.
  std::optional<DebugInfo> GetStack(int level) const;

  // ---- Contexts, memory -------------------------------------------------------------------
  void SetContext(base::Context ctx);
  void RemoveContext();
  // ---- Execution budget (budget.h) ---------------------------------------------------------
  // Attaches b to this state and its coroutines (not owned; null detaches). REQUIRES: b outlives
  // the attachment.
  void SetBudget(Budget* b);
  Budget* GetBudget() const;
  // Charge the attached budget for a host function's own work; nothing without one. Exhaustion
  // raises the budget's error (inside host functions only).
  void ChargeBytes(int64_t n);
  void ChargeNative(int64_t n);
  void ChargeAlloc(int64_t n);
  // Collect garbage now.
  void CollectGarbage();
  size_t MemoryInUse() const;
  // 0 disables; over the limit after a collection, the allocating code raises "memory limit
  // exceeded".
  void SetMemoryLimit(size_t bytes);
  // Whether the state is over its memory limit even after a collection (which runs only when the
  // count is over it). False without a limit. For hosts, between calls.
  bool OverMemoryLimit();

  // Sets the memory limit in MiB (0 disables). Exceeding it raises "memory limit exceeded" in
  // the allocating script rather than ending the process. Raises in a coroutine.
  void SetMx(int mib);

  // ---- Further host API (Check*/Opt*/RaiseError-based members may raise) ---------------------
  bool IsClosed() const { return closed_; }
  // Frees the call frames; the state is unusable afterwards.
  void Close();
  // Moves the top n values of this stack to to's stack.
  void XMoveTo(LState* to, int n);
  // Puts the current call frame in its caller's place (a host function called in tail position
  // takes over the frame of the Lua function that called it): the caller's frame is overwritten,
  // keeping its Parent and Idx, the top frame is dropped, and the moved frame becomes current.
  // Returns it (valid until it is popped); null, changing nothing, with fewer than two frames.
  CallFrame* RemoveCallerFrame();
  LTable* CreateTable(int acap, int hcap) { return NewTable(acap, hcap); }
  LFunction* NewClosure(LGFunction fn, std::initializer_list<LValue> upvalues) {
    return NewFunction(fn, upvalues);
  }
  bool ToBool(int n) const { return !Get(n).IsFalse(); }
  int64_t ToInt(int n) const;
  double ToNumber(int n) const;
  std::string ToString(int n) const;  // strings and numbers; "" otherwise
  LTable* ToTable(int n) const;       // null when not a table
  LValue RawGet(LTable* t, const LValue& key) const { return t->RawGet(key); }
  LValue RawGetInt(LTable* t, int64_t key) const { return t->RawGetInt(key); }
  void RawSetInt(LTable* t, int64_t key, const LValue& v) { t->RawSetInt(key, v); }
  // A global host function.
  void Register(std::string_view name, LGFunction fn);
  void ForEach(LTable* t, const std::function<void(const LValue&, const LValue&)>& fn) {
    t->ForEach(fn);
  }
  LValue GetFEnv(const LValue& obj) const;
  void SetFEnv(const LValue& obj, const LValue& env);
  LValue ObjLen(const LValue& v) { return Len(v); }
  // Joins the values as the concatenation operator does (may raise).
  std::string ConcatValues(std::initializer_list<LValue> values);
  bool LessThanValues(const LValue& a, const LValue& b) { return LessThan(a, b); }
  bool RawEqual(const LValue& a, const LValue& b) const { return a == b; }
  bool CheckBool(int n);
  LUserData* CheckUserData(int n);
  LState* CheckThread(int n);
  void CheckChannel(int n);  // no channel values exist: always an argument error
  void CheckType(int n, LValueType t);
  void CheckTypes(int n, std::initializer_list<LValueType> types);
  // The position (from 0) of the option equal to argument n (read with CheckString).
  int CheckOption(int n, std::initializer_list<std::string_view> options);
  double OptNumber(int n, double d);
  bool OptBool(int n, bool d);
  LTable* OptTable(int n, LTable* d);
  LFunction* OptFunction(int n, LFunction* d);
  LUserData* OptUserData(int n, LUserData* d);
  void OptChannel(int n);  // no channel values exist: an argument error unless nil
  // The table at a dotted name below t (raw access), made as needed with room for hcap string
  // keys; nil, changing nothing further, when a non-table is in the way.
  LValue FindTable(LTable* t, std::string_view name, int hcap);
  struct Reg {
    const char* name;
    LGFunction fn;
  };
  // The module already filed in _LOADED under name is returned unchanged. Otherwise the table at
  // the dotted name below the globals (made as needed) gets the functions, is filed in _LOADED
  // and returned; a non-table in the way raises "name conflict for module(name)".
  LTable* RegisterModule(std::string_view name, std::initializer_list<Reg> funcs);
  // Stores each function raw in t as a host closure with its own copy of the upvalues.
  LTable* SetFuncs(LTable* t, std::initializer_list<Reg> funcs,
                   std::initializer_list<LValue> upvalues = {});
  // Sets package.preload[name] (package read from the environment) to a host function.
  void PreloadModule(std::string_view name, LGFunction fn);
  // The registry's table under type_name, made (replacing any non-table) when missing.
  LTable* NewTypeMetatable(std::string_view type_name);
  LValue GetTypeMetatable(std::string_view type_name);
  LValue CallMetaField(const LValue& obj, std::string_view event);
  base::Result<LFunction*> LoadString(std::string_view source) { return Load(source, "<string>"); }
  std::string_view Status(LState* co) const { return CoroutineStatus(co); }
  // Upvalue n (from 1) of a Lua function: name and value; ("", nil) otherwise.
  std::pair<std::string, LValue> GetUpvalue(LFunction* fn, int n) const;
  std::string SetUpvalue(LFunction* fn, int n, const LValue& v);
  // Local n (from 1) of the frame level levels up: name and value; ("", nil) when none.
  std::pair<std::string, LValue> GetLocal(int level, int n) const;
  std::string SetLocal(int level, int n, const LValue& v);

  // Protected call of fn with one argument (the state's environment as its environment);
  // results are left on the stack.
  base::Status GPCall(LGFunction fn, const LValue& arg);
  struct P {
    LValue Fn;
    int NRet = 0;
    bool Protect = false;
    LFunction* Handler = nullptr;
  };
  // Pushes p.Fn and args and calls it (protected when p.Protect; raising otherwise).
  base::Status CallByParam(const P& p, std::initializer_list<LValue> args);
  LFunction* NewFunctionFromProto(std::shared_ptr<const FunctionProto> proto) {
    return NewLuaFunction(std::move(proto));
  }
  // Fills info for the option letters (S, l, n, u, f; a leading '>' describes fn instead of the
  // frame of info, which GetStack made). 'f' pushes the function.
  base::Status GetInfo(std::string_view what, DebugInfo* info, const LValue& fn);
  const base::Context* Context() const { return ctx_ ? &*ctx_ : nullptr; }

  const Options& options() const { return options_; }

 private:
  static void Destroy(LState* L);

 public:  // ---- runtime internals shared by the package's own files ----
  LState(Global* g, const Options& options);
  ~LState() override;

  Global* G;
  LState* Parent = nullptr;
  LTable* env_ = nullptr;
  bool dead_ = false;
  bool has_error_func_ = false;
  bool traceback_on_error_ = true;  // panicWithTraceback outside protected calls
  Options options_;
  std::vector<LValue> reg_;
  int top_ = 0;
  CallFrameStack frames_;
  CallFrame* cf_ = nullptr;           // current frame, null when no call is running
  Upvalue* open_upvalues_ = nullptr;  // descending by stack index
  std::optional<base::Context> ctx_;
  bool started_ = false;  // a coroutine that has run
  bool closed_ = false;
  int ccalls_ = 0;       // nested interpreter invocations on the host stack
  int resume_base_ = 0;  // where a suspended coroutine's resume values belong
  int resume_nret_ = 0;  // how many of them the yielding call wanted (-1: all)

  int LocalBaseOfCurrent() const { return cf_ ? cf_->LocalBase : 0; }
  // Room for slots below n.
  void EnsureStack(int n) {
    if (n > static_cast<int>(reg_.size())) GrowStack(n);
  }
  void GrowStack(int n);
  // Points the open upvalues at their slots again after the value stack moved.
  void RebaseOpenUpvalues();
  [[noreturn]] void StackOverflowRegistry();
  int AbsIndex(int idx) const;
  LValue* RefIndex(int idx);

  // Calls and frames.
  void CallR(int nargs, int nret, int rbase);
  // REQUIRES: fn at slot base, args above; pushes and initialises the frame.
  void PushCallFrame(LFunction* fn, int base, int nargs, int nret, int return_base);
  void InitCallFrame(CallFrame* cf);
  bool CallGFunction(bool tail);
  void RunLoop(CallFrame* base_frame);
  std::pair<LFunction*, bool> MetaCall(const LValue& v) const;
  Upvalue* FindUpvalue(int idx);
  void CloseUpvalues(int idx);
  void CloseAllUpvalues();

  // Metatables and fields.
  LValue MetaOp1(const LValue& v, LString* event) const;
  LValue MetaOp2(const LValue& a, const LValue& b, LString* event) const;
  LValue GetFieldV(LValue obj, const LValue& key);
  LValue GetFieldS(LValue obj, LString* key);
  void SetFieldV(LValue obj, const LValue& key, const LValue& v);
  void SetFieldS(LValue obj, LString* key, const LValue& v);
  LValue CallMeta(const LValue& fn, std::initializer_list<LValue> args, int nret);

  // Operators.
  LValue Arith(int op, const LValue& a, const LValue& b);
  LValue Unm(const LValue& v);
  LValue Len(const LValue& v);
  // A table's length and its next entry, the empty slots passed over charged as native work to
  // an attached budget (raising on exhaustion).
  int64_t TableLen(const LTable* t);
  bool TableNext(const LTable* t, const LValue& key, LValue* out_key, LValue* out_value);
  void Concat(int n, int last_slot);  // result in slot last_slot - n + 1
  bool Equals(const LValue& a, const LValue& b, bool raw);
  bool LessThan(const LValue& a, const LValue& b);
  bool LessEqual(const LValue& a, const LValue& b);

  // Errors.
  [[noreturn]] void Throw();  // value on top
  // Raises e's text as a Lua error at level 1 (a budget's failure at the point of the charge).
  [[noreturn]] void RaiseAbort(const base::Error& e);
  std::string FrameFuncName(int frame_index, bool* fixed) const;
  int FrameAtLevel(int level) const;  // index into frames_, -1 when none
  std::string WhereFrame(int frame_index, bool skip_host) const;

  // Coroutine switching.
  void SwitchToParent(int n, bool error, bool kill);
  void ThreadRun();

  // Collects when the allocation debt is due (inline, in global.h: it follows every closure,
  // table and concatenation made); CollectDue does the collecting.
  void GcStep();
  void CollectDue();
};

// Base library: the global functions of Lua 5.1 (without coroutine, io, os, string, table,
// math). Leaves the global table on the stack; returns 1.
int OpenBase(LState* L);
// String library: `string`, also the metatable of strings. Leaves it on the stack; returns 1.
int OpenString(LState* L);
// Table library: `table`. Leaves it on the stack; returns 1.
int OpenTable(LState* L);
// Math library: `math` with pi and huge. Leaves it on the stack; returns 1.
int OpenMath(LState* L);

// Argument readers of the libraries whose arguments convert as the reference interpreter's do
// (a numeric string as an integer, a number as a string); nil or missing gives the default.
int64_t OptIntConverting(LState* L, int n, int64_t d);
LString* OptStringConverting(LState* L, int n, LString* d);

}  // namespace zuvi::luavm
