#include "app/p2p/plugin_spec.h"

namespace zuvi::p2p {

plugin::Spec PluginSpec() {
  plugin::Spec s;
  s.id = kPluginID;
  s.version = kPluginVersion;
  s.api_version = 1;
  s.capabilities = {"sync_backend"};
  s.transport_kind = "peer_sessions";
  return s;
}

}  // namespace zuvi::p2p
