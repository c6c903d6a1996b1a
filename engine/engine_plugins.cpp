// The engine's plugin calls: each passes the entry guard and goes to the plugin host, or, for an
// action run, to the submission path that commits the action's output.
#include <memory>

#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/engine.h"
#include "engine/submit/submissions.h"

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

namespace {

// A caller's request ID (not one of the engine's own prefixes) and the item an action runs on.
base::Status CheckActionRequest(std::string_view request_id, std::string_view history_id) {
  if (!ValidCallerRequestID(request_id) || history_id.empty()) {
    return Fail(codes::kInvalidArgument, "RequestID and HistoryID are required");
  }
  return {};
}

}  // namespace

base::Status Engine::RunAction(const base::Context& ctx, const RunActionRequest& req,
                               ActionResult* result) {
  *result = ActionResult{};
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  ZUVI_RETURN_IF_ERROR(CheckActionRequest(req.request_id, req.history_id));
  // Plugin IDs hold no "/", so the key's first one ends the plugin's part.
  const size_t slash = req.key.find('/');
  auto run = std::make_shared<ActionRun>();
  if (slash != std::string::npos) {
    run->plugin_id = req.key.substr(0, slash);
    run->action_id = req.key.substr(slash + 1);
  }
  if (slash == std::string::npos ||
      !core_->nb.pipeline->HasAction(run->plugin_id, run->action_id)) {
    return Fail(codes::kNotFound, "no such action");
  }
  run->source = req.history_id;
  return core_->submissions->SubmitAction(ctx, std::move(run), req.request_id,
                                          req.cancel_on_context, result);
}

base::Result<std::string> Engine::PreparePlainTextHistory(const base::Context& ctx,
                                                          std::string_view request_id,
                                                          std::string_view history_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  ZUVI_RETURN_IF_ERROR(CheckActionRequest(request_id, history_id));
  auto run = std::make_shared<ActionRun>();
  run->plugin_id = "builtin.text";
  run->action_id = "plain";
  run->host_owned = true;
  run->source = std::string(history_id);
  ActionResult result;
  ZUVI_RETURN_IF_ERROR(
      core_->submissions->SubmitAction(ctx, std::move(run), request_id, false, &result));
  return result.submission.history_id;
}

}  // namespace zuvi::engine
