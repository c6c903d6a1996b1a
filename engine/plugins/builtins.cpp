#include "engine/plugins/builtins.h"

#include <memory>

#include "internal/plugins/builtinclassify/builtinclassify.h"
#include "internal/plugins/builtinpreview/builtinpreview.h"
#include "internal/plugins/builtinsecurity/builtinsecurity.h"

namespace zuvi::engine::plugins {

std::vector<PluginInstance> BuiltinContentInstances(const BuiltinConfigs& configs) {
  std::vector<PluginInstance> out(3);
  out[0].plugin = std::make_shared<builtinsecurity::Guard>();
  out[0].config = configs.security;
  out[1].plugin = std::make_shared<builtinclassify::Plugin>();
  out[1].config = configs.classify;
  out[2].plugin = std::make_shared<builtinpreview::Plugin>();
  out[2].config = configs.preview;
  for (PluginInstance& inst : out) inst.builtin = true;
  return out;
}

}  // namespace zuvi::engine::plugins
