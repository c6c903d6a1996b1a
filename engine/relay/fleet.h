// The official relay fleet, used when no relay URL is configured and the host's credentials come
// from the official provider: the host's directory of official origins and the preferred one,
// the fleet loop that keeps a mailbox on every official origin in use and drains an origin gone
// from the directory for 30 minutes before retiring it, the client that carries a send over a
// peer's route, and the peer routes parked until the directory is known.
//
// Thread safety: every method may be called from any thread, without the coordinator's lock
// unless named ...Locked; the parked routes are guarded by that lock (Mailboxes::mu()), which is
// never held across the provider's calls. The fleet loop runs on the mailboxes' task group while
// the coordinator is active in fleet mode. The coordinator owns the fleet, which keeps references
// to the coordinator's record, its mailboxes and its peer backends for as long as it lives.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "engine/relay/coordinator_env.h"
#include "engine/relay/mailboxes.h"
#include "engine/relay/relay_peers.h"
#include "engine/relay/signal.h"
#include "internal/relayclient/client.h"
#include "internal/store/records.h"

namespace zuvi::engine::relay {

class Fleet {
 public:
  Fleet(const CoordinatorEnv& env, Mailboxes& mailboxes, RelayPeers& peers);

  struct DirectoryView {
    std::string preferred;
    std::optional<std::vector<std::string>> origins;  // nullopt: no directory
    bool fleet = false;                               // active in fleet mode
  };
  // The host's directory while active in fleet mode (directory); refresh asks the provider
  // afresh.
  DirectoryView Directory(const base::Context& ctx, bool refresh);
  // The directory's origin when healthy and official, else the built-in origin when listed,
  // else empty (preferredRelayOrigin).
  std::string PreferredRelayOrigin(const std::string& preferred,
                                   std::span<const std::string> origins);

  // The client and byte cap a send over route uses; nullopt when the coordinator is inactive or
  // the route may not carry it. Strict (a send) checks the route against the fresh directory and,
  // in fleet mode, has the host confirm a credential for the route's origin first; lenient (a
  // pre-check) takes a route provisionally while the directory is unknown. Without the fleet the
  // client is the primary one. May call the host's provider: no lock may be held.
  std::optional<Mailboxes::Snapshot> OutboundClient(const base::Context& ctx, bool strict,
                                                    const store::RelayRoute& route);
  // The strict form on a context of the engine's clock.
  std::optional<Mailboxes::Snapshot> OutboundClient(const store::RelayRoute& route);

  // Keeps route, replacing the peer's parked one, until the fleet loop knows the directory, and
  // wakes the loop; nothing when primary is no longer the coordinator's primary client.
  void Park(const store::RelayRoute& route, const std::shared_ptr<relayclient::Client>& primary);
  // Peer routes waiting for the official directory.
  size_t PendingProfiles();

  // Starts the fleet loop on run_ctx. REQUIRES: mu() held.
  void StartLocked(const base::Context& run_ctx);
  // Runs the next pass of the fleet loop now.
  void Wake() { fleet_wake_.Notify(); }

 private:
  void RunFleet(const base::Context& ctx);
  void ReconcileFleetMailboxes(const base::Context& ctx, const std::string& preferred,
                               std::span<const std::string> origins);
  void ReconcileFleetMailbox(const base::Context& ctx, const std::string& origin, int64_t stop_ms,
                             std::span<const std::string> origins);
  void ApplyPendingProfiles(std::span<const std::string> origins);

  const CoordinatorEnv& env_;
  Mailboxes& mailboxes_;
  RelayPeers& peers_;
  Signal fleet_wake_;
  std::map<std::string, store::RelayRoute> pending_profiles_;  // by peer; guarded by mu()
};

}  // namespace zuvi::engine::relay
