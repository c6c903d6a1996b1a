#include "internal/luavm/state.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdio>

#include "internal/luavm/global.h"
#include "internal/luavm/number.h"

namespace zuvi::luavm {

namespace {

constexpr const char* kTypeNames[] = {"nil",      "boolean", "number", "string", "function",
                                      "userdata", "thread",  "table",  "channel"};
constexpr const char* kEventNames[kNumEvents] = {
    "__index", "__newindex", "__call",   "__eq",       "__lt",        "__le",
    "__add",   "__sub",      "__mul",    "__div",      "__mod",       "__pow",
    "__unm",   "__len",      "__concat", "__tostring", "__metatable", "__mode"};

}  // namespace

const char* TypeName(LValueType type) { return kTypeNames[static_cast<int>(type)]; }

LValue LValue::Thread(LState* s) { return Object(LValueType::kThread, s); }
LState* LValue::AsThread() const { return static_cast<LState*>(u_.o); }

std::string ValueText(const LValue& v) {
  switch (v.Type()) {
    case LValueType::kNil:
      return "nil";
    case LValueType::kBool:
      return v.AsBoolRaw() ? "true" : "false";
    case LValueType::kNumber:
      return NumberText(v.AsNumber());
    case LValueType::kString:
      return v.AsString()->data;
    default:
      return fmt::format("{}: {}", TypeName(v.Type()), static_cast<const void*>(v.AsObject()));
  }
}

bool LVCanConvToString(const LValue& v) { return v.IsString() || v.IsNumber(); }

std::string LVAsString(const LValue& v) {
  if (v.IsString()) return v.AsString()->data;
  if (v.IsNumber()) return NumberText(v.AsNumber());
  return "";
}

bool ToNumber(const LValue& v, double* out) {
  if (v.IsNumber()) {
    *out = v.AsNumber();
    return true;
  }
  if (v.IsString()) {
    if (auto d = ParseNumber(v.AsString()->view())) {
      *out = *d;
      return true;
    }
  }
  return false;
}

double LVAsNumber(const LValue& v) {
  double d = 0;
  return ToNumber(v, &d) ? d : 0;
}

// ---- Global -----------------------------------------------------------------------------

Global::Global(const Options&) {
  strings.assign(256, nullptr);
  registry = Track(new LTable(0, 32), LValueType::kTable, sizeof(LTable));
  globals = Track(new LTable(0, 64), LValueType::kTable, sizeof(LTable));
  for (int i = 0; i < kNumEvents; ++i) events[i] = Intern(kEventNames[i]);
}

Global::~Global() {
  for (GcObject* o = all; o != nullptr;) {
    GcObject* next = o->gc_next;
    if (o != main_thread) delete o;
    o = next;
  }
}

namespace {

// The slot of the string table holding s, or the empty slot where it belongs.
size_t FindString(const std::vector<LString*>& strings, std::string_view s, uint32_t h) {
  size_t mask = strings.size() - 1;
  size_t i = h & mask;
  for (; strings[i] != nullptr; i = (i + 1) & mask) {
    const LString* e = strings[i];
    if (e->hash == h && e->data == s) break;
  }
  return i;
}

}  // namespace

LString* Global::Intern(std::string_view s) {
  uint32_t h = HashBytes(s);
  size_t i = FindString(strings, s, h);
  if (strings[i] != nullptr) return strings[i];
  auto* str = new LString;
  str->hash = h;
  str->data.assign(s.data(), s.size());
  AddString(str, i);
  return str;
}

LString* Global::InternOwned(std::string&& s) {
  uint32_t h = HashBytes(s);
  size_t i = FindString(strings, s, h);
  if (strings[i] != nullptr) return strings[i];
  auto* str = new LString;
  str->hash = h;
  str->data = std::move(s);
  AddString(str, i);
  return str;
}

void Global::AddString(LString* str, size_t i) {
  Track(str, LValueType::kString, sizeof(LString) + str->data.size());
  strings[i] = str;
  if (++nstrings * 2 > strings.size()) {
    std::vector<LString*> old(strings.size() * 2, nullptr);
    old.swap(strings);
    size_t mask = strings.size() - 1;
    for (LString* e : old) {
      if (e == nullptr) continue;
      size_t j = e->hash & mask;
      while (strings[j] != nullptr) j = (j + 1) & mask;
      strings[j] = e;
    }
  }
}

void Global::RebuildStrings() {
  std::vector<LString*> fresh(strings.size(), nullptr);
  size_t mask = fresh.size() - 1;
  nstrings = 0;
  for (LString* e : strings) {
    if (e == nullptr || !e->gc_marked) continue;
    size_t j = e->hash & mask;
    while (fresh[j] != nullptr) j = (j + 1) & mask;
    fresh[j] = e;
    ++nstrings;
  }
  strings.swap(fresh);
}

// ---- LState creation ----------------------------------------------------------------------

LState::LState(Global* g, const Options& options)
    : G(g),
      options_(options),
      frames_(std::max(options.CallStackSize, 1), options.MinimizeStackMemory) {
  gc_type = LValueType::kThread;
  reg_.assign(static_cast<size_t>(options_.RegistrySize), kNil);
  env_ = g->globals;
}

LState::~LState() = default;

void LState::Destroy(LState* L) {
  Global* g = L->G;
  delete g;
  delete L;
}

std::unique_ptr<LState, void (*)(LState*)> LState::New(const Options& in) {
  Options o = in;
  if (o.CallStackSize < 1) o.CallStackSize = 256;
  if (o.RegistrySize < 128) o.RegistrySize = 5120;
  if (o.RegistryMaxSize < o.RegistrySize) {
    o.RegistryMaxSize = 0;
  } else if (o.RegistryGrowStep < 1) {
    o.RegistryGrowStep = 32;
  }
  auto* g = new Global(o);
  auto* L = new LState(g, o);
  g->Track(L, LValueType::kThread, sizeof(LState));
  g->main_thread = L;
  g->current_thread = L;
  return {L, &LState::Destroy};
}

LState* LState::NewThread() {
  auto* co = new LState(G, options_);
  G->Track(co, LValueType::kThread,
           sizeof(LState) + co->reg_.size() * sizeof(LValue) + co->frames_.MemoryBytes());
  co->env_ = env_;
  return co;
}

// ---- Stack --------------------------------------------------------------------------------

void LState::StackOverflowRegistry() { RaiseError("registry overflow"); }

void LState::GrowStack(int n) {
  int max = options_.RegistryMaxSize;
  if (max == 0 || n > max) StackOverflowRegistry();
  size_t want = std::max(static_cast<size_t>(n + options_.RegistryGrowStep), reg_.size() * 2);
  reg_.resize(std::min(want, static_cast<size_t>(max)), kNil);
  RebaseOpenUpvalues();
}

void LState::RebaseOpenUpvalues() {
  for (Upvalue* uv = open_upvalues_; uv != nullptr; uv = uv->next_open) {
    uv->at = &reg_[static_cast<size_t>(uv->index)];
  }
}

int LState::AbsIndex(int idx) const {
  return idx > 0 ? LocalBaseOfCurrent() + idx - 1 : top_ + idx;
}

LValue* LState::RefIndex(int idx) {
  if (idx > 0 || idx > kRegistryIndex) {
    int a = AbsIndex(idx);
    if (a < LocalBaseOfCurrent() || a >= top_) return nullptr;
    return &reg_[static_cast<size_t>(a)];
  }
  return nullptr;
}

LValue LState::Get(int idx) const {
  if (idx > 0) {
    int a = LocalBaseOfCurrent() + idx - 1;
    return a < top_ ? reg_[static_cast<size_t>(a)] : kNil;
  }
  if (idx == 0) return kNil;
  if (idx > kRegistryIndex) {
    int a = top_ + idx;
    return a >= LocalBaseOfCurrent() && a >= 0 ? reg_[static_cast<size_t>(a)] : kNil;
  }
  if (idx == kRegistryIndex) return LValue::Table(G->registry);
  if (idx == kEnvironIndex) {
    if (cf_ == nullptr) return LValue::Table(env_);
    return LValue::Table(cf_->Fn->Env);
  }
  if (idx == kGlobalsIndex) return LValue::Table(G->globals);
  int n = kGlobalsIndex - idx;
  if (cf_ == nullptr || n < 1 || n > static_cast<int>(cf_->Fn->Upvalues.size())) return kNil;
  return cf_->Fn->Upvalues[static_cast<size_t>(n - 1)]->Get();
}

void LState::SetTop(int idx) {
  int base = LocalBaseOfCurrent();
  int nt = idx >= 0 ? base + idx : top_ + idx + 1;
  if (nt < base) nt = base;
  EnsureStack(nt);
  for (int i = top_; i < nt; ++i) reg_[static_cast<size_t>(i)] = kNil;
  for (int i = nt; i < top_; ++i) reg_[static_cast<size_t>(i)] = kNil;
  top_ = nt;
}

void LState::Push(const LValue& v) {
  EnsureStack(top_ + 1);
  reg_[static_cast<size_t>(top_++)] = v;
}

void LState::Replace(int idx, const LValue& v) {
  if (idx == kGlobalsIndex) return;  // the globals table is fixed
  if (idx <= kGlobalsIndex) {
    int n = kGlobalsIndex - idx;
    if (cf_ && n >= 1 && n <= static_cast<int>(cf_->Fn->Upvalues.size()))
      cf_->Fn->Upvalues[static_cast<size_t>(n - 1)]->Set(v);
    return;
  }
  if (idx == kEnvironIndex) {
    if (v.IsTable() && cf_) cf_->Fn->Env = v.AsTable();
    return;
  }
  if (LValue* p = RefIndex(idx)) *p = v;
}

void LState::Insert(const LValue& v, int idx) {
  int a = AbsIndex(idx);
  if (a < LocalBaseOfCurrent() || a > top_) return;
  Push(kNil);
  for (int i = top_ - 1; i > a; --i)
    reg_[static_cast<size_t>(i)] = reg_[static_cast<size_t>(i - 1)];
  reg_[static_cast<size_t>(a)] = v;
}

void LState::Remove(int idx) {
  int a = AbsIndex(idx);
  if (a < LocalBaseOfCurrent() || a >= top_) return;
  for (int i = a; i < top_ - 1; ++i)
    reg_[static_cast<size_t>(i)] = reg_[static_cast<size_t>(i + 1)];
  reg_[static_cast<size_t>(--top_)] = kNil;
}

// ---- Objects -------------------------------------------------------------------------------

LValue LState::NewString(std::string_view s) { return LValue::String(G->Intern(s)); }

LTable* LState::NewTable(int acap, int hcap) {
  return G->Track(new LTable(acap, hcap), LValueType::kTable,
                  sizeof(LTable) + static_cast<size_t>(acap + hcap) * sizeof(LValue));
}

LFunction* LState::NewFunction(LGFunction fn, std::initializer_list<LValue> upvalues) {
  auto* f = G->Track(new LFunction, LValueType::kFunction, sizeof(LFunction));
  f->IsG = true;
  f->GFunction = fn;
  f->Env = env_;
  for (const LValue& v : upvalues) {
    auto* uv = G->Track(new Upvalue, LValueType::kNil, sizeof(Upvalue));
    uv->closed = true;
    uv->value = v;
    f->Upvalues.push_back(uv);
  }
  return f;
}

LUserData* LState::NewUserData() {
  auto* u = G->Track(new LUserData, LValueType::kUserData, sizeof(LUserData));
  u->Env = env_;
  return u;
}

LTable* LState::Globals() const { return G->globals; }
LTable* LState::Registry() const { return G->registry; }

// ---- Metatables -----------------------------------------------------------------------------

LValue LState::GetMetatable(const LValue& v, bool raw) const {
  LValue mt;
  if (v.IsTable()) {
    mt = v.AsTable()->Metatable;
  } else if (v.Type() == LValueType::kUserData) {
    mt = v.AsUserData()->Metatable;
  } else {
    mt = G->builtin_mts[static_cast<int>(v.Type())];
  }
  if (!raw && mt.IsTable()) {
    LValue protect = mt.AsTable()->RawGetString(G->events[kEvMetatable]);
    if (!protect.IsNil()) return protect;
  }
  return mt;
}

void LState::SetMetatable(const LValue& v, const LValue& mt) {
  if (v.IsTable()) {
    v.AsTable()->Metatable = mt;
  } else if (v.Type() == LValueType::kUserData) {
    v.AsUserData()->Metatable = mt;
  } else {
    G->builtin_mts[static_cast<int>(v.Type())] = mt;
  }
}

LValue LState::MetaOp1(const LValue& v, LString* event) const {
  LValue mt = v.IsTable()                         ? v.AsTable()->Metatable
              : v.Type() == LValueType::kUserData ? v.AsUserData()->Metatable
                                                  : G->builtin_mts[static_cast<int>(v.Type())];
  if (!mt.IsTable()) return kNil;
  return mt.AsTable()->RawGetString(event);
}

LValue LState::MetaOp2(const LValue& a, const LValue& b, LString* event) const {
  LValue m = MetaOp1(a, event);
  return m.IsNil() ? MetaOp1(b, event) : m;
}

LValue LState::GetMetaField(const LValue& v, std::string_view event) const {
  return MetaOp1(v, G->Intern(event));
}

std::pair<LFunction*, bool> LState::MetaCall(const LValue& v) const {
  if (v.IsFunction()) return {v.AsFunction(), false};
  LValue m = MetaOp1(v, G->events[kEvCall]);
  if (m.IsFunction()) return {m.AsFunction(), true};
  return {nullptr, false};
}

// ---- Field access ---------------------------------------------------------------------------

LValue LState::CallMeta(const LValue& fn, std::initializer_list<LValue> args, int nret) {
  Push(fn);
  for (const LValue& a : args) Push(a);
  CallR(static_cast<int>(args.size()), nret, -1);
  if (nret == 0) return kNil;
  LValue r = reg_[static_cast<size_t>(top_ - 1)];
  Pop(nret);
  return r;
}

namespace {
[[noreturn]] void IndexError(LState* L, const LValue& obj, const LValue& key) {
  L->RaiseError(fmt::format("attempt to index a non-table object({}) with key '{}'",
                            TypeName(obj.Type()), ValueText(key)));
}
}  // namespace

LValue LState::GetFieldV(LValue obj, const LValue& key) {
  for (int i = 0; i < kMetaChainLimit; ++i) {
    if (obj.IsTable()) {
      LValue v = obj.AsTable()->RawGet(key);
      if (!v.IsNil()) return v;
    }
    LValue m = MetaOp1(obj, G->events[kEvIndex]);
    if (m.IsNil()) {
      if (!obj.IsTable()) IndexError(this, obj, key);
      return kNil;
    }
    if (m.IsFunction()) return CallMeta(m, {obj, key}, 1);
    obj = m;
  }
  RaiseError("too many recursions in gettable");
}

LValue LState::GetFieldS(LValue obj, LString* key) {
  for (int i = 0; i < kMetaChainLimit; ++i) {
    if (obj.IsTable()) {
      LValue v = obj.AsTable()->RawGetString(key);
      if (!v.IsNil()) return v;
      if (!obj.AsTable()->Metatable.IsTable()) return kNil;
    }
    LValue m = MetaOp1(obj, G->events[kEvIndex]);
    if (m.IsNil()) {
      if (!obj.IsTable()) IndexError(this, obj, LValue::String(key));
      return kNil;
    }
    if (m.IsFunction()) return CallMeta(m, {obj, LValue::String(key)}, 1);
    obj = m;
  }
  RaiseError("too many recursions in gettable");
}

void LState::RawSet(LTable* t, const LValue& key, const LValue& v) {
  if (key.IsNumber() && std::isnan(key.AsNumber())) RaiseError("table index is NaN");
  if (key.IsNil()) RaiseError("table index is nil");
  t->RawSet(key, v);
}

void LState::SetFieldV(LValue obj, const LValue& key, const LValue& v) {
  for (int i = 0; i < kMetaChainLimit; ++i) {
    if (obj.IsTable()) {
      LTable* t = obj.AsTable();
      if (!t->Metatable.IsTable() || !t->RawGet(key).IsNil()) {
        RawSet(t, key, v);
        return;
      }
    }
    LValue m = MetaOp1(obj, G->events[kEvNewIndex]);
    if (m.IsNil()) {
      if (!obj.IsTable()) IndexError(this, obj, key);
      RawSet(obj.AsTable(), key, v);
      return;
    }
    if (m.IsFunction()) {
      CallMeta(m, {obj, key, v}, 0);
      return;
    }
    obj = m;
  }
  RaiseError("too many recursions in settable");
}

void LState::SetFieldS(LValue obj, LString* key, const LValue& v) {
  for (int i = 0; i < kMetaChainLimit; ++i) {
    if (obj.IsTable()) {
      LTable* t = obj.AsTable();
      if (!t->Metatable.IsTable() || !t->RawGetString(key).IsNil()) {
        t->RawSetString(key, v);
        return;
      }
    }
    LValue m = MetaOp1(obj, G->events[kEvNewIndex]);
    if (m.IsNil()) {
      if (!obj.IsTable()) IndexError(this, obj, LValue::String(key));
      obj.AsTable()->RawSetString(key, v);
      return;
    }
    if (m.IsFunction()) {
      CallMeta(m, {obj, LValue::String(key), v}, 0);
      return;
    }
    obj = m;
  }
  RaiseError("too many recursions in settable");
}

LValue LState::GetField(const LValue& obj, std::string_view key) {
  return GetFieldS(obj, G->Intern(key));
}
void LState::SetField(const LValue& obj, std::string_view key, const LValue& v) {
  SetFieldS(obj, G->Intern(key), v);
}
LValue LState::GetTable(const LValue& obj, const LValue& key) { return GetFieldV(obj, key); }
void LState::SetTable(const LValue& obj, const LValue& key, const LValue& v) {
  SetFieldV(obj, key, v);
}
LValue LState::GetGlobal(std::string_view name) {
  return GetFieldS(LValue::Table(G->globals), G->Intern(name));
}
void LState::SetGlobal(std::string_view name, const LValue& v) {
  SetFieldS(LValue::Table(G->globals), G->Intern(name), v);
}

// ---- Upvalues ---------------------------------------------------------------------------------

Upvalue* LState::FindUpvalue(int idx) {
  Upvalue** link = &open_upvalues_;
  while (*link != nullptr && (*link)->index > idx) link = &(*link)->next_open;
  if (*link != nullptr && (*link)->index == idx) return *link;
  auto* uv = G->Track(new Upvalue, LValueType::kNil, sizeof(Upvalue));
  uv->thread = this;
  uv->index = idx;
  uv->at = &reg_[static_cast<size_t>(idx)];
  uv->next_open = *link;
  *link = uv;
  return uv;
}

void LState::CloseUpvalues(int idx) {
  while (open_upvalues_ != nullptr && open_upvalues_->index >= idx) {
    Upvalue* uv = open_upvalues_;
    open_upvalues_ = uv->next_open;
    uv->value = reg_[static_cast<size_t>(uv->index)];
    uv->at = &uv->value;
    uv->closed = true;
    uv->next_open = nullptr;
  }
}

void LState::CloseAllUpvalues() {
  for (size_t i = frames_.size(); i > 0; --i) {
    const CallFrame& f = frames_[i - 1];
    if (!f.Fn->IsG && open_upvalues_ != nullptr) CloseUpvalues(f.LocalBase);
  }
}

}  // namespace zuvi::luavm
