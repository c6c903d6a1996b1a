// Relay profiles issued to trusted peers and received from them: a delivery token per peer and
// origin, registered as a sender of this device's mailbox, and in the fleet exchange a profile
// signed for its recipient; a received profile checked and stored as the peer's relay route (or
// parked with the fleet until the directory is known); whether a peer's route is usable now; and
// the revocation of a peer's relay access.
//
// Thread safety: every method may be called from any thread (the peer-session backends' hooks
// call them) without the coordinator's lock, which they take only briefly and never across the
// store, the relay or the host's provider. The coordinator owns the profiles, which keep
// references to the coordinator's record, its mailboxes, its fleet and its receiver for as long
// as they live.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "engine/relay/coordinator_env.h"
#include "engine/relay/fleet.h"
#include "engine/relay/mailboxes.h"
#include "engine/relay/receive.h"
#include "internal/relayclient/client.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::relay {

class Profiles {
 public:
  Profiles(const CoordinatorEnv& env, Mailboxes& mailboxes, Fleet& fleet, Receiver& receiver);

  // This device's profile for the peer and whether there is one; multi: the fleet exchange,
  // which picks the preferred official origin and signs the profile (provideFleetRelayProfile).
  std::pair<plugin::rpc::RelayProfile, bool> ProvideProfile(std::string_view peer_id, bool multi);
  // A profile the peer sent, stored as its route once it checks out (onFleetRelayProfile).
  void OnProfile(std::string_view peer_id, const plugin::rpc::RelayProfile& profile, bool multi);
  // Whether the peer's stored route may carry a send now.
  bool RouteReady(std::string_view peer_id);
  // Cancels the peer's running assemblies; with forget also deletes its route and tokens and
  // revokes its sender registrations at the running mailboxes.
  void RevokePeer(std::string_view peer_id, bool forget);

 private:
  std::optional<plugin::rpc::RelayProfile> RegisterProfile(
      const base::Context& ctx, std::string_view peer_id,
      const std::shared_ptr<relayclient::Client>& client, const std::string& mailbox_id,
      int64_t max_bytes);
  void StoreProfile(std::string_view peer_id, std::span<const uint8_t> peer_key, bool multi,
                    const plugin::rpc::RelayProfile& profile);

  const CoordinatorEnv& env_;
  Mailboxes& mailboxes_;
  Fleet& fleet_;
  Receiver& receiver_;
};

}  // namespace zuvi::engine::relay
