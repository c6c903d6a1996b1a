// The built-in content plugins as plugin instances of the embedding host: the classifier
// ("builtin.classify"), the preview enricher ("builtin.preview"), the sensitive-content guard
// ("builtin.security") and the image export action ("builtin.export", the one plugin the host
// shows original images), each under its reserved ID; and the peer-to-peer session plugin
// ("builtin.p2p"), an executable of its own hosted as an external process.
//
// Thread safety: pure.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"

#include "engine/plugins/instance.h"
#include "engine/sync/backend.h"
#include "plugin/plugin.h"

namespace zuvi::engine::plugins {

// Each instance's settings: the configuration of the instance of the same ID.
struct BuiltinConfigs {
  plugin::Config classify;  // "rules", "disabled_default_tags", "enabled_optional_tags"
  plugin::Config preview;   // "preview"
  plugin::Config security;  // "security"
};

// The guard first, then the classifier, the preview enricher and the export action; all marked
// built-in.
std::vector<PluginInstance> BuiltinContentInstances(const BuiltinConfigs& configs = {});

// The peer-to-peer session plugin's executable, installed beside the service's.
inline constexpr std::string_view kP2PExecutable = "zuvi-p2p";

// What the peer-to-peer session plugin announces in its handshake: "builtin.p2p", a sync backend
// of transport "peer_sessions" (a process announcing anything else is refused).
plugin::Spec BuiltinP2PSpec();

// "builtin.p2p" as the external process at executable, pinned to the file's SHA-256 now, carrying
// the relay bridges and marked built-in. Errors: not_found "the peer-to-peer plugin is not
// installed" when there is no such file; unavailable "cannot read the peer-to-peer plugin" when it
// cannot be read.
base::Result<PluginInstance> BuiltinP2PInstance(std::string_view executable,
                                                plugin::Config config = {});

// What stands for "builtin.p2p" when its plugin could not be started (not installed, unreadable
// or refused at load): a "peer_sessions" backend in state "unavailable", listed with the sync
// backends so the user sees why devices do not sync. Dispatch passes over it; a Submit that
// reaches it anyway fails with unavailable reason.
std::shared_ptr<sync::SyncBackend> UnavailableP2PBackend(std::string reason);

}  // namespace zuvi::engine::plugins
