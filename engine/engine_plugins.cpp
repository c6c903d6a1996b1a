// The engine's plugin calls: each passes the entry guard and goes to the plugin host.
#include "engine/core/error.h"
#include "engine/engine.h"

namespace zuvi::engine {

base::Status Engine::RestartPlugin(const base::Context& ctx, std::string_view id) {
  std::lock_guard start(life_->plugin_start_mu());
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->nb.plugins->Restart(ctx, id);
}

base::Status Engine::ReloadLuaPlugin(const base::Context& ctx, std::string_view id,
                                     std::string_view source) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->nb.plugins->ReloadLua(ctx, id, source, nullptr, nullptr);
}

base::Status Engine::ConfigureLuaPlugin(const base::Context& ctx, std::string_view id,
                                        const PluginConfig& config,
                                        const std::function<base::Status()>& commit) {
  if (!commit) return Fail(codes::kInvalidArgument, "configuration commit is required");
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return core_->nb.plugins->ReloadLua(ctx, id, "", &config, commit);
}

}  // namespace zuvi::engine
