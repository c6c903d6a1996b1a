#include "engine/plugins/lua_instances.h"

#include <algorithm>

#include "engine/core/error.h"
#include "engine/pipeline/validate.h"
#include "internal/luaplugin/luaplugin.h"

namespace zuvi::engine::plugins {

base::Result<std::vector<PluginInstance>> LuaInstances(const std::vector<LuaPluginSpec>& specs,
                                                       const base::Clock* clock) {
  std::vector<PluginInstance> out;
  out.reserve(specs.size());
  for (const LuaPluginSpec& d : specs) {
    if (std::find(d.capabilities.begin(), d.capabilities.end(), kSyncBackendCapability) !=
        d.capabilities.end()) {
      return base::Err(pipeline::PluginErr(d.id, "Lua cannot be a sync backend"));
    }
    luaplugin::Spec spec;
    spec.id = d.id;
    spec.version = d.version;
    spec.api_version = d.api_version;
    spec.capabilities = d.capabilities;
    spec.processor_stage = d.processor_stage;
    spec.source = d.source;
    spec.memory_limit = d.memory_limit;
    spec.clock = clock;
    auto lua = luaplugin::New(std::move(spec));
    if (!lua) {
      const bool limits = lua.error().Is(luaplugin::kErrResourceExhausted);
      return Fail(limits ? codes::kResourceExhausted : codes::kInvalidArgument,
                  "Lua plugin " + d.id + " could not be loaded");
    }
    PluginInstance inst;
    inst.plugin = std::shared_ptr<plugin::Plugin>(std::move(*lua));
    inst.config = d.config;
    inst.disabled = d.disabled;
    inst.events = d.events;
    inst.on_error = d.on_error;
    out.push_back(std::move(inst));
  }
  return out;
}

}  // namespace zuvi::engine::plugins
