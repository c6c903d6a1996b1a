// Lua plugin descriptions turned into plugin instances through the Lua plugin host.
//
// Thread safety: pure apart from building the plugins.
#pragma once

#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "engine/plugins/instance.h"

namespace zuvi::engine::plugins {

// One instance per description, in order; the first failing description fails the whole list:
// invalid_argument "plugin \"<id>\": Lua cannot be a sync backend"; "Lua plugin <id> could not be
// loaded" with resource_exhausted when the script exceeded the Lua host's limits, else
// invalid_argument. clock (may be null: the real clock) times the scripts' calls.
base::Result<std::vector<PluginInstance>> LuaInstances(const std::vector<LuaPluginSpec>& specs,
                                                       const base::Clock* clock = nullptr);

}  // namespace zuvi::engine::plugins
