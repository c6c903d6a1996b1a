// The Lua plugin host: one Lua script as one plugin of the engine's plugin contract.
//
// New loads the script in its own sandbox, checks that the table it returns matches the declared
// fields, reads its action declarations and returns a plugin object that offers exactly the
// declared roles (plugin::Processor, plugin::Actor, plugin::Observer; found with dynamic_cast).
// Each call into the script runs under a fresh per-call budget; the first failing call marks the
// plugin dead, and every later call returns kErrUnavailable until a successful Reload. Reload is
// a transaction: it installs a new script in a new sandbox or leaves the plugin as it was.
//
// Thread safety: every method may be called from any thread. One mutex per plugin serialises
// Init, Start, Close, Reload and the role calls, and is held while the script runs (so the
// engine's Host and contexts must not call back into the same plugin). Spec and LuaPlugin take no
// lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "plugin/plugin.h"

namespace zuvi::luaplugin {

// The script failed to compile or run, returned a bad plugin table, changed its actions on
// reload, or one of its functions raised an error.
inline const base::ErrorKind kErrCallbackFailed{"lua plugin: callback failed"};
// A per-call budget, the memory limit or a source size limit was hit.
inline const base::ErrorKind kErrResourceExhausted{"lua plugin: resource exhausted"};
// The plugin is dead; nothing runs until a successful Reload.
inline const base::ErrorKind kErrUnavailable{"lua plugin: unavailable until reloaded"};

// The declaration the engine gives for one Lua plugin, and its script.
struct Spec {
  std::string id;  // also names the chunk ("=" + id)
  std::string version;
  int64_t api_version = 0;
  std::vector<std::string> capabilities;  // in declared order
  std::string processor_stage;            // may be empty ("annotate")
  std::string source;
  // Bytes the script's state may hold across its calls; zero or negative: 64 MiB. Reaching it
  // fails the call with kErrResourceExhausted ("...: memory limit exceeded").
  int64_t memory_limit = 0;
  // The clock of the per-call time limit (must outlive the plugin); null: the real clock.
  const base::Clock* clock = nullptr;
};

// Called by Reload just before it commits; an error aborts the reload and is returned as is.
// Must not call back into the plugin being reloaded.
using CommitFunc = std::function<base::Status()>;

class Core;

class Plugin : public virtual plugin::Plugin {
 public:
  ~Plugin() override;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Stores host (which must outlive the plugin) and config, then calls the script's `init` with a
  // host table and the configuration as a table. kErrInvalidConfig of plugin when config holds a
  // value scripts cannot be given (the script is not called then).
  base::Status Init(const base::Context& ctx, plugin::Host& host,
                    const plugin::Config& config) override;
  // Calls the script's `start`; on success the plugin is started.
  base::Status Start(const base::Context& ctx) override;
  // The declaration reported to the engine: the declared fields and the script's actions.
  plugin::Spec Spec() const override;
  // Calls the script's `close` when started and alive, then marks the plugin dead and closes the
  // sandbox. Always succeeds.
  base::Status Close(const base::Context& ctx) override;

  // The marker by which the engine tells Lua plugins apart.
  bool LuaPlugin() const { return true; }

  // Replaces the script (empty source: the current one) in a new sandbox. config replaces the
  // configuration only when commit is given. On any failure the old script keeps running
  // unchanged; the declaration and the actions cannot change.
  base::Status Reload(const base::Context& ctx, std::string_view source,
                      const plugin::Config& config, const CommitFunc& commit = nullptr);

 protected:
  explicit Plugin(std::unique_ptr<Core> core);
  Core& core() const { return *core_; }

 private:
  std::unique_ptr<Core> core_;
};

// Loads spec.source (under a context that is never cancelled) and returns the plugin with the
// roles its capabilities name. Fails with kErrResourceExhausted, kErrCallbackFailed (possibly
// with a reason after its text) or "lua plugin: needs processor, action or observer".
base::Result<std::unique_ptr<Plugin>> New(Spec spec);

}  // namespace zuvi::luaplugin
