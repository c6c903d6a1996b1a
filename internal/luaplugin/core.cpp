#include "internal/luaplugin/core.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "internal/luaplugin/convert.h"
#include "internal/luaplugin/declaration.h"
#include "internal/luavm/budget.h"

namespace zuvi::luaplugin {

using luavm::LState;
using luavm::LTable;
using luavm::LValue;

namespace {

// Registry keys that keep the plugin table and the bridge alive between calls.
constexpr std::string_view kTableKey = "luaplugin.table";
constexpr std::string_view kBridgeKey = "luaplugin.bridge";

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Closes the sandbox and passes err through, for the failure paths of Load.
base::Error Discard(Loaded& loaded, base::Error err) {
  loaded.sb->Close();
  return err;
}

// Marks the bridge with the running role call for as long as it lives.
class RoleCallScope {
 public:
  RoleCallScope(Bridge& bridge, const base::Context& ctx, plugin::ProcessContext* pc,
                plugin::ActionContext* ac)
      : bridge_(bridge) {
    ++bridge_.serial;
    bridge_.in_call = true;
    bridge_.ctx = &ctx;
    bridge_.pc = pc;
    bridge_.ac = ac;
  }
  ~RoleCallScope() {
    bridge_.in_call = false;
    bridge_.ctx = nullptr;
    bridge_.pc = nullptr;
    bridge_.ac = nullptr;
  }
  RoleCallScope(const RoleCallScope&) = delete;
  RoleCallScope& operator=(const RoleCallScope&) = delete;

 private:
  Bridge& bridge_;
};

}  // namespace

Loaded& Loaded::operator=(Loaded&& other) noexcept {
  sb.reset();
  bridge = std::move(other.bridge);
  sb = std::move(other.sb);
  tbl = other.tbl;
  bridge_ud = other.bridge_ud;
  pspec = std::move(other.pspec);
  other.tbl = nullptr;
  other.bridge_ud = luavm::kNil;
  return *this;
}

base::Error Categorize(const base::Error& err) {
  if (const luavm::BudgetError* b = luavm::AsBudgetError(err);
      b != nullptr && b->Cause.Is(luavm::kErrMemoryLimit)) {
    // Unlike a per-call budget, this one is about what the plugin keeps: say so.
    std::string message(kErrResourceExhausted.text());
    message += ": ";
    message += luavm::kErrMemoryLimit.text();
    return base::Error(kErrResourceExhausted, std::move(message));
  }
  if (luavm::AsBudgetError(err) != nullptr || err.Is(luavm::kErrSourceTooLarge) ||
      err.Is(luavm::kErrSourceTooDeep)) {
    return base::Error(kErrResourceExhausted);
  }
  if (err.Is(base::kCanceled) || err.Is(base::kDeadlineExceeded)) return err;
  if (err.Is(luavm::kErrBroken)) return base::Error(kErrUnavailable);
  return base::Error(kErrCallbackFailed);
}

base::Result<Loaded> Load(const base::Context& ctx, const Spec& spec) {
  Loaded loaded;
  loaded.sb = luavm::NewSandbox(luavm::Limits{.Memory = spec.memory_limit},
                                spec.clock != nullptr ? *spec.clock : base::RealClock());
  LState* L = loaded.sb->L();

  base::Result<luavm::LFunction*> main = loaded.sb->Compile(spec.source, "=" + spec.id);
  if (!main) return base::Err(Discard(loaded, Categorize(main.error())));
  base::Result<std::vector<LValue>> results = loaded.sb->Call(ctx, LValue::Function(*main), 1);
  if (!results) return base::Err(Discard(loaded, Categorize(results.error())));
  const LValue table = (*results)[0];
  if (!table.IsTable()) {
    return base::Err(Discard(loaded, CallbackFailed("script must return the plugin table")));
  }
  loaded.tbl = table.AsTable();
  SetField(L, L->Registry(), kTableKey, table);

  if (!MatchesDeclaration(L, loaded.tbl, spec)) {
    return base::Err(
        Discard(loaded, CallbackFailed("plugin table does not match its declaration")));
  }
  plugin::Spec& p = loaded.pspec;
  p.id = spec.id;
  p.version = spec.version;
  p.api_version = spec.api_version;
  p.capabilities = spec.capabilities;
  p.processor_stage = spec.processor_stage;
  if (Contains(spec.capabilities, "action")) {
    base::Result<std::vector<plugin::ActionSpec>> actions = ReadActions(L, loaded.tbl);
    if (!actions) return base::Err(Discard(loaded, std::move(actions).error()));
    p.actions = std::move(*actions);
  }

  loaded.bridge = std::make_unique<Bridge>();
  luavm::LUserData* ud = L->NewUserData();
  ud->Value = loaded.bridge.get();
  loaded.bridge_ud = LValue::UserData(ud);
  SetField(L, L->Registry(), kBridgeKey, loaded.bridge_ud);
  return loaded;
}

Core::Core(Spec spec, Loaded loaded)
    : spec_(std::move(spec)), pspec_(loaded.pspec), loaded_(std::move(loaded)) {}

Core::~Core() = default;

bool Core::Declares(std::string_view capability) const {
  return Contains(spec_.capabilities, capability);
}

LValue Core::Function(std::string_view name) const {
  LState* L = loaded_.sb->L();
  LValue fn = loaded_.tbl->RawGetString(L->NewString(name).AsString());
  return fn.IsFunction() ? fn : luavm::kNil;
}

base::Status Core::CallLocked(const base::Context& ctx, std::string_view name,
                              std::span<const LValue> args) {
  if (dead_) return base::Err(kErrUnavailable);
  LValue fn = Function(name);
  if (fn.IsNil()) return {};
  base::Result<std::vector<LValue>> r = loaded_.sb->Call(ctx, fn, 0, args);
  if (!r) {
    dead_ = true;
    return base::Err(Categorize(r.error()));
  }
  return {};
}

base::Status Core::InitLocked(const base::Context& ctx) {
  // A dead plugin's sandbox may be closed already: nothing may be built in it.
  if (dead_) return base::Err(kErrUnavailable);
  LState* L = loaded_.sb->L();
  base::Result<LTable*> cfg = ConfigTable(L, cfg_);
  if (!cfg) return base::Err(plugin::kErrInvalidConfig);
  const std::array<LValue, 2> args = {LValue::Table(HostTable(L, loaded_.bridge_ud)),
                                      LValue::Table(*cfg)};
  return CallLocked(ctx, "init", args);
}

base::Status Core::Init(const base::Context& ctx, plugin::Host& host,
                        const plugin::Config& config) {
  std::lock_guard lock(mu_);
  host_ = &host;
  loaded_.bridge->host = &host;
  cfg_ = config;
  return InitLocked(ctx);
}

base::Status Core::Start(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  ZUVI_RETURN_IF_ERROR(CallLocked(ctx, "start", {}));
  started_ = true;
  return {};
}

void Core::CloseLocked(const base::Context& ctx) {
  if (started_ && !dead_) (void)CallLocked(ctx, "close", {});
  started_ = false;
  dead_ = true;
  loaded_.sb->Close();
}

base::Status Core::Close(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  CloseLocked(ctx);
  return {};
}

base::Status Core::Reload(const base::Context& ctx, std::string_view source,
                          const plugin::Config& config, const CommitFunc& commit) {
  std::lock_guard lock(mu_);
  Spec next = spec_;
  if (!source.empty()) next.source = std::string(source);
  ZUVI_ASSIGN_OR_RETURN(Loaded loaded, Load(ctx, next));
  Core candidate(next, std::move(loaded));
  candidate.host_ = host_;
  candidate.loaded_.bridge->host = host_;
  candidate.cfg_ = commit ? config : cfg_;

  // From here on a failure closes the candidate, running its `close` if it was started.
  const base::Context uncancelled = base::WithoutCancel(ctx);
  auto fail = [&](base::Error err) -> base::Status {
    (void)candidate.Close(uncancelled);
    return base::Err(std::move(err));
  };
  if (!SameActions(candidate.pspec_.actions, pspec_.actions)) {
    return fail(CallbackFailed("actions cannot change on reload"));
  }
  base::Status init;
  {
    std::lock_guard candidate_lock(candidate.mu_);
    init = candidate.InitLocked(ctx);
  }
  if (!init) return fail(std::move(init).error());
  if (started_) {
    if (base::Status st = candidate.Start(ctx); !st) return fail(std::move(st).error());
  }
  if (ctx.Done()) return fail(ctx.Err().error());
  if (commit) {
    if (base::Status st = commit(); !st) return fail(std::move(st).error());
  }

  if (started_ && !dead_) (void)CallLocked(uncancelled, "close", {});
  {
    std::lock_guard candidate_lock(candidate.mu_);
    loaded_ = std::move(candidate.loaded_);
    cfg_ = std::move(candidate.cfg_);
  }
  dead_ = false;
  spec_.source = std::move(next.source);
  return {};
}

template <typename Build>
base::Status Core::RoleCall(const base::Context& ctx, std::string_view name,
                            plugin::ProcessContext* pc, plugin::ActionContext* ac, Build&& build) {
  std::lock_guard lock(mu_);
  if (dead_) return base::Err(kErrUnavailable);
  // A script without the function pays nothing, not even the table.
  if (Function(name).IsNil()) return {};
  RoleCallScope scope(*loaded_.bridge, ctx, pc, ac);
  const std::array<LValue, 1> args = {
      LValue::Table(build(loaded_.sb->L(), loaded_.bridge->serial))};
  return CallLocked(ctx, name, args);
}

base::Status Core::Process(const base::Context& ctx, plugin::ProcessContext& pc) {
  return RoleCall(ctx, "process", &pc, nullptr, [&](LState* L, uint64_t serial) {
    return ProcessTable(L, loaded_.bridge_ud, serial, pc);
  });
}

base::Status Core::Run(const base::Context& ctx, plugin::ActionContext& ac) {
  return RoleCall(ctx, "run_action", nullptr, &ac, [&](LState* L, uint64_t serial) {
    return ActionTable(L, loaded_.bridge_ud, serial, ac);
  });
}

base::Status Core::OnEvent(const base::Context& ctx, const plugin::Event& event) {
  return RoleCall(ctx, "on_event", nullptr, nullptr,
                  [&](LState* L, uint64_t) { return EventTable(L, event); });
}

}  // namespace zuvi::luaplugin
