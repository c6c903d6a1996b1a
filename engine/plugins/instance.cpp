#include "engine/plugins/instance.h"

#include <algorithm>

namespace zuvi::engine::plugins {
namespace {

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string InstanceID(const PluginInstance& inst) {
  if (!inst.id.empty()) return inst.id;
  if (inst.plugin) return inst.plugin->Spec().id;
  if (inst.process) return inst.process->spec.id;
  return "";
}

pluginproc::Spec ProcessSpec(const PluginProcess& proc, std::string dir,
                             std::vector<std::string> events) {
  return pluginproc::Spec{proc.path,      proc.sha256, proc.args,         proc.env,
                          std::move(dir), proc.spec,   std::move(events), proc.relay_bridges};
}

bool ValidPluginID(std::string_view id) {
  if (id.empty() || id.size() > kMaxPluginIDBytes || !Lower(id[0])) return false;
  size_t i = 1;
  while (i < id.size() && (Lower(id[i]) || Digit(id[i]))) ++i;
  int segments = 0;
  while (i < id.size()) {
    if (id[i] != '.' || i + 1 >= id.size() || !Lower(id[i + 1])) return false;
    i += 2;
    while (i < id.size() && (Lower(id[i]) || Digit(id[i]) || id[i] == '_' || id[i] == '-')) ++i;
    ++segments;
  }
  return segments > 0;
}

bool ValidActionID(std::string_view id) {
  if (id.empty() || id.size() > kMaxActionIDBytes || !Lower(id[0])) return false;
  return std::all_of(id.begin() + 1, id.end(),
                     [](char c) { return Lower(c) || Digit(c) || c == '_' || c == '-'; });
}

bool Declares(const plugin::Spec& spec, std::string_view capability) {
  return std::find(spec.capabilities.begin(), spec.capabilities.end(), capability) !=
         spec.capabilities.end();
}

bool LiveCapable(const plugin::Spec& spec) {
  if (spec.capabilities.empty()) return false;
  if (spec.capabilities.size() == 1 && spec.capabilities[0] == kSyncBackendCapability) {
    return spec.external_channels && spec.transport_kind == "object_store";
  }
  return std::all_of(spec.capabilities.begin(), spec.capabilities.end(),
                     [](const std::string& c) { return c == "action" || c == "enricher"; });
}

}  // namespace zuvi::engine::plugins
