// The rest of the host API: conversions, further checks, modules, environments, debug access to
// locals and upvalues.
#include <fmt/format.h>

#include "internal/luavm/global.h"
#include "internal/luavm/number.h"

namespace zuvi::luavm {

void LState::Close() {
  closed_ = true;
  frames_.FreeAll();
  cf_ = nullptr;
}

void LState::XMoveTo(LState* to, int n) {
  for (int i = top_ - n; i < top_; ++i) to->Push(reg_[static_cast<size_t>(i)]);
  Pop(n);
}

int64_t LState::ToInt(int n) const {
  double d = 0;
  return luavm::ToNumber(Get(n), &d) ? SaturatingToInt64(d) : 0;
}

double LState::ToNumber(int n) const { return LVAsNumber(Get(n)); }
std::string LState::ToString(int n) const { return LVAsString(Get(n)); }

LTable* LState::ToTable(int n) const {
  LValue v = Get(n);
  return v.IsTable() ? v.AsTable() : nullptr;
}

void LState::Register(std::string_view name, LGFunction fn) {
  G->globals->RawSetString(G->Intern(name), LValue::Function(NewFunction(fn)));
}

LValue LState::GetFEnv(const LValue& obj) const {
  if (obj.IsFunction()) return LValue::Table(obj.AsFunction()->Env);
  if (obj.Type() == LValueType::kUserData) {
    LTable* e = obj.AsUserData()->Env;
    return e ? LValue::Table(e) : kNil;
  }
  if (obj.Type() == LValueType::kThread) return LValue::Table(obj.AsThread()->env_);
  return kNil;
}

void LState::SetFEnv(const LValue& obj, const LValue& env) {
  if (!env.IsTable()) return;
  if (obj.IsFunction()) {
    obj.AsFunction()->Env = env.AsTable();
  } else if (obj.Type() == LValueType::kUserData) {
    obj.AsUserData()->Env = env.AsTable();
  } else if (obj.Type() == LValueType::kThread) {
    obj.AsThread()->env_ = env.AsTable();
  }
}

std::string LState::ConcatValues(std::initializer_list<LValue> values) {
  int n = static_cast<int>(values.size());
  if (n == 0) return "";
  int base = top_;
  for (const LValue& v : values) Push(v);
  Concat(n, top_ - 1);
  std::string out = LVAsString(reg_[static_cast<size_t>(base)]);
  SetTop(base - LocalBaseOfCurrent());
  return out;
}

bool LState::CheckBool(int n) {
  LValue v = Get(n);
  if (v.Type() != LValueType::kBool) TypeError(n, LValueType::kBool);
  return v.AsBoolRaw();
}

LUserData* LState::CheckUserData(int n) {
  LValue v = Get(n);
  if (v.Type() != LValueType::kUserData) TypeError(n, LValueType::kUserData);
  return v.AsUserData();
}

LState* LState::CheckThread(int n) {
  LValue v = Get(n);
  if (v.Type() != LValueType::kThread) TypeError(n, LValueType::kThread);
  return v.AsThread();
}

void LState::CheckChannel(int n) { TypeError(n, LValueType::kChannel); }

void LState::CheckType(int n, LValueType t) {
  if (Get(n).Type() != t) TypeError(n, t);
}

void LState::CheckTypes(int n, std::initializer_list<LValueType> types) {
  LValueType got = Get(n).Type();
  std::string names;
  for (LValueType t : types) {
    if (t == got) return;
    if (!names.empty()) names += " or ";
    names += TypeName(t);
  }
  ArgError(n, fmt::format("{} expected, got {}", names, TypeName(got)));
}

int LState::CheckOption(int n, std::initializer_list<std::string_view> options) {
  std::string_view text = CheckString(n)->view();
  int i = 0;
  std::string all;
  for (std::string_view o : options) {
    if (o == text) return i;
    if (!all.empty()) all += ',';
    all += o;
    ++i;
  }
  ArgError(n, fmt::format("invalid option: {} (must be one of {})", text, all));
}

double LState::OptNumber(int n, double d) {
  LValue v = Get(n);
  if (v.IsNil()) return d;
  if (!v.IsNumber()) TypeError(n, LValueType::kNumber);
  return v.AsNumber();
}
bool LState::OptBool(int n, bool d) { return Get(n).IsNil() ? d : CheckBool(n); }
LTable* LState::OptTable(int n, LTable* d) { return Get(n).IsNil() ? d : CheckTable(n); }
LFunction* LState::OptFunction(int n, LFunction* d) {
  return Get(n).IsNil() ? d : CheckFunction(n);
}
LUserData* LState::OptUserData(int n, LUserData* d) {
  return Get(n).IsNil() ? d : CheckUserData(n);
}
void LState::OptChannel(int n) {
  if (!Get(n).IsNil()) CheckChannel(n);
}

LValue LState::FindTable(LTable* t, std::string_view name, int hcap) {
  LTable* cur = t;
  for (;;) {
    size_t dot = name.find('.');
    LValue key = NewString(name.substr(0, dot));
    LValue next = cur->RawGet(key);
    if (next.IsNil()) {
      next = LValue::Table(NewTable(0, hcap > 0 ? hcap : 0));
      RawSet(cur, key, next);
    } else if (!next.IsTable()) {
      return kNil;
    }
    cur = next.AsTable();
    if (dot == std::string_view::npos) return next;
    name.remove_prefix(dot + 1);
  }
}

LTable* LState::SetFuncs(LTable* t, std::initializer_list<Reg> funcs,
                         std::initializer_list<LValue> upvalues) {
  for (const Reg& r : funcs)
    t->RawSetString(G->Intern(r.name), LValue::Function(NewClosure(r.fn, upvalues)));
  return t;
}

LTable* LState::RegisterModule(std::string_view name, std::initializer_list<Reg> funcs) {
  LValue loaded = FindTable(G->registry, "_LOADED", 1);
  LValue existing = GetField(loaded, name);
  if (existing.IsTable()) return existing.AsTable();
  LValue mod = FindTable(G->globals, name, static_cast<int>(funcs.size()));
  if (!mod.IsTable()) RaiseError(fmt::format("name conflict for module({})", name));
  SetFuncs(mod.AsTable(), funcs);
  SetField(loaded, name, mod);
  return mod.AsTable();
}

void LState::PreloadModule(std::string_view name, LGFunction fn) {
  LValue package = GetField(Get(kEnvironIndex), "package");
  LValue preload = package.IsNil() ? kNil : GetField(package, "preload");
  if (!preload.IsTable()) RaiseError("package.preload must be a table");
  SetField(preload, name, LValue::Function(NewFunction(fn)));
}

LTable* LState::NewTypeMetatable(std::string_view type_name) {
  LValue reg = LValue::Table(G->registry);
  LValue mt = GetField(reg, type_name);
  if (mt.IsTable()) return mt.AsTable();
  LTable* t = NewTable(0, 32);
  SetField(reg, type_name, LValue::Table(t));
  return t;
}

LValue LState::GetTypeMetatable(std::string_view type_name) {
  return G->registry->RawGetString(G->Intern(type_name));
}

LValue LState::CallMetaField(const LValue& obj, std::string_view event) {
  LValue m = GetMetaField(obj, event);
  if (!m.IsFunction()) return kNil;
  return CallMeta(m, {obj}, 1);
}

std::pair<std::string, LValue> LState::GetUpvalue(LFunction* fn, int n) const {
  if (fn->IsG || n < 1 || n > static_cast<int>(fn->Upvalues.size())) return {"", kNil};
  const auto& names = fn->Proto->DbgUpvalues;
  std::string name = n <= static_cast<int>(names.size()) ? names[static_cast<size_t>(n - 1)] : "";
  return {name, fn->Upvalues[static_cast<size_t>(n - 1)]->Get()};
}

std::string LState::SetUpvalue(LFunction* fn, int n, const LValue& v) {
  if (fn->IsG || n < 1 || n > static_cast<int>(fn->Upvalues.size())) return "";
  fn->Upvalues[static_cast<size_t>(n - 1)]->Set(v);
  const auto& names = fn->Proto->DbgUpvalues;
  return n <= static_cast<int>(names.size()) ? names[static_cast<size_t>(n - 1)] : "";
}

namespace {
// The name of local n of frame fi, and its slot; ("", -1) when none.
std::pair<std::string, int> FindLocal(const LState* L, int fi, int n) {
  const CallFrame& f = L->frames_[static_cast<size_t>(fi)];
  if (!f.Fn->IsG) {
    auto [name, ok] = f.Fn->Proto->LocalName(n, f.Pc - 1);
    if (ok) return {name, f.LocalBase + n - 1};
  }
  int limit = fi == static_cast<int>(L->frames_.size()) - 1
                  ? L->top_
                  : L->frames_[static_cast<size_t>(fi + 1)].Base;
  if (n >= 1 && f.LocalBase + n - 1 < limit) return {"(*temporary)", f.LocalBase + n - 1};
  return {"", -1};
}
}  // namespace

std::pair<std::string, LValue> LState::GetLocal(int level, int n) const {
  int fi = FrameAtLevel(level);
  if (fi < 0) return {"", kNil};
  auto [name, slot] = FindLocal(this, fi, n);
  if (slot < 0) return {"", kNil};
  return {name, reg_[static_cast<size_t>(slot)]};
}

std::string LState::SetLocal(int level, int n, const LValue& v) {
  int fi = FrameAtLevel(level);
  if (fi < 0) return "";
  auto [name, slot] = FindLocal(this, fi, n);
  if (slot < 0) return "";
  reg_[static_cast<size_t>(slot)] = v;
  return name;
}

base::Status LState::GPCall(LGFunction fn, const LValue& arg) {
  Push(LValue::Function(NewFunction(fn)));
  Push(arg);
  return PCall(1, kMultipleResults, nullptr);
}

base::Status LState::CallByParam(const P& p, std::initializer_list<LValue> args) {
  Push(p.Fn);
  for (const LValue& a : args) Push(a);
  int n = static_cast<int>(args.size());
  if (p.Protect) return PCall(n, p.NRet, p.Handler);
  Call(n, p.NRet);
  return {};
}

namespace {
base::Status RuntimeErr(std::string text) {
  auto d = std::make_shared<ApiError>();
  d->Type = ApiErrorType::kRuntime;
  d->ObjectText = text;
  return base::Err(base::Error(std::move(text)).WithDetail(std::move(d)));
}
}  // namespace

base::Status LState::GetInfo(std::string_view what, DebugInfo* info, const LValue& fnv) {
  LFunction* fn = nullptr;
  const CallFrame* frame = nullptr;
  if (!what.empty() && what[0] == '>') {
    if (!fnv.IsFunction()) return RuntimeErr("can not get debug info(an object in not a function)");
    fn = fnv.AsFunction();
    what.remove_prefix(1);
  } else if (info->frame >= 0 && info->frame < static_cast<int>(frames_.size())) {
    frame = &frames_[static_cast<size_t>(info->frame)];
    fn = frame->Fn;
  }
  if (fn == nullptr) return RuntimeErr("can not get debug info(an object in not a function)");
  for (char c : what) {
    switch (c) {
      case 'S':
        if (fn->IsG) {
          info->What = 'G';  // a char: GCC 12 misreports a one-letter literal here
          info->Source = "[G]";
          info->LineDefined = info->LastLineDefined = -1;
        } else {
          info->What = frame != nullptr && frame->TailCall > 0 ? "tail"
                       : frame != nullptr && info->frame == 0  ? "main"
                                                               : "Lua";
          info->Source = fn->Proto->SourceName;
          info->LineDefined = fn->Proto->LineDefined;
          info->LastLineDefined = fn->Proto->LastLineDefined;
        }
        break;
      case 'l': {
        info->CurrentLine = -1;
        if (frame != nullptr && !fn->IsG) {
          int pc = frame->Pc - 1;
          const auto& lines = fn->Proto->DbgSourcePositions;
          if (pc >= 0 && pc < static_cast<int>(lines.size()))
            info->CurrentLine = lines[static_cast<size_t>(pc)];
        }
        break;
      }
      case 'n':
        if (frame != nullptr) {
          bool fixed = false;
          info->Name = FrameFuncName(info->frame, &fixed);
        }
        break;
      case 'u':
        info->NUpvalues = static_cast<int>(fn->Upvalues.size());
        break;
      case 'f':
        Push(LValue::Function(fn));
        break;
      default:
        return RuntimeErr(std::string("invalid what: ") + c);
    }
  }
  return {};
}

void LState::SetMx(int mib) {
  if (Parent != nullptr) RaiseError("sub threads are not allowed to set a memory limit");
  SetMemoryLimit(mib <= 0 ? 0 : static_cast<size_t>(mib) << 20);
}

}  // namespace zuvi::luavm
