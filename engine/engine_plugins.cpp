// The engine's plugin calls: each passes the entry guard and goes to the plugin host, or, for an
// action run, to the submission path that commits the action's output.
#include <memory>

#include "engine/core/error.h"
#include "engine/engine.h"
#include "engine/submissions.h"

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

base::Status Engine::RunAction(const base::Context& ctx, const RunActionRequest& req,
                               ActionResult* result) {
  *result = ActionResult{};
  if (!ValidCallerRequestID(req.request_id)) {
    return Fail(codes::kInvalidArgument, "invalid submission RequestID");
  }
  if (req.history_id.empty()) return Fail(codes::kInvalidArgument, "history ID is required");
  // Plugin IDs hold no "/", so the key's first one ends the plugin's part.
  const size_t slash = req.key.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == req.key.size()) {
    return Fail(codes::kInvalidArgument, "invalid action key");
  }
  auto run = std::make_shared<ActionRun>();
  run->plugin_id = req.key.substr(0, slash);
  run->action_id = req.key.substr(slash + 1);
  run->source = req.history_id;
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  return SubmitAction(*core_, *life_, ctx, std::move(run), req.request_id, req.cancel_on_context,
                      result);
}

}  // namespace zuvi::engine
