// The records the relay's receiving and sending sides share: the size cap of a relay transfer,
// the rules a peer's stored relay route must pass before it is used, the signed form of a relay
// profile exchanged with a peer, and the store of a route accepted from a peer.
//
// Thread safety: pure functions, but SavePeerRelayRoute, which writes through the engine's gate
// and may be called from any thread without a relay lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/relaycrypto/primitives.h"
#include "internal/store/records.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::relayclient {
class Client;
}
namespace zuvi::engine {
class RelayGate;
}

namespace zuvi::engine::relay {

inline constexpr int64_t kDefaultRelayMaxBytes = 26'214'400;
inline constexpr int64_t kLargestRelayMaxBytes = 104'857'600;

// The cap of the setting: 0 gives the default, larger values the largest cap.
int64_t EffectiveRelayMaxBytes(int64_t configured);

// Whether a stored route may carry a send. Without the fleet the route's origin must be the
// client's; with it a multi-origin route needs an official origin of origins, any other route
// the built-in official origin.
bool RelayRouteAllowed(const relayclient::Client& primary, std::span<const std::string> origins,
                       bool fleet, const store::RelayRoute& route);
// As RelayRouteAllowed, except that in fleet mode without a directory (nullopt) the route's own
// origin is taken as the only official one.
bool RelayRouteCanRefresh(const relayclient::Client& primary,
                          const std::optional<std::vector<std::string>>& origins, bool fleet,
                          const store::RelayRoute& route);
// The two checks with builtin as the built-in official origin (the forms above use the client
// library's).
bool RelayRouteAllowed(const relayclient::Client& primary, std::span<const std::string> origins,
                       bool fleet, const store::RelayRoute& route, std::string_view builtin);
bool RelayRouteCanRefresh(const relayclient::Client& primary,
                          const std::optional<std::vector<std::string>>& origins, bool fleet,
                          const store::RelayRoute& route, std::string_view builtin);

// The bytes a multi-origin relay profile's signature covers: the recipient's device ID, origin,
// mailbox ID and delivery token, each length-prefixed, then MaxBytes and Epoch big-endian. The
// image flags are not covered.
relaycrypto::Bytes SignedProfileMessage(std::string_view recipient_id,
                                        const plugin::rpc::RelayProfile& profile);

// Stores route as its peer's relay route when the peer is trusted, and reports the device
// changed; a store failure leaves the route as it was.
void SavePeerRelayRoute(RelayGate& gate, const store::RelayRoute& route);

}  // namespace zuvi::engine::relay
