// The checks of a plugin's declaration against the instance that configures it and the object
// that implements it. Every refusal is invalid_argument "plugin \"<declared ID>\": <reason>".
//
// Thread safety: pure.
#pragma once

#include "base/error.h"
#include "engine/plugins/instance.h"
#include "plugin/plugin.h"

namespace zuvi::engine::plugins {

// The first rule spec breaks for inst, implemented by impl (the instance's plugin object).
base::Status ValidateSpec(const plugin::Spec& spec, const PluginInstance& inst,
                          const plugin::Plugin& impl);

}  // namespace zuvi::engine::plugins
