// Checks of the enricher and action-cue declarations a plugin makes, run when its capabilities
// are registered. Each refusal is invalid_argument "plugin \"<id>\": <reason>".
//
// Thread safety: pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

base::Status ValidateEnricherSpec(std::string_view plugin_id, const plugin::EnricherSpec& spec);
base::Status ValidateActionCueSpec(std::string_view plugin_id,
                                   const std::vector<std::string>& accepts,
                                   const plugin::ActionCueSpec& cue);

// "plugin %q: reason" as an engine invalid_argument error.
base::Error PluginErr(std::string_view plugin_id, std::string_view reason);

}  // namespace zuvi::engine::pipeline
