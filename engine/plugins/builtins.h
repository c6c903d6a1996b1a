// The built-in content plugins as plugin instances of the embedding host: the classifier
// ("builtin.classify"), the preview enricher ("builtin.preview") and the sensitive-content guard
// ("builtin.security"), each under its reserved ID.
//
// Thread safety: pure.
#pragma once

#include <vector>

#include "engine/plugins/instance.h"
#include "plugin/plugin.h"

namespace zuvi::engine::plugins {

// Each instance's settings: the configuration of the instance of the same ID.
struct BuiltinConfigs {
  plugin::Config classify;  // "rules", "disabled_default_tags", "enabled_optional_tags"
  plugin::Config preview;   // "preview"
  plugin::Config security;  // "security"
};

// The guard first, then the classifier and the preview enricher; all marked built-in.
std::vector<PluginInstance> BuiltinContentInstances(const BuiltinConfigs& configs = {});

}  // namespace zuvi::engine::plugins
