// What every part of the relay coordinator reads: the host's relay configuration, the engine's
// gate and this device's relay signer, with the receive side's step log over them.
//
// Thread safety: gate and signer are set once, when the coordinator is attached to the engine and
// before any of its threads starts; afterwards the record is read-only and may be read from any
// thread. The coordinator owns it; its parts keep a reference for as long as they live.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "engine/relay/auth_provider.h"
#include "engine/relay_gate.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/chunks.h"

namespace zuvi::engine::sync {
class SyncService;
}
namespace zuvi::engine::peer {
class PeerBackendSet;
}

namespace zuvi::engine::relay {

struct RelayConfig {
  std::shared_ptr<sync::SyncService> sync;      // receive admission (required)
  std::shared_ptr<peer::PeerBackendSet> peers;  // the peer-session backends (optional)
  std::shared_ptr<RelayAuthProvider> auth;      // the host's relay credentials (optional)
  std::shared_ptr<relayclient::Client> client;  // a relay client to use (optional)
  std::function<void(relayclient::Config&)> configure_client;  // adjusts every client made
  // The built-in official relay origin; empty: relayclient::kOfficialOrigin.
  std::string official_origin;
};

struct CoordinatorEnv {
  RelayConfig cfg;
  RelayGate* gate = nullptr;  // null until attached
  std::shared_ptr<const relaycrypto::Signer> signer;

  // The official origin this coordinator falls back to and the fleet starts from.
  const std::string& BuiltinOrigin() const;
  // The host's credentials as the official fleet's provider, or nullptr without the fleet.
  OfficialRelayAuthProvider* Official() const;
  // One "sync.relay_receive" record of step with its result. REQUIRES: attached.
  void LogStep(const base::Context& ctx, std::string_view step, std::string_view result,
               const base::Error* err, std::vector<base::LogAttr> extra = {}) const;
};

}  // namespace zuvi::engine::relay
