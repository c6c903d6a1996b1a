// What the device service calls of the engine around it: change events, the audit trail, product
// events, the peer-session backends (state pushes, link snapshots, sessions), LAN-direct transfers
// and the relay transport; the channel calls (channel_service.h) use its events and audit trail.
// The defaults of the optional members are those of an engine without that subsystem: no
// peer-session backend, no LAN-direct coordination, no relay transport.
//
// Thread safety: implementations accept calls from any thread. The service never calls the host
// with a lock of its own held; the host takes the engine lock itself where it needs it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "plugin/rpc/messages_peer.h"

namespace zuvi::engine {

// One audit system event of a device, binding or channel change.
struct DeviceAuditEvent {
  std::string kind;  // "trust.device_trusted", "trust.binding_updated", ...
  std::string target_id;
  std::string target_kind = "device";  // or "channel"
  std::string binding_id;    // binding events only
  std::string backend_id;    // binding events only
  int64_t target_count = 0;  // approvals: the bindings given
  bool operator==(const DeviceAuditEvent&) const = default;
};

// The event of kind about one device (target kind "device").
inline DeviceAuditEvent DeviceEvent(std::string_view kind, std::string_view device_id,
                                    int64_t target_count = 0) {
  DeviceAuditEvent e;
  e.kind = kind;
  e.target_id = device_id;
  e.target_count = target_count;
  return e;
}

// Link snapshots of the peer-session backends: backend plugin ID to peer device ID to status.
using PeerLinkSnapshots =
    std::map<std::string, std::map<std::string, plugin::rpc::PeerLinkStatus>, std::less<>>;

class DeviceHost {
 public:
  virtual ~DeviceHost() = default;

  // Publishes one change event of kind "devices" naming one object ("device", "candidate" or
  // "channel").
  virtual void DevicesChanged(std::string_view object_type, std::string_view id) = 0;
  // The audit generation now (0 without a recorder) and a system event recorded under it.
  virtual uint64_t AuditGeneration() = 0;
  virtual void RecordAudit(uint64_t generation, const DeviceAuditEvent& event) = 0;
  // Hands a product event with its result to the host's hook.
  virtual void ProductEvent(const base::Context& ctx, std::string_view name,
                            std::string_view result) = 0;
  // Forgets the last auto-applied send sequence of a peer (under the engine lock).
  virtual void ForgetAutoApplied(std::string_view device_id) = 0;
  // Pushes the sync state to every peer-session backend, synchronously.
  virtual void SyncPeerStates() = 0;

  // Every peer-session backend's link snapshot (one collection per call).
  virtual PeerLinkSnapshots LinkSnapshots() { return {}; }
  // Whether the peer-session backend `instance_id` has a connected session with the device.
  virtual bool Connected(std::string_view /*instance_id*/, std::string_view /*device_id*/) {
    return false;
  }
  // Stops the peer's LAN-direct transfers on the peer-session backends of instance_id ("" for
  // every backend): all of them, or only inbound ones.
  virtual void StopLanPeer(std::string_view /*instance_id*/, std::string_view /*device_id*/,
                           bool /*inbound_only*/) {}
  // The relay transport, when one exists: whether it holds a usable route to the device, and the
  // revocation of a peer (its running receives cancelled; with forget also its route and tokens).
  virtual bool HasRelay() { return false; }
  virtual bool RelayRouteReady(std::string_view /*device_id*/) { return false; }
  virtual void RevokeRelayPeer(std::string_view /*device_id*/, bool /*forget*/) {}
};

}  // namespace zuvi::engine
