#include "internal/pluginproc/options.h"

#include <utility>

#include "plugin/rpc/messages_plugin.h"

namespace zuvi::pluginproc {
namespace {

void Default(int64_t& v, int64_t def) {
  if (v <= 0) v = def;
}

}  // namespace

Options FillOptions(Options o) {
  Default(o.process_timeout_ms, plugin::rpc::kDefaultProcessLimitMs);
  Default(o.send_timeout_ms, plugin::rpc::kDefaultSendLimitMs);
  Default(o.action_timeout_ms, plugin::rpc::kDefaultActionLimitMs);
  Default(o.stop_timeout_ms, plugin::rpc::kDefaultStopLimitMs);
  Default(o.cancel_grace_ms, 1000);
  Default(o.start_timeout_ms, plugin::rpc::kDefaultStartLimitMs);
  if (o.backoff_ms.empty()) o.backoff_ms = {1000, 2000, 4000};
  if (o.max_restarts <= 0) o.max_restarts = 3;
  Default(o.restart_window_ms, 60000);
  constexpr int64_t kMaxAction = static_cast<int64_t>(plugin::rpc::kDefaultMaxActionResult);
  if (o.max_action_bytes < 1 || o.max_action_bytes > kMaxAction) o.max_action_bytes = kMaxAction;
  if (o.clock == nullptr) o.clock = &base::RealClock();
  return o;
}

}  // namespace zuvi::pluginproc
