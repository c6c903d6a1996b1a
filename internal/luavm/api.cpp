// The host API: argument checks, loading, calls.
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "internal/luavm/compile.h"
#include "internal/luavm/global.h"
#include "internal/luavm/number.h"

namespace zuvi::luavm {

namespace {

RtRef BuildRt(Global* g, const std::shared_ptr<const FunctionProto>& proto) {
  RtRef rt(new ProtoRt);
  rt->proto = proto;
  rt->k.reserve(proto->Constants.size());
  for (const Constant& c : proto->Constants) {
    switch (c.kind()) {
      case Constant::Kind::kNumber:
        rt->k.push_back(LValue::Number(c.AsNumber()));
        break;
      case Constant::Kind::kString:
        rt->k.push_back(LValue::String(g->Intern(c.AsString())));
        break;
      case Constant::Kind::kBool:
        rt->k.push_back(LValue::Bool(c.AsBool()));
        break;
      default:
        rt->k.push_back(kNil);
    }
  }
  for (const auto& child : proto->FunctionPrototypes) rt->children.push_back(BuildRt(g, child));
  return rt;
}

base::Error ApiErr(ApiErrorType type, std::string text, const base::Error* cause = nullptr) {
  auto detail = std::make_shared<ApiError>();
  detail->Type = type;
  detail->ObjectText = text;
  base::Error err = cause ? base::Wrap(*cause, "") : base::Error(text);
  if (cause) err = base::Error(text);
  return std::move(err).WithDetail(std::move(detail));
}

}  // namespace

LFunction* LState::NewLuaFunction(std::shared_ptr<const FunctionProto> proto) {
  auto* f = G->Track(new LFunction, LValueType::kFunction, sizeof(LFunction));
  f->Env = env_;
  f->Rt = BuildRt(G, proto);
  f->Proto = f->Rt->proto.get();
  f->code = f->Proto->Code.data();
  f->k = f->Rt->k.data();
  f->num_registers = f->Proto->NumUsedRegisters;
  f->fixed_params = FixedParamsOf(*f->Proto);
  return f;
}

base::Result<LFunction*> LState::Load(std::string_view source, std::string_view chunk_name) {
  auto proto = CompileSource(source, chunk_name);
  if (!proto) return base::Err(ApiErr(ApiErrorType::kCompile, proto.error().message()));
  return NewLuaFunction(std::move(*proto));
}

base::Result<LFunction*> LState::LoadFile(const std::string& path) {
  auto file_error = [this](int err) {
    std::string text = std::strerror(err);
    auto detail = std::make_shared<ApiError>();
    detail->Type = ApiErrorType::kFile;
    detail->Object = NewString(text);
    detail->ObjectText = text;
    return base::Err(base::Error(std::move(text)).WithDetail(std::move(detail)));
  };
  FILE* in = stdin;
  if (!path.empty()) {
    in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return file_error(errno);
  }
  // Standard input stays open; an opened file is closed however loading ends.
  std::unique_ptr<FILE, int (*)(FILE*)> owned(path.empty() ? nullptr : in, std::fclose);
  std::string src;
  char buf[4096];
  for (;;) {
    size_t got = std::fread(buf, 1, sizeof buf, in);
    src.append(buf, got);
    if (got < sizeof buf) break;
  }
  if (std::ferror(in)) {
    int err = errno;
    std::clearerr(in);
    return file_error(err != 0 ? err : EIO);
  }
  if (path.empty()) std::clearerr(in);  // the end of input is not kept for the next reader
  // A first line starting with '#' (a shebang) is skipped; its line break stays so the next
  // line still counts as line 2. A lone '#' line without a break leaves its last byte.
  if (!src.empty() && src[0] == '#') {
    size_t nl = src.find('\n');
    src = nl == std::string::npos ? src.substr(src.size() - 1) : src.substr(nl);
  }
  return Load(src, path);
}

base::Status LState::DoString(std::string_view source, std::string_view chunk_name) {
  ZUVI_ASSIGN_OR_RETURN(LFunction * fn, Load(source, chunk_name));
  Push(LValue::Function(fn));
  return PCall(0, kMultipleResults, nullptr);
}

base::Status LState::DoFile(const std::string& path) {
  ZUVI_ASSIGN_OR_RETURN(LFunction * fn, LoadFile(path));
  Push(LValue::Function(fn));
  return PCall(0, kMultipleResults, nullptr);
}

void LState::Call(int nargs, int nret) { CallR(nargs, nret, -1); }

LValue LState::ToStringMeta(const LValue& v) {
  LValue m = MetaOp1(v, G->events[kEvToString]);
  if (m.IsFunction()) return CallMeta(m, {v}, 1);
  return NewString(ValueText(v));
}

// ---- Argument checks -------------------------------------------------------------------------

void LState::ArgError(int n, std::string_view message) {
  std::string fname = "?";
  if (cf_ != nullptr) {
    bool fixed = false;
    fname = FrameFuncName(static_cast<int>(frames_.size()) - 1, &fixed);
  }
  RaiseError(fmt::format("bad argument #{} to {} ({})", n, fname, message));
}

void LState::TypeError(int n, LValueType expected) {
  LValue v = Get(n);
  ArgError(n, fmt::format("{} expected, got {}", TypeName(expected), TypeName(v.Type())));
}

LValue LState::CheckAny(int n) {
  if (n > GetTop()) ArgError(n, "value expected");
  return Get(n);
}

double LState::CheckNumber(int n) {
  double d = 0;
  if (!luavm::ToNumber(Get(n), &d)) TypeError(n, LValueType::kNumber);
  return d;
}

namespace {
// Argument n as a number, without string conversion.
double NumberOnly(LState* L, int n) {
  LValue v = L->Get(n);
  if (!v.IsNumber()) L->TypeError(n, LValueType::kNumber);
  return v.AsNumber();
}
}  // namespace

int64_t LState::CheckInt64(int n) { return SaturatingToInt64(NumberOnly(this, n)); }
int LState::CheckInt(int n) { return SaturatingToInt(NumberOnly(this, n)); }

LString* LState::CheckString(int n) {
  LValue v = Get(n);
  if (v.IsString()) return v.AsString();
  if (v.IsNumber()) {
    LValue s = NewString(LVAsString(v));
    Replace(n, s);
    return s.AsString();
  }
  TypeError(n, LValueType::kString);
}

LTable* LState::CheckTable(int n) {
  LValue v = Get(n);
  if (!v.IsTable()) TypeError(n, LValueType::kTable);
  return v.AsTable();
}

LFunction* LState::CheckFunction(int n) {
  LValue v = Get(n);
  if (!v.IsFunction()) TypeError(n, LValueType::kFunction);
  return v.AsFunction();
}

int64_t LState::OptInt64(int n, int64_t d) {
  if (Get(n).IsNil()) return d;
  return CheckInt64(n);
}

int LState::OptInt(int n, int d) {
  if (Get(n).IsNil()) return d;
  return CheckInt(n);
}

LString* LState::OptString(int n, LString* d) {
  LValue v = Get(n);
  if (v.IsNil()) return d;
  if (!v.IsString()) TypeError(n, LValueType::kString);
  return v.AsString();
}

int64_t OptIntConverting(LState* L, int n, int64_t d) {
  if (L->Get(n).IsNil()) return d;
  return SaturatingToInt64(L->CheckNumber(n));
}

LString* OptStringConverting(LState* L, int n, LString* d) {
  if (L->Get(n).IsNil()) return d;
  return L->CheckString(n);
}

// ---- Contexts ------------------------------------------------------------------------------

void LState::SetContext(base::Context ctx) {
  if (!ctx_) ++G->step_hooks;
  ctx_ = std::move(ctx);
}
void LState::RemoveContext() {
  if (ctx_) --G->step_hooks;
  ctx_.reset();
}

// ---- Debug information ---------------------------------------------------------------------

std::optional<DebugInfo> LState::GetStack(int level) const {
  int fi = FrameAtLevel(level);
  if (fi < 0) return std::nullopt;
  const CallFrame& f = frames_[static_cast<size_t>(fi)];
  DebugInfo info;
  info.frame = fi;
  bool fixed = false;
  info.Name = FrameFuncName(fi, &fixed);
  info.NUpvalues = static_cast<int>(f.Fn->Upvalues.size());
  if (f.Fn->IsG) {
    info.What = 'G';  // a char: GCC 12 misreports a one-letter literal here
    info.Source = "[G]";
  } else {
    const FunctionProto& p = *f.Fn->Proto;
    info.What = fi == 0 ? "main" : "Lua";
    info.Source = p.SourceName;
    info.LineDefined = p.LineDefined;
    info.LastLineDefined = p.LastLineDefined;
    int pc = f.Pc - 1;
    if (pc >= 0 && pc < static_cast<int>(p.DbgSourcePositions.size()))
      info.CurrentLine = p.DbgSourcePositions[static_cast<size_t>(pc)];
  }
  return info;
}

}  // namespace zuvi::luavm
