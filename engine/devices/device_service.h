// The engine's records of remote devices and their bindings to sync backend instances: reads
// projected into the API records, the user's revision-checked changes (rename, trust, approve,
// binding authorisation, switch and directions, removal, unpairing), and the services peer
// authentication and the send and receive paths call (RecordPeer, AllowedPeerOn).
//
// Every change is one revision-checked store statement or transaction; the service holds no lock
// across a store call and takes none of its own (concurrent changes are decided by the store's
// revision checks). Events, audit records and peer-state pushes follow only a successful store
// change. Callers pass the engine's entry guard first; the argument checks that the guard must not
// hide (CheckSetBindingPolicy, CheckUpdateBinding) are public so the facade can run them before.
//
// Thread safety: every method may be called from any thread without the engine lock held.
// Ownership: the store and the host must outlive the service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/devices/device_host.h"
#include "engine/devices/device_types.h"
#include "internal/store/records.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

// RecordPeer refuses a new (or returning revoked) device while this many devices are pending.
inline constexpr int kMaxPendingDevices = 64;
inline const base::ErrorKind kErrTooManyUnapproved{"too many unapproved devices"};

struct RenameDeviceRequest {
  std::string id;
  int64_t expected_revision = 0;
  std::string name;
};

struct TrustDeviceRequest {
  std::string id;
  int64_t expected_revision = 0;
  std::string expected_fingerprint;
};

struct BindingRequest {
  std::string id;
  int64_t expected_revision = 0;
};

struct ApproveDeviceRequest {
  std::string id;
  int64_t expected_revision = 0;
  std::string expected_fingerprint;
  std::vector<BindingRequest> bindings;  // every pending binding with its revision
};

struct UnpairDeviceRequest {
  std::string id;
  int64_t expected_revision = 0;
};

struct SetBindingSyncRequest {
  std::string id;
  int64_t expected_revision = 0;
  bool enabled = false;
};

struct SetBindingPolicyRequest {
  std::string id;
  int64_t expected_revision = 0;
  BindingSyncPolicy policy;
};

struct UpdateBindingRequest {
  std::string id;
  int64_t expected_revision = 0;
  std::optional<bool> enabled;
  std::optional<BindingSyncPolicy> policy;
};

// A peer as stored once recorded: its device and its binding on the backend it was met on.
struct PeerRecord {
  store::Device device;
  store::Binding binding;
};

class DeviceService {
 public:
  // own_public_key: this device's 32-byte public key, for fingerprints. local_info is this
  // device's own kind and OS, normalised here.
  DeviceService(store::Store& db, std::vector<uint8_t> own_public_key, DeviceInfo local_info,
                DeviceHost& host);

  // ---- reads (engine errors: DeviceStoreErr) ----
  // Every device that is not revoked, oldest first, each with its bindings.
  base::Result<std::vector<Device>> ListDevices();
  // One device; a revoked or unknown one is not_found "no such device or binding".
  base::Result<Device> GetDevice(std::string_view id);

  // ---- device changes ----
  base::Result<Device> RenameDevice(const base::Context& ctx, const RenameDeviceRequest& req);
  base::Result<Device> TrustDevice(const base::Context& ctx, const TrustDeviceRequest& req);
  base::Result<Device> ApproveDevice(const base::Context& ctx, const ApproveDeviceRequest& req);
  base::Status UnpairDevice(const base::Context& ctx, const UnpairDeviceRequest& req);

  // ---- binding changes ----
  static base::Status CheckSetBindingPolicy(const SetBindingPolicyRequest& req);
  static base::Status CheckUpdateBinding(const UpdateBindingRequest& req);
  base::Result<DeviceBinding> AuthorizeBinding(const base::Context& ctx, std::string_view id,
                                               int64_t expected_revision);
  base::Result<DeviceBinding> SetBindingSync(const base::Context& ctx,
                                             const SetBindingSyncRequest& req);
  base::Result<DeviceBinding> SetBindingPolicy(const base::Context& ctx,
                                               const SetBindingPolicyRequest& req);
  base::Result<DeviceBinding> UpdateBinding(const base::Context& ctx,
                                            const UpdateBindingRequest& req);
  base::Status RemoveBinding(const base::Context& ctx, std::string_view id,
                             int64_t expected_revision);

  // ---- services of peer authentication and the send and receive paths ----
  // Records a peer that proved its identity on backend instance_id: the device (pending when
  // new) and its binding, the endpoint and the ticket flag. kErrTooManyUnapproved when the device
  // is new or revoked and kMaxPendingDevices are pending; the store's key conflict when the ID is
  // stored with another key. Store errors are returned as the store gave them.
  base::Result<PeerRecord> RecordPeer(std::string_view instance_id,
                                      std::span<const uint8_t> public_key, std::string_view name,
                                      std::string_view address,
                                      std::span<const uint8_t> remote_context, bool ticket);
  // True when the device is trusted and its binding on instance_id authorised (the sync switch is
  // not consulted); false for a missing device or binding; other store failures returned.
  base::Result<bool> AllowedPeerOn(std::string_view instance_id, std::string_view device_id);
  // This device's own kind and OS.
  const DeviceInfo& LocalDeviceInfo() const { return local_info_; }

  // Projections of stored rows (the link snapshots are collected once per call).
  Device ToDevice(const store::Device& d, const std::vector<store::Binding>& bindings,
                  const PeerLinkSnapshots& links);
  DeviceBinding ToBinding(const store::Binding& b, const PeerLinkSnapshots& links);

 private:
  base::Result<store::Device> CheckFingerprint(std::string_view id, std::string_view expected);
  using BindingChange = std::function<base::Result<store::Binding>()>;
  base::Result<DeviceBinding> BindingOp(std::string_view id, int64_t expected_revision,
                                        std::string_view audit_kind, bool push_peers,
                                        const BindingChange& change);
  base::Result<Device> Reload(std::string_view id);
  void BindingAudit(uint64_t generation, std::string_view kind, const store::Binding& b);

  store::Store& db_;
  const std::vector<uint8_t> own_public_key_;
  const DeviceInfo local_info_;
  DeviceHost& host_;
};

}  // namespace zuvi::engine
