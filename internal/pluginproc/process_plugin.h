// New: the proxy of one external plugin process, as a plugin object that offers exactly the
// operations its expected declaration names.
//
//   peer transport ("sync_backend", transport "peer_sessions", no external channels):
//       PeerBackend, PeerPairing, PeerDispatcher, PeerAuthorityAware, PeerReceiverAware,
//       PeerLanBridge, PeerLargeFiles, PeerOriginalImages, PeerDeviceInfoBridge (+
//       PeerRelayBridge, PeerRelayFleetBridge, PeerRelayHandoffBridge and
//       PeerTimedRelayChunkReceiver when the process Spec says it carries the relay bridges)
//   other "sync_backend": SyncBackend, ReceiverAware, ChannelPairer (+ ChannelLeaver with
//       remote revocation)
//   otherwise any of Processor ("processor"), Actor ("action"), Observer ("observer"), Enricher
//       ("enricher")
// and always ProcessPlugin below. The engine finds them with dynamic_cast.
//
// Thread safety: as Proxy.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "internal/pluginproc/options.h"
#include "internal/pluginproc/proxy.h"
#include "plugin/plugin.h"

namespace zuvi::pluginproc {

// The operations of a process plugin beyond the plugin contract.
class ProcessPlugin {
 public:
  virtual ~ProcessPlugin() = default;
  // The current process's ID while running, else 0.
  virtual int ProcessPID() const = 0;
  // "running", "restarting", "unavailable" or "stopped".
  virtual std::string RuntimeStatus() const = 0;
  virtual bool Unavailable() const = 0;
  // Relaunches an unavailable plugin; invalid_state in any other state.
  virtual base::Status Restart(const base::Context& ctx) = 0;
  virtual Replacement ReplacementSource() const = 0;
};

std::unique_ptr<plugin::Plugin> New(Spec spec, Options options);

// Starts the plugin's program once and ends it after the host handshake, running nothing of the
// plugin contract (no plugin.init): whether the program starts at all (its pinned executable, the
// interpreter its "#!" line names) and announces the expected declaration. Errors: those of a
// launch by Init.
base::Status TryLaunch(const base::Context& ctx, const Spec& spec, Options options);

}  // namespace zuvi::pluginproc
