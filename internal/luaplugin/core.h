// The state shared by every role of one Lua plugin: the declaration, the loaded script, the
// per-plugin lock and the lifecycle flags; and the bridge through which the host functions a
// script is given reach the engine.
//
// Thread safety: Core's public methods take mu_ (except Spec). A Bridge and everything in a
// Loaded are used with the owning Core's mu_ held (or, for a reload candidate, by the one thread
// that builds it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/luaplugin/luaplugin.h"
#include "internal/luavm/sandbox.h"
#include "internal/luavm/state.h"
#include "plugin/plugin.h"

namespace zuvi::luaplugin {

// Longest message a script may hand to the host's Notify; longer ones are dropped.
inline constexpr size_t kMaxNotifyBytes = 512;

// What the host functions of one sandbox reach: the engine's host and the role call running
// now. Functions made for a role call carry that call's serial number, so a function a script
// kept from an earlier call finds its call ended instead of a context that no longer exists.
struct Bridge {
  plugin::Host* host = nullptr;  // outlives the plugin
  uint64_t serial = 0;           // of the last role call begun
  bool in_call = false;
  const base::Context* ctx = nullptr;    // during a role call
  plugin::ProcessContext* pc = nullptr;  // during Process
  plugin::ActionContext* ac = nullptr;   // during Run
};

// One loaded script. The sandbox goes before the bridge its state points to.
struct Loaded {
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<luavm::Sandbox> sb;
  luavm::LTable* tbl = nullptr;  // the live plugin table, anchored in the state's registry
  luavm::LValue bridge_ud;       // the bridge as userdata (anchored), upvalue of host functions
  plugin::Spec pspec;            // the declaration to report, actions included

  Loaded() = default;
  Loaded(Loaded&&) = default;
  // Closes this sandbox before it lets go of its bridge.
  Loaded& operator=(Loaded&& other) noexcept;
  ~Loaded() { sb.reset(); }
};

// Loads spec.source: compiles and runs the main chunk under ctx in a new sandbox with default
// limits (and the plugin's memory limit), checks the returned table against the declaration and reads
// its actions. Every failure closes the sandbox.
base::Result<Loaded> Load(const base::Context& ctx, const Spec& spec);

// Maps an error out of the sandbox to kErrResourceExhausted, the context's own error,
// kErrUnavailable or kErrCallbackFailed. The underlying text is not passed on.
base::Error Categorize(const base::Error& err);

class Core {
 public:
  Core(Spec spec, Loaded loaded);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The reported declaration; never changes after New.
  const plugin::Spec& pspec() const { return pspec_; }
  bool Declares(std::string_view capability) const;

  base::Status Init(const base::Context& ctx, plugin::Host& host, const plugin::Config& config);
  base::Status Start(const base::Context& ctx);
  base::Status Close(const base::Context& ctx);
  base::Status Reload(const base::Context& ctx, std::string_view source,
                      const plugin::Config& config, const CommitFunc& commit);

  base::Status Process(const base::Context& ctx, plugin::ProcessContext& pc);
  base::Status Run(const base::Context& ctx, plugin::ActionContext& ac);
  base::Status OnEvent(const base::Context& ctx, const plugin::Event& event);

 private:
  // REQUIRES: mu_ held (all below).
  // The script's function called name, or nil when the plugin table has none.
  luavm::LValue Function(std::string_view name) const;
  // Calls the script's function name with args; dead plugin: kErrUnavailable; no function: ok.
  base::Status CallLocked(const base::Context& ctx, std::string_view name,
                          std::span<const luavm::LValue> args);
  // Converts cfg_, builds the host table and calls `init`.
  base::Status InitLocked(const base::Context& ctx);
  void CloseLocked(const base::Context& ctx);
  // Calls fn (a script function) with one argument, the table that build makes, while the
  // bridge names this role call (pc or ac may be null).
  template <typename Build>
  base::Status RoleCall(const base::Context& ctx, std::string_view name, plugin::ProcessContext* pc,
                        plugin::ActionContext* ac, Build&& build);

  Spec spec_;  // the declaration; only its source changes (by Reload)
  const plugin::Spec pspec_;
  std::mutex mu_;
  Loaded loaded_;
  plugin::Host* host_ = nullptr;
  plugin::Config cfg_;
  bool started_ = false;
  bool dead_ = false;
};

// ---- host functions (context_functions.cpp) ----

// The host table given to `init`: {notify = function(self, message)}.
luavm::LTable* HostTable(luavm::LState* L, const luavm::LValue& bridge_ud);
// The processor context table for the role call with the given serial.
luavm::LTable* ProcessTable(luavm::LState* L, const luavm::LValue& bridge_ud, uint64_t serial,
                            plugin::ProcessContext& pc);
// The action context table for the role call with the given serial.
luavm::LTable* ActionTable(luavm::LState* L, const luavm::LValue& bridge_ud, uint64_t serial,
                           plugin::ActionContext& ac);

}  // namespace zuvi::luaplugin
