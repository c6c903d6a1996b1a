// Raising errors, positions, tracebacks and protected calls.
#include <fmt/format.h>

#include <exception>

#include "internal/luavm/global.h"
#include "platform/stack_trace.h"

namespace zuvi::luavm {

namespace {

// The host program's own call stack on this thread, one frame a line, cut to 4,096 bytes. Taken
// where a protected call catches a host fault, so it shows the host's path into the call.
std::string HostStackTrace() { return platform::CallStackText(4096); }

// A host-level fault (not a raised Lua error) as the error a protected call returns.
ApiError HostFault(std::string text) {
  ApiError e;
  e.Type = ApiErrorType::kPanic;
  e.ObjectText = std::move(text);
  return e;
}

}  // namespace

int LState::FrameAtLevel(int level) const {
  int i = static_cast<int>(frames_.size()) - 1;
  if (cf_ == nullptr) return -1;
  while (i >= 0 && level > 0) {
    level -= 1 + frames_[static_cast<size_t>(i)].TailCall;
    if (level < 0) return -1;
    --i;
  }
  return i;
}

std::string LState::WhereFrame(int fi, bool skip_host) const {
  while (fi >= 0) {
    const CallFrame& f = frames_[static_cast<size_t>(fi)];
    if (!f.Fn->IsG) {
      const FunctionProto& p = *f.Fn->Proto;
      int pc = f.Pc - 1;
      int line = pc >= 0 && pc < static_cast<int>(p.DbgSourcePositions.size())
                     ? p.DbgSourcePositions[static_cast<size_t>(pc)]
                     : p.LineDefined;
      return fmt::format("{}:{}:", p.SourceName, line);
    }
    if (!skip_host) return "[G]:";
    --fi;
  }
  return "";
}

std::string LState::Where(int level) const {
  int fi = FrameAtLevel(level);
  if (fi < 0) return "";
  return WhereFrame(fi, false);
}

std::string LState::FrameFuncName(int fi, bool* fixed) const {
  *fixed = false;
  const CallFrame& f = frames_[static_cast<size_t>(fi)];
  auto lua_form = [&] {
    return fmt::format("<{}:{}>", f.Fn->Proto->SourceName, f.Fn->Proto->LineDefined);
  };
  if (fi == 0) {
    *fixed = true;
    return Parent != nullptr ? "corountine" : "main chunk";
  }
  const CallFrame& parent = frames_[static_cast<size_t>(fi - 1)];
  if (!parent.Fn->IsG) {
    for (const DbgCall& c : parent.Fn->Proto->DbgCalls) {
      if (c.Pc == parent.Pc - 1) {
        if (!f.Fn->IsG && (c.Name == "?" || f.TailCall > 0)) return lua_form();
        return c.Name;
      }
    }
  }
  return f.Fn->IsG ? "(anonymous)" : lua_form();
}

std::string LState::StackTrace(int level) const {
  std::vector<std::string> lines;
  if (cf_ != nullptr) {
    for (int fi = static_cast<int>(frames_.size()) - 1; fi >= 0; --fi) {
      const CallFrame& f = frames_[static_cast<size_t>(fi)];
      bool fixed = false;
      std::string name = FrameFuncName(fi, &fixed);
      if (!fixed) {
        name = (name[0] == '(' || name[0] == '<') ? fmt::format("function {}", name)
                                                  : fmt::format("function '{}'", name);
      }
      lines.push_back(fmt::format("\t{} in {}", WhereFrame(fi, false), name));
      for (int t = 0; t < f.TailCall; ++t) lines.push_back("\t(tailcall): ?");
    }
  }
  lines.push_back("\t[G]: ?");
  size_t drop = static_cast<size_t>(std::clamp(level, 0, static_cast<int>(lines.size())));
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drop));
  if (lines.size() > 20) {
    std::vector<std::string> kept(lines.begin(), lines.begin() + 7);
    kept.push_back("\t...");
    kept.insert(kept.end(), lines.end() - 7, lines.end());
    lines.swap(kept);
  }
  std::string out = "stack traceback:";
  for (const std::string& l : lines) {
    out += '\n';
    out += l;
  }
  return out;
}

namespace {
LuaAbort MakeAbort(const LState* L) {
  LuaAbort abort;
  abort.err.Type = ApiErrorType::kRuntime;
  abort.err.Object = L->reg_[static_cast<size_t>(L->top_ - 1)];
  abort.err.ObjectText = ValueText(abort.err.Object);
  if (L->traceback_on_error_) abort.err.StackTrace = L->StackTrace(0);
  return abort;
}
}  // namespace

// Raising keeps no object with a destructor alive across the throw, in this frame or the one
// raising it, so that unwinding has no clean-up to stop for there.
void LState::Throw() { throw MakeAbort(this); }

namespace {
// Pushing the error value may take one slot beyond the stack's maximum.
void ForcePush(LState* L, const LValue& v) {
  if (L->top_ >= static_cast<int>(L->reg_.size())) {
    L->reg_.resize(L->reg_.size() + 1, kNil);
    L->RebaseOpenUpvalues();
  }
  L->reg_[static_cast<size_t>(L->top_++)] = v;
}
}  // namespace

void LState::RaiseErrorLevel(int level, std::string_view message) {
  {
    std::string msg;
    if (level > 0) {
      int fi = FrameAtLevel(level - 1);
      if (fi >= 0) msg = WhereFrame(fi, true);
      if (!msg.empty()) msg += ' ';  // no Lua code on the way: the message alone
    }
    msg += message;
    ForcePush(this, NewString(msg));
  }
  Throw();
}

void LState::RaiseError(std::string_view message) { RaiseErrorLevel(1, message); }

void LState::Error(const LValue& v, int level) {
  if (v.IsString()) RaiseErrorLevel(level, v.AsString()->view());
  ForcePush(this, v);
  Throw();
}

base::Status LState::PCall(int nargs, int nret, LFunction* handler) {
  size_t depth = frames_.size();
  int b = top_ - nargs - 1;
  bool saved_tb = traceback_on_error_;
  bool saved_hef = has_error_func_;
  CallFrame* saved_cf = cf_;
  traceback_on_error_ = false;
  has_error_func_ = handler != nullptr;
  std::optional<ApiError> failure;
  try {
    CallR(nargs, nret, -1);
  } catch (LuaAbort& abort) {
    failure = std::move(abort.err);
  } catch (const std::bad_alloc&) {
    failure = HostFault("not enough memory");
  } catch (const std::exception& e) {
    failure = HostFault(e.what());
  }
  if (failure && failure->Type == ApiErrorType::kPanic && options_.IncludeHostStackTrace) {
    failure->StackTrace = HostStackTrace() + "\n" + StackTrace(0);
  }
  traceback_on_error_ = saved_tb;
  has_error_func_ = saved_hef;
  if (failure) {
    if (failure->Type == ApiErrorType::kPanic) failure->Object = NewString(failure->ObjectText);
    if (handler != nullptr) {
      traceback_on_error_ = false;
      try {
        // The handler runs on top of the failed frames, which are still in place.
        LValue r = CallMeta(LValue::Function(handler), {failure->Object}, 1);
        failure.emplace();
        failure->Type = ApiErrorType::kHandler;
        failure->Object = r;
        failure->ObjectText = ValueText(r);
      } catch (LuaAbort& abort) {
        failure = std::move(abort.err);
        failure->StackTrace = StackTrace(0);
      } catch (const std::exception& e) {
        // A host fault in the handler replaces the error as well.
        bool oom = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        failure = HostFault(oom ? "not enough memory" : e.what());
        failure->Object = NewString(failure->ObjectText);
        if (options_.IncludeHostStackTrace) failure->StackTrace = HostStackTrace() + StackTrace(0);
      }
      traceback_on_error_ = saved_tb;
    } else if (failure->StackTrace.empty()) {
      failure->StackTrace = StackTrace(0);
    }
    // Only the frames this call unwinds lose their open upvalues.
    if (open_upvalues_ != nullptr) CloseUpvalues(b);
    frames_.resize(depth);
    cf_ = depth == 0 ? nullptr : &frames_.back();
    (void)saved_cf;
    top_ = b;
    base::Error err(failure->Error());
    auto detail = std::make_shared<ApiError>(std::move(*failure));
    return base::Err(std::move(err).WithDetail(std::move(detail)));
  }
  frames_.resize(depth);
  cf_ = depth == 0 ? nullptr : &frames_.back();
  return {};
}

}  // namespace zuvi::luavm
