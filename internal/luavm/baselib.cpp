// The base library: Lua 5.1's global functions.
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <limits>

#include "internal/luavm/global.h"
#include "internal/luavm/number.h"

namespace zuvi::luavm {

namespace {

// require's loading marker: one userdata per Global, kept in the registry under this key (a
// value shared between states could not be owned by either collector).
constexpr std::string_view kLoadingKey = "_LOADING_SENTINEL";

int BaseAssert(LState* L) {
  if (!L->Get(1).IsFalse()) return L->GetTop();
  LString* msg = L->OptString(2, nullptr);
  L->RaiseError(msg ? msg->view() : std::string_view("assertion failed!"));
}

int BaseError(LState* L) {
  LValue v = L->CheckAny(1);
  int level = static_cast<int>(std::clamp<int64_t>(OptIntConverting(L, 2, 1), INT_MIN, INT_MAX));
  L->Error(v, level);
}

int BaseCollectGarbage(LState* L) {
  L->CollectGarbage();
  return 0;
}

int BaseIpairsAux(LState* L) {
  LTable* t = L->CheckTable(1);
  int64_t i = L->CheckInt64(2);
  const auto& arr = t->array();
  if (i < 0 || i >= static_cast<int64_t>(arr.size())) return 0;
  LValue v = arr[static_cast<size_t>(i)];
  if (v.IsNil()) return 0;
  L->Push(LValue::Number(static_cast<double>(i + 1)));
  L->Push(v);
  return 2;
}

int BasePairsAux(LState* L) {
  LTable* t = L->CheckTable(1);
  LValue k, v;
  if (!L->TableNext(t, L->Get(2), &k, &v)) return 0;
  L->Push(k);
  L->Push(v);
  return 2;
}

int BaseIpairs(LState* L) {
  LTable* t = L->CheckTable(1);
  L->Push(L->Get(UpvalueIndex(1)));
  L->Push(LValue::Table(t));
  L->Push(LValue::Number(0));
  return 3;
}

int BasePairs(LState* L) {
  LTable* t = L->CheckTable(1);
  L->Push(L->Get(UpvalueIndex(1)));
  L->Push(LValue::Table(t));
  L->Push(kNil);
  return 3;
}

int BaseNext(LState* L) {
  LTable* t = L->CheckTable(1);
  LValue k, v;
  if (!L->TableNext(t, L->Get(2), &k, &v)) {
    L->Push(kNil);
    return 1;
  }
  L->Push(k);
  L->Push(v);
  return 2;
}

// Pushes false and the error value of a failed protected call; returns 2.
int PushFailure(LState* L, const base::Error& err) {
  L->Push(kFalse);
  if (const ApiError* e = err.As<ApiError>()) {
    L->Push(e->Object.IsNil() && !e->ObjectText.empty() && e->Type != ApiErrorType::kRuntime &&
                    e->Type != ApiErrorType::kHandler
                ? L->NewString(e->ObjectText)
                : e->Object);
  } else {
    L->Push(L->NewString(err.message()));
  }
  return 2;
}

int BasePcall(LState* L) {
  LValue f = L->CheckAny(1);
  if (!f.IsFunction() && !L->GetMetaField(f, "__call").IsFunction()) {
    L->Push(kFalse);
    L->Push(L->NewString(fmt::format("attempt to call a {} value", TypeName(f.Type()))));
    return 2;
  }
  auto st = L->PCall(L->GetTop() - 1, kMultipleResults, nullptr);
  if (!st) return PushFailure(L, st.error());
  L->Insert(kTrue, 1);
  return L->GetTop();
}

int BaseXpcall(LState* L) {
  LFunction* f = L->CheckFunction(1);
  LFunction* h = L->CheckFunction(2);
  L->SetTop(2);  // keep the handler reachable
  L->Push(LValue::Function(f));
  auto st = L->PCall(0, kMultipleResults, h);
  if (!st) return PushFailure(L, st.error());
  L->Insert(kTrue, 3);
  return L->GetTop() - 2;
}

int BaseSelect(LState* L) {
  LValue a = L->Get(1);
  int c = L->GetTop();
  if (a.IsNumber()) {
    int64_t n = SaturatingToInt64(a.AsNumber());
    if (n < 0) n += c;
    if (n > c) n = c;
    if (n <= 0) L->ArgError(1, "index out of range");
    return c - static_cast<int>(n);
  }
  if (a.IsString()) {
    if (a.AsString()->view() == "#") {
      L->Push(LValue::Number(c - 1));
      return 1;
    }
    L->ArgError(1, fmt::format("invalid string '{}'", a.AsString()->view()));
  }
  L->TypeError(1, LValueType::kNumber);
}

// tonumber's integer syntax: sign, digits of the base; base 0 picks the base from a prefix and
// allows single underscores.
std::optional<double> ParseIntBase(std::string_view s, int base) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  bool underscores = false;
  if (base == 0) {
    underscores = true;
    auto pref = [&](char c) { return s.size() >= 2 && s[0] == '0' && (s[1] | 32) == c; };
    if (pref('x')) {
      base = 16;
      s.remove_prefix(2);
    } else if (pref('b')) {
      base = 2;
      s.remove_prefix(2);
    } else if (pref('o')) {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0') {
      base = 8;
      s.remove_prefix(1);
    } else {
      base = 10;
    }
  }
  if (base < 2 || base > 36 || s.empty()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  bool prev_digit = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_' && underscores && prev_digit && i + 1 < s.size()) {
      prev_digit = false;
      continue;
    }
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'z' ? c - 'a' + 10
            : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return std::nullopt;
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    prev_digit = true;
  }
  if (!prev_digit) return std::nullopt;
  double r = static_cast<double>(v);
  return neg ? -r : r;
}

int BaseToNumber(LState* L) {
  bool no_base = L->Get(2).IsNil();
  int base = L->OptInt(2, 10);
  LValue v = L->CheckAny(1);
  if (v.IsNumber()) {
    L->Push(v);
    return 1;
  }
  if (!v.IsString()) {
    L->Push(kNil);
    return 1;
  }
  std::string_view s = v.AsString()->view();
  // Every byte may be looked at (and copied for a decimal).
  L->ChargeBytes(static_cast<int64_t>(s.size()));
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  std::optional<double> r;
  if (s.find('.') != std::string_view::npos) {
    // Decimal with optional exponent, or hexadecimal with a binary exponent.
    std::string text(s);
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(text.c_str(), &end);
    bool ok = !text.empty() && end == text.c_str() + text.size() && errno != ERANGE &&
              text.find_first_of("nNiI") == std::string::npos;
    if (ok) r = d;
  } else {
    if (no_base && s.size() >= 2 && s[0] == '0' && (s[1] | 32) == 'x') {
      base = 16;
      s.remove_prefix(2);
    }
    r = ParseIntBase(s, base);
  }
  L->Push(r ? LValue::Number(*r) : kNil);
  return 1;
}

int BaseToString(LState* L) {
  LValue v = L->CheckAny(1);
  L->Push(L->ToStringMeta(v));
  return 1;
}

int BaseType(LState* L) {
  LValue v = L->CheckAny(1);
  L->Push(L->NewString(TypeName(v.Type())));
  return 1;
}

int BaseUnpack(LState* L) {
  LTable* t = L->CheckTable(1);
  const auto& arr = t->array();
  int64_t d = L->TableLen(t);
  int64_t i = OptIntConverting(L, 2, 1);
  int64_t j = OptIntConverting(L, 3, d);
  if (i > j) return 0;
  int64_t n = j - i + 1;
  if (n >= std::numeric_limits<int>::max()) L->RaiseError("too many results to unpack");
  for (int64_t p = i; p <= j; ++p) {
    const auto& a = t->array();
    L->Push(p >= 1 && p <= static_cast<int64_t>(a.size()) ? a[static_cast<size_t>(p - 1)] : kNil);
  }
  (void)arr;
  return static_cast<int>(n);
}

int BasePrint(LState* L) {
  int n = L->GetTop();
  std::string out;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) out += '\t';
    LValue v = L->Get(i);
    LValue m = L->GetMetaField(v, "__tostring");
    if (m.IsFunction()) {
      L->Push(m);
      L->Push(v);
      L->Call(1, 1);
      out += LVAsString(L->Get(-1));
      L->Pop(1);
    } else if (v.IsString()) {
      out += v.AsString()->view();
    } else {
      out += ValueText(v);
    }
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int BaseRawEqual(LState* L) {
  LValue a = L->CheckAny(1);
  LValue b = L->CheckAny(2);
  L->Push(LValue::Bool(a == b));
  return 1;
}

int BaseRawGet(LState* L) {
  LTable* t = L->CheckTable(1);
  LValue k = L->CheckAny(2);
  L->Push(t->RawGet(k));
  return 1;
}

int BaseRawSet(LState* L) {
  LTable* t = L->CheckTable(1);
  LValue k = L->CheckAny(2);
  LValue v = L->CheckAny(3);
  L->RawSet(t, k, v);
  return 0;
}

int BaseGetMetatable(LState* L) {
  LValue v = L->CheckAny(1);
  L->Push(L->GetMetatable(v));
  return 1;
}

int BaseSetMetatable(LState* L) {
  LValue v = L->Get(1);
  LValue mt = L->Get(2);
  if (!mt.IsNil() && !mt.IsTable()) L->TypeError(2, LValueType::kTable);
  if (v.IsNil()) L->RaiseError("cannot set metatable to a nil object.");
  LValue cur = L->GetMetatable(v, true);
  if (cur.IsTable() && !cur.AsTable()->RawGetString(L->NewString("__metatable").AsString()).IsNil())
    L->RaiseError("cannot change a protected metatable");
  L->SetMetatable(v, mt);
  L->SetTop(1);
  return 1;
}

// The function a getfenv/setfenv level names, or null.
LFunction* FunctionAtLevel(LState* L, int level) {
  int fi = L->FrameAtLevel(level);
  if (fi < 0) return nullptr;
  return L->frames_[static_cast<size_t>(fi)].Fn;
}

int BaseGetFenv(LState* L) {
  LValue f = L->GetTop() == 0 ? LValue::Number(1) : L->Get(1);
  if (f.IsFunction()) {
    L->Push(f.AsFunction()->IsG ? LValue::Table(L->Globals()) : LValue::Table(f.AsFunction()->Env));
    return 1;
  }
  if (f.IsNumber()) {
    int n = SaturatingToInt(f.AsNumber());
    if (n <= 0) {
      L->Push(LValue::Table(L->Env()));
      return 1;
    }
    LFunction* fn = FunctionAtLevel(L, n);
    L->Push(fn == nullptr || fn->IsG ? LValue::Table(L->Globals()) : LValue::Table(fn->Env));
    return 1;
  }
  L->Push(LValue::Table(L->Globals()));
  return 1;
}

int BaseSetFenv(LState* L) {
  LValue f = L->Get(1);
  LTable* t = L->CheckTable(2);
  if (f.IsFunction() && !f.AsFunction()->IsG) {
    f.AsFunction()->Env = t;
    L->Push(f);
    return 1;
  }
  if (f.IsNumber()) {
    int n = SaturatingToInt(f.AsNumber());
    if (n <= 0) {
      L->env_ = t;
      return 0;
    }
    LFunction* fn = FunctionAtLevel(L, n);
    if (fn != nullptr && !fn->IsG) {
      fn->Env = t;
      L->Push(LValue::Function(fn));
      return 1;
    }
  }
  L->RaiseError("cannot change the environment of given object");
}

int LoadResult(LState* L, base::Result<LFunction*> r) {
  if (!r) {
    L->Push(kNil);
    L->Push(L->NewString(r.error().message()));
    return 2;
  }
  L->Push(LValue::Function(*r));
  return 1;
}

int BaseLoadString(LState* L) {
  LString* s = L->CheckString(1);
  LString* name = OptStringConverting(L, 2, nullptr);
  std::string src(s->view());
  return LoadResult(L, L->Load(src, name ? name->view() : std::string_view("<string>")));
}

int BaseLoad(LState* L) {
  LFunction* f = L->CheckFunction(1);
  LString* name = OptStringConverting(L, 2, nullptr);
  std::string chunk_name(name ? name->view() : std::string_view("?"));
  int top = L->GetTop();
  std::string src;
  for (;;) {
    L->SetTop(top);
    L->Push(LValue::Function(f));
    L->Call(0, 1);
    LValue piece = L->Get(-1);
    L->Pop(1);
    if (piece.IsNil()) break;
    if (!LVCanConvToString(piece)) {
      L->Push(kNil);
      L->Push(L->NewString("reader function must return a string"));
      return 2;
    }
    std::string text = LVAsString(piece);
    if (text.empty()) break;
    src += text;
  }
  return LoadResult(L, L->Load(src, chunk_name));
}

int BaseLoadFile(LState* L) {
  if (L->GetTop() == 0) {
    std::string src((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return LoadResult(L, L->Load(src, "<stdin>"));
  }
  LString* name = L->CheckString(1);
  if (name->view().empty()) {
    L->Push(kNil);
    L->Push(L->NewString("can not open file: "));
    return 2;
  }
  auto fn = L->LoadFile(std::string(name->view()));
  const ApiError* detail = fn ? nullptr : fn.error().As<ApiError>();
  if (detail != nullptr && detail->Type == ApiErrorType::kFile) {
    L->Push(kNil);
    L->Push(L->NewString(fmt::format("can not open file: {}", name->view())));
    return 2;
  }
  return LoadResult(L, std::move(fn));
}

int BaseDoFile(LState* L) {
  std::string name = LVAsString(L->Get(1));
  auto fn = L->LoadFile(name);
  if (!fn) {
    L->Push(L->NewString(fn.error().message()));
    L->Error(L->Get(-1), 0);
  }
  int top = L->GetTop();
  L->Push(LValue::Function(*fn));
  L->Call(0, kMultipleResults);
  return L->GetTop() - top;
}

int BasePrintRegs(LState* L) {
  std::string out(25, '-');
  out += fmt::format("\nthread: {}\ntop: {}\n", static_cast<const void*>(L), L->top_);
  if (L->cf_ != nullptr) {
    out += fmt::format("function base: {}\nreturn base: {}\n", L->cf_->Base, L->cf_->ReturnBase);
  } else {
    out += "(vm not started)\n";
  }
  out += fmt::format("local base: {}\n", L->LocalBaseOfCurrent());
  for (int i = 0; i < L->top_; ++i)
    out += fmt::format("{} {}\n", i, ValueText(L->reg_[static_cast<size_t>(i)]));
  out += std::string(25, '-') + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  return 0;
}

LTable* LoadedTable(LState* L) {
  LValue loaded = L->Registry()->RawGetString(L->NewString("_LOADED").AsString());
  if (loaded.IsTable()) return loaded.AsTable();
  LTable* t = L->NewTable(0, 32);
  L->Registry()->RawSetString(L->NewString("_LOADED").AsString(), LValue::Table(t));
  return t;
}

LValue Sentinel(LState* L) {
  LString* key = L->NewString(kLoadingKey).AsString();
  LValue s = L->Registry()->RawGetH(LValue::String(key));
  if (s.Type() == LValueType::kUserData) return s;
  LValue u = LValue::UserData(L->NewUserData());
  L->Registry()->RawSetString(key, u);
  return u;
}

// The table at a dotted name below root, created as needed; nil when a non-table is in the way.
LValue FindTable(LState* L, LTable* root, std::string_view name) {
  LValue cur = LValue::Table(root);
  while (!name.empty()) {
    size_t dot = name.find('.');
    std::string_view part = name.substr(0, dot);
    LValue next = L->GetField(cur, part);
    if (next.IsNil()) {
      next = LValue::Table(L->NewTable(0, 32));
      L->SetField(cur, part, next);
    } else if (!next.IsTable()) {
      return kNil;
    }
    cur = next;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return cur;
}

int BaseModule(LState* L) {
  LString* name = L->CheckString(1);
  LTable* loaded = LoadedTable(L);
  LValue mod = L->GetField(LValue::Table(loaded), name->view());
  if (!mod.IsTable()) {
    mod = FindTable(L, L->Globals(), name->view());
    if (mod.IsNil()) L->RaiseError(fmt::format("name conflict for module: {}", name->view()));
    L->SetField(LValue::Table(loaded), name->view(), mod);
  }
  if (L->GetField(mod, "_NAME").IsNil()) {
    L->SetField(mod, "_M", mod);
    L->SetField(mod, "_NAME", LValue::String(name));
    std::string_view n = name->view();
    size_t dot = n.rfind('.');
    L->SetField(mod, "_PACKAGE",
                L->NewString(dot == std::string_view::npos ? "" : n.substr(0, dot + 1)));
  }
  if (L->frames_.size() < 2) L->RaiseError("no calling stack.");
  CallFrame& caller = L->frames_[L->frames_.size() - 2];
  if (caller.Fn->IsG) L->RaiseError("module() can not be called from GFunctions.");
  caller.Fn->Env = mod.AsTable();
  int top = L->GetTop();
  for (int i = 2; i <= top; ++i) {
    L->Push(L->Get(i));
    L->Push(mod);
    L->Call(1, 0);
  }
  L->Push(mod);
  return 1;
}

int BaseRequire(LState* L) {
  LString* name = L->CheckString(1);
  LTable* loaded = LoadedTable(L);
  LValue sentinel = Sentinel(L);
  LValue entry = L->GetField(LValue::Table(loaded), name->view());
  if (!entry.IsFalse()) {
    if (entry == sentinel)
      L->RaiseError(fmt::format("loop or previous error loading module: {}", name->view()));
    L->Push(entry);
    return 1;
  }
  LValue loaders = L->Registry()->RawGetString(L->NewString("_LOADERS").AsString());
  if (!loaders.IsTable()) L->RaiseError("package.loaders must be a table");
  std::string messages;
  LValue found;
  for (int64_t j = 1;; ++j) {
    LValue loader = loaders.AsTable()->RawGetInt(j);
    if (loader.IsNil()) {
      L->RaiseError(fmt::format("module {} not found:\n\t{}, ", name->view(), messages));
    }
    L->Push(loader);
    L->Push(LValue::String(name));
    L->Call(1, 1);
    LValue r = L->Get(-1);
    L->Pop(1);
    if (r.IsFunction()) {
      found = r;
      break;
    }
    if (r.IsString()) {
      if (!messages.empty()) messages += "\n\t";
      messages += r.AsString()->view();
    }
  }
  L->SetField(LValue::Table(loaded), name->view(), sentinel);
  L->Push(found);
  L->Push(LValue::String(name));
  L->Call(1, 1);
  LValue r = L->Get(-1);
  L->Pop(1);
  entry = L->GetField(LValue::Table(loaded), name->view());
  if (!r.IsNil() && entry == sentinel) {
    L->SetField(LValue::Table(loaded), name->view(), r);
    L->Push(r);
  } else if (entry == sentinel) {
    L->SetField(LValue::Table(loaded), name->view(), kTrue);
    L->Push(kTrue);
  } else {
    L->Push(entry);
  }
  return 1;
}

int BaseNewProxy(LState* L) {
  LUserData* u = L->NewUserData();
  LValue ud = LValue::UserData(u);
  L->Push(ud);  // reachable while the metatable is made
  LValue a = L->Get(1);
  if (a.Type() == LValueType::kBool && a.AsBoolRaw()) {
    u->Metatable = LValue::Table(L->NewTable(0, 0));
  } else if (a.Type() == LValueType::kUserData) {
    LValue mt = L->GetMetatable(a);
    if (!mt.IsNil() && !mt.IsTable()) L->TypeError(1, LValueType::kTable);
    u->Metatable = mt;
  }
  return 1;
}

struct BaseEntry {
  const char* name;
  LGFunction fn;
};

constexpr BaseEntry kBaseFuncs[] = {
    {"assert", BaseAssert},
    {"collectgarbage", BaseCollectGarbage},
    {"dofile", BaseDoFile},
    {"error", BaseError},
    {"getfenv", BaseGetFenv},
    {"getmetatable", BaseGetMetatable},
    {"load", BaseLoad},
    {"loadfile", BaseLoadFile},
    {"loadstring", BaseLoadString},
    {"next", BaseNext},
    {"pcall", BasePcall},
    {"print", BasePrint},
    {"rawequal", BaseRawEqual},
    {"rawget", BaseRawGet},
    {"rawset", BaseRawSet},
    {"select", BaseSelect},
    {"_printregs", BasePrintRegs},
    {"setfenv", BaseSetFenv},
    {"setmetatable", BaseSetMetatable},
    {"tonumber", BaseToNumber},
    {"tostring", BaseToString},
    {"type", BaseType},
    {"unpack", BaseUnpack},
    {"xpcall", BaseXpcall},
    {"module", BaseModule},
    {"require", BaseRequire},
    {"newproxy", BaseNewProxy},
};

}  // namespace

int OpenBase(LState* L) {
  LTable* g = L->Globals();
  LValue gv = LValue::Table(g);
  L->SetGlobal("_G", gv);
  L->SetGlobal("_VERSION", L->NewString("Lua 5.1"));
  L->SetGlobal("_ZUVI_LUA", L->NewString("zuvi-lua 0.1"));
  for (const BaseEntry& e : kBaseFuncs) {
    g->RawSetString(L->NewString(e.name).AsString(), LValue::Function(L->NewFunction(e.fn)));
  }
  LTable* loaded = LoadedTable(L);
  loaded->RawSetString(L->NewString("_G").AsString(), gv);
  LFunction* ipairs_aux = L->NewFunction(BaseIpairsAux);
  g->RawSetString(L->NewString("ipairs").AsString(),
                  LValue::Function(L->NewFunction(BaseIpairs, {LValue::Function(ipairs_aux)})));
  LFunction* pairs_aux = L->NewFunction(BasePairsAux);
  g->RawSetString(L->NewString("pairs").AsString(),
                  LValue::Function(L->NewFunction(BasePairs, {LValue::Function(pairs_aux)})));
  L->Push(gv);
  return 1;
}

}  // namespace zuvi::luavm
