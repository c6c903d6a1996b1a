// What zuvi-p2p declares to the engine when the plugin protocol opens.
#pragma once

#include "plugin/plugin.h"

namespace zuvi::p2p {

inline constexpr char kPluginID[] = "builtin.p2p";
inline constexpr char kPluginVersion[] = "1";

// A sync backend of transport kind "peer_sessions".
plugin::Spec PluginSpec();

}  // namespace zuvi::p2p
