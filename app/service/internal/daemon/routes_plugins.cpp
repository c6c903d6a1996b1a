// Plugins: the configured plugin instances with what each declares, and the actions the running
// ones offer. Every instance this service configures is one of its built-in plugins.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/plugins/host.h"
#include "engine/plugins/instance.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

struct ActionsReply {
  std::vector<api::Action> actions;
};

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::ActionsReply> {
  static constexpr auto kList = std::tuple{Field("actions", &zuvi::daemon::ActionsReply::actions)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {
namespace {

// An action's key: its plugin instance's ID, "/", the action's own ID.
std::string ActionKey(std::string_view plugin_id, std::string_view action_id) {
  return std::string(plugin_id) + "/" + std::string(action_id);
}

api::PluginInfo ToWire(std::string_view id, const plugin::Spec& spec, std::string_view kind,
                       bool configured_enabled, bool running) {
  api::PluginInfo w;
  w.implementation_id = spec.id;
  w.capabilities = spec.capabilities;
  w.processor_stage = spec.processor_stage;
  w.transport_kind = spec.transport_kind;
  w.external_channels = spec.external_channels;
  w.id = std::string(id);
  w.version = spec.version;
  w.kind = std::string(kind);
  w.source = "builtin";
  for (const plugin::ActionSpec& a : spec.actions) {
    w.actions.push_back(api::PluginActionInfo{a.id, ActionKey(id, a.id), a.title, a.accepts,
                                              a.placements, a.post_actions, a.timeout_ms});
  }
  w.configured_enabled = configured_enabled;
  if (running) w.running_version = spec.version;
  return w;
}

// The running instances as the host loaded them, then the configured ones it did not start.
Response ListPlugins(Service& svc) {
  const config::Config cfg = svc.config().Current();
  engine::plugins::Host& host = svc.plugin_host();
  const std::map<std::string, std::shared_ptr<plugin::Plugin>> running = host.Instances();
  std::map<std::string, std::string> kinds;
  for (const engine::plugins::Host::LoadedPlugin& p : host.Loaded()) {
    kinds[p.id] = p.lua ? "lua" : p.pid >= 0 ? "process" : "builtin";
  }
  std::vector<api::PluginInfo> out;
  for (const auto& [id, p] : running) {
    out.push_back(ToWire(id, p->Spec(), kinds.contains(id) ? kinds[id] : "builtin",
                         cfg.PluginEnabled(id), true));
  }
  for (const engine::plugins::PluginInstance& inst : BuiltinInstances(cfg)) {
    const std::string id = engine::plugins::InstanceID(inst);
    if (running.contains(id) || !inst.plugin) continue;
    out.push_back(ToWire(id, inst.plugin->Spec(), "builtin", cfg.PluginEnabled(id), false));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const api::PluginInfo& a, const api::PluginInfo& b) { return a.id < b.id; });
  return JsonReply(out);
}

// The actions of the running instances, by instance ID.
Response ListActions(Service& svc) {
  engine::plugins::Host& host = svc.plugin_host();
  ActionsReply out;
  for (const auto& [id, p] : host.Instances()) {
    for (const plugin::ActionSpec& a : p->Spec().actions) {
      out.actions.push_back(api::Action{ActionKey(id, a.id), id, a.title, a.icon, a.accepts,
                                        a.placements, a.post_actions});
    }
  }
  return JsonReply(out);
}

}  // namespace

void AddPluginRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/plugins", [&svc](const base::Context&, const Request&, const Params&) {
    return ListPlugins(svc);
  });
  r.Handle("GET", "/v1/actions", [&svc](const base::Context&, const Request&, const Params&) {
    return ListActions(svc);
  });
}

}  // namespace zuvi::daemon
