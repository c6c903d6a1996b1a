#include "engine/relay/routes.h"

#include "engine/relay_gate.h"
#include "internal/relayclient/client.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

int64_t EffectiveRelayMaxBytes(int64_t configured) {
  if (configured <= 0) return kDefaultRelayMaxBytes;
  return configured > kLargestRelayMaxBytes ? kLargestRelayMaxBytes : configured;
}

bool RelayRouteAllowed(const relayclient::Client& primary, std::span<const std::string> origins,
                       bool fleet, const store::RelayRoute& route, std::string_view builtin) {
  if (route.MailboxID.empty() || route.DeliveryToken.empty()) return false;
  if (!fleet) return static_cast<bool>(primary.ValidatePeerOrigin(route.RelayOrigin));
  if (!route.MultiOrigin && route.RelayOrigin != builtin) return false;
  return static_cast<bool>(relayclient::ValidateOfficialPeerOrigin(route.RelayOrigin, origins));
}

bool RelayRouteCanRefresh(const relayclient::Client& primary,
                          const std::optional<std::vector<std::string>>& origins, bool fleet,
                          const store::RelayRoute& route, std::string_view builtin) {
  if (fleet && !origins) {
    const std::vector<std::string> own{route.RelayOrigin};
    return RelayRouteAllowed(primary, own, fleet, route, builtin);
  }
  return RelayRouteAllowed(primary, origins ? *origins : std::vector<std::string>{}, fleet, route,
                           builtin);
}

bool RelayRouteAllowed(const relayclient::Client& primary, std::span<const std::string> origins,
                       bool fleet, const store::RelayRoute& route) {
  return RelayRouteAllowed(primary, origins, fleet, route, relayclient::kOfficialOrigin);
}

bool RelayRouteCanRefresh(const relayclient::Client& primary,
                          const std::optional<std::vector<std::string>>& origins, bool fleet,
                          const store::RelayRoute& route) {
  return RelayRouteCanRefresh(primary, origins, fleet, route, relayclient::kOfficialOrigin);
}

namespace {

void PutField(relaycrypto::Bytes& out, std::string_view v) {
  const size_t n = v.size() > 0xffff ? 0xffff : v.size();
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n & 0xff));
  out.insert(out.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

void PutU64(relaycrypto::Bytes& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

relaycrypto::Bytes SignedProfileMessage(std::string_view recipient_id,
                                        const plugin::rpc::RelayProfile& profile) {
  relaycrypto::Bytes out;
  PutField(out, recipient_id);
  PutField(out, profile.relay_origin);
  PutField(out, profile.mailbox_id);
  PutField(out, profile.delivery_token);
  PutU64(out, static_cast<uint64_t>(profile.max_bytes));
  PutU64(out, profile.epoch);
  return out;
}

void SavePeerRelayRoute(RelayGate& gate, const store::RelayRoute& route) {
  store::Store& db = gate.store();
  auto peer = db.GetDevice(route.DeviceID);
  if (!peer || peer->Trust != "trusted") return;
  if (base::Status saved = db.UpsertRelayRoute(route); !saved) {
    // The peer stays reachable through its old route, if any; the next profile it sends saves it.
    if (base::Logger* logger = gate.hooks().logger()) {
      logger->Warn("relay: cannot save a peer's relay route",
                   {{"device_id", route.DeviceID}, {"error", saved.error().message()}});
    }
    return;
  }
  gate.DeviceChanged(route.DeviceID);
}

}  // namespace zuvi::engine::relay
