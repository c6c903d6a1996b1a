#include "engine/devices/device_service.h"

#include <map>
#include <set>

#include "base/random.h"
#include "base/text.h"
#include "engine/core/error.h"
#include "engine/devices/directions.h"
#include "internal/identity/identity.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kTrusted = "trusted";
constexpr std::string_view kRevoked = "revoked";
constexpr std::string_view kPending = "pending";
constexpr std::string_view kAuthorized = "authorized";

base::Error StoreErr(const base::Error& err) { return DeviceStoreErr(err); }

std::unexpected<base::Error> Invalid(std::string_view message) {
  return Fail(codes::kInvalidArgument, message);
}

constexpr std::string_view kIdAndRevision = "ID and a non-zero ExpectedRevision are required";
constexpr std::string_view kPolicyRequired =
    "valid text, images and files sync directions are required";

store::BindingPolicy ToStorePolicy(const BindingSyncPolicy& p) {
  return {p.text, p.images, p.files};
}

BindingSyncPolicy FromStorePolicy(const store::BindingPolicy& p) {
  return NormalizedPolicy({p.Text, p.Images, p.Files});
}

}  // namespace

DeviceService::DeviceService(store::Store& db, std::vector<uint8_t> own_public_key,
                             DeviceInfo local_info, DeviceHost& host)
    : db_(db),
      own_public_key_(std::move(own_public_key)),
      local_info_(NormalizeDeviceInfo(std::move(local_info))),
      host_(host) {}

// ---- projections ----

DeviceBinding DeviceService::ToBinding(const store::Binding& b, const PeerLinkSnapshots& links) {
  DeviceBinding out;
  out.id = b.ID;
  out.instance_id = b.InstanceID;
  out.state = b.State;
  out.sync_enabled = b.SyncEnabled;
  out.policy = FromStorePolicy(b.Policy);
  out.revision = b.Revision;
  out.last_active_ms = b.LastActiveMs;
  out.last_error = b.LastError;
  out.ticket = b.Ticket;
  out.connection = "disconnected";
  const auto backend = links.find(b.InstanceID);
  const plugin::rpc::PeerLinkStatus* snapshot = nullptr;
  if (backend != links.end()) {
    const auto it = backend->second.find(b.DeviceID);
    if (it != backend->second.end() && plugin::rpc::Validate(it->second).has_value()) {
      snapshot = &it->second;
    }
  }
  if (host_.Connected(b.InstanceID, b.DeviceID)) {
    out.connection = "connected";
    if (snapshot != nullptr) {
      out.connection_path = snapshot->path;
      out.latency_ms = snapshot->latency_ms;
      out.last_checked_ms = snapshot->last_checked_ms;
    }
  } else if (snapshot != nullptr) {
    if (snapshot->state == "connecting" && b.State == kAuthorized) out.connection = "connecting";
    out.last_checked_ms = snapshot->last_checked_ms;
  }
  out.relay_route_ready = b.State == kAuthorized && b.SyncEnabled && host_.HasRelay() &&
                          host_.RelayRouteReady(b.DeviceID);
  return out;
}

Device DeviceService::ToDevice(const store::Device& d, const std::vector<store::Binding>& bindings,
                               const PeerLinkSnapshots& links) {
  Device out;
  out.id = d.ID;
  out.name = d.Name;
  out.reported_name = d.ReportedName;
  out.fingerprint = identity::Fingerprint(own_public_key_, d.PublicKey);
  out.trust = d.Trust;
  out.revision = d.Revision;
  out.updated_ms = d.UpdatedMs;
  if (d.Trust == kTrusted && (!d.DeviceKind.empty() || !d.DeviceOS.empty())) {
    out.device_info = NormalizeDeviceInfo({d.DeviceKind, d.DeviceOS});
  }
  out.bindings.reserve(bindings.size());
  for (const store::Binding& b : bindings) out.bindings.push_back(ToBinding(b, links));
  return out;
}

// ---- reads ----

base::Result<std::vector<Device>> DeviceService::ListDevices() {
  auto rows = db_.Devices();
  if (!rows) return base::Err(StoreErr(rows.error()));
  const PeerLinkSnapshots links = host_.LinkSnapshots();
  std::vector<Device> out;
  out.reserve(rows->size());
  for (const store::Device& d : *rows) {
    auto bindings = db_.Bindings(d.ID);
    if (!bindings) return base::Err(StoreErr(bindings.error()));
    out.push_back(ToDevice(d, *bindings, links));
  }
  return out;
}

base::Result<Device> DeviceService::GetDevice(std::string_view id) {
  auto d = db_.GetDevice(id);
  if (!d) return base::Err(StoreErr(d.error()));
  if (d->Trust == kRevoked) return base::Err(StoreErr(store::kErrNoDevice));
  auto bindings = db_.Bindings(id);
  if (!bindings) return base::Err(StoreErr(bindings.error()));
  return ToDevice(*d, *bindings, host_.LinkSnapshots());
}

base::Result<Device> DeviceService::Reload(std::string_view id) { return GetDevice(id); }

// ---- device changes ----

base::Result<Device> DeviceService::RenameDevice(const base::Context&,
                                                 const RenameDeviceRequest& req) {
  if (req.id.empty() || req.expected_revision == 0 || !ValidDeviceName(req.name)) {
    return Invalid(
        "ID, a non-zero ExpectedRevision and a valid name (at most 64 bytes, no control "
        "characters) are required");
  }
  auto renamed = db_.SetDeviceName(req.id, req.expected_revision, req.name);
  if (!renamed) return base::Err(StoreErr(renamed.error()));
  host_.DevicesChanged("device", req.id);
  return Reload(req.id);
}

base::Result<store::Device> DeviceService::CheckFingerprint(std::string_view id,
                                                            std::string_view expected) {
  auto d = db_.GetDevice(id);
  if (!d) return base::Err(StoreErr(d.error()));
  const std::string actual = identity::Fingerprint(own_public_key_, d->PublicKey);
  if (NormFingerprint(expected) != NormFingerprint(actual)) {
    return Fail(codes::kIdentityMismatch, "the fingerprint does not match this device");
  }
  return d;
}

base::Result<Device> DeviceService::TrustDevice(const base::Context&,
                                                const TrustDeviceRequest& req) {
  if (req.id.empty() || req.expected_revision == 0 || req.expected_fingerprint.empty()) {
    return Invalid("ID, a non-zero ExpectedRevision and ExpectedFingerprint are required");
  }
  auto before = CheckFingerprint(req.id, req.expected_fingerprint);
  if (!before) return base::Err(before.error());
  const uint64_t generation = host_.AuditGeneration();
  auto trusted = db_.TrustDevice(req.id, req.expected_revision);
  if (!trusted) return base::Err(StoreErr(trusted.error()));
  if (before->Trust != kTrusted) {
    host_.RecordAudit(generation, DeviceEvent("trust.device_trusted", req.id));
  }
  host_.SyncPeerStates();
  host_.DevicesChanged("device", req.id);
  return Reload(req.id);
}

base::Result<Device> DeviceService::ApproveDevice(const base::Context& ctx,
                                                  const ApproveDeviceRequest& req) {
  if (req.id.empty() || req.expected_revision <= 0 ||
      base::TrimSpace(req.expected_fingerprint).empty() || req.bindings.empty()) {
    return Invalid("device revision, fingerprint and pending binding revisions are required");
  }
  std::map<std::string, int64_t> bindings;
  for (const BindingRequest& b : req.bindings) {
    if (b.id.empty() || b.expected_revision <= 0 ||
        !bindings.emplace(b.id, b.expected_revision).second) {
      return Invalid("invalid binding revisions");
    }
  }
  auto before = CheckFingerprint(req.id, req.expected_fingerprint);
  if (!before) return base::Err(before.error());
  const uint64_t generation = host_.AuditGeneration();
  if (auto st = db_.ApproveDevice(req.id, req.expected_revision, bindings); !st) {
    return base::Err(StoreErr(st.error()));
  }
  host_.RecordAudit(generation, DeviceEvent("trust.device_approved", req.id,
                                            static_cast<int64_t>(req.bindings.size())));
  host_.SyncPeerStates();
  host_.DevicesChanged("device", req.id);
  if (before->Trust != kTrusted) host_.ProductEvent(ctx, "pairing_completed", "succeeded");
  return Reload(req.id);
}

base::Status DeviceService::UnpairDevice(const base::Context&, const UnpairDeviceRequest& req) {
  if (req.id.empty() || req.expected_revision == 0) return Invalid(kIdAndRevision);
  const uint64_t generation = host_.AuditGeneration();
  if (auto st = db_.RevokeDevice(req.id, req.expected_revision); !st) {
    return base::Err(StoreErr(st.error()));
  }
  host_.ForgetAutoApplied(req.id);
  host_.RecordAudit(generation, DeviceEvent("trust.device_revoked", req.id));
  // Introductions made by a device no longer trusted are worthless; a failure leaves rows that
  // age out on their own.
  (void)db_.DropIntroducer(req.id);
  host_.StopLanPeer("", req.id, false);  // its bindings are gone on every backend
  if (host_.HasRelay()) host_.RevokeRelayPeer(req.id, true);
  host_.SyncPeerStates();
  host_.DevicesChanged("device", req.id);
  host_.DevicesChanged("candidate", req.id);
  return {};
}

// ---- binding changes ----

base::Status DeviceService::CheckSetBindingPolicy(const SetBindingPolicyRequest& req) {
  if (!ValidPolicy(req.policy)) return Invalid(kPolicyRequired);
  return {};
}

base::Status DeviceService::CheckUpdateBinding(const UpdateBindingRequest& req) {
  if (!req.enabled && !req.policy) return Invalid("enabled or policy is required");
  if (req.policy && !ValidPolicy(*req.policy)) return Invalid(kPolicyRequired);
  return {};
}

void DeviceService::BindingAudit(uint64_t generation, std::string_view kind,
                                 const store::Binding& b) {
  DeviceAuditEvent e = DeviceEvent(kind, b.DeviceID);
  e.binding_id = b.ID;
  e.backend_id = b.InstanceID;
  host_.RecordAudit(generation, e);
}

base::Result<DeviceBinding> DeviceService::BindingOp(std::string_view id, int64_t expected_revision,
                                                     std::string_view audit_kind, bool push_peers,
                                                     const BindingChange& change) {
  if (id.empty() || expected_revision == 0) return Invalid(kIdAndRevision);
  const uint64_t generation = host_.AuditGeneration();
  auto changed = change();
  if (!changed) return base::Err(StoreErr(changed.error()));
  const store::Binding& b = *changed;
  BindingAudit(generation, audit_kind, b);
  const bool switched_off = !b.SyncEnabled;
  if (switched_off || !AllowsReceive(FromStorePolicy(b.Policy).files)) {
    host_.StopLanPeer(b.InstanceID, b.DeviceID, !switched_off);
  }
  if (push_peers) {
    host_.SyncPeerStates();
    if (switched_off && host_.HasRelay()) host_.RevokeRelayPeer(b.DeviceID, false);
  }
  host_.DevicesChanged("device", b.DeviceID);
  return ToBinding(b, host_.LinkSnapshots());
}

base::Result<DeviceBinding> DeviceService::AuthorizeBinding(const base::Context&,
                                                            std::string_view id,
                                                            int64_t expected_revision) {
  return BindingOp(id, expected_revision, "trust.binding_authorized", true,
                   [&] { return db_.AuthorizeBinding(id, expected_revision); });
}

base::Result<DeviceBinding> DeviceService::SetBindingSync(const base::Context&,
                                                          const SetBindingSyncRequest& req) {
  return BindingOp(req.id, req.expected_revision, "trust.binding_updated", true,
                   [&] { return db_.SetBindingSync(req.id, req.expected_revision, req.enabled); });
}

base::Result<DeviceBinding> DeviceService::SetBindingPolicy(const base::Context&,
                                                            const SetBindingPolicyRequest& req) {
  if (auto st = CheckSetBindingPolicy(req); !st) return base::Err(st.error());
  return BindingOp(req.id, req.expected_revision, "trust.binding_updated", false, [&] {
    return db_.SetBindingPolicy(req.id, req.expected_revision, ToStorePolicy(req.policy));
  });
}

base::Result<DeviceBinding> DeviceService::UpdateBinding(const base::Context&,
                                                         const UpdateBindingRequest& req) {
  if (auto st = CheckUpdateBinding(req); !st) return base::Err(st.error());
  std::optional<store::BindingPolicy> policy;
  if (req.policy) policy = ToStorePolicy(*req.policy);
  return BindingOp(
      req.id, req.expected_revision, "trust.binding_updated", req.enabled.has_value(),
      [&] { return db_.UpdateBinding(req.id, req.expected_revision, req.enabled, policy); });
}

base::Status DeviceService::RemoveBinding(const base::Context&, std::string_view id,
                                          int64_t expected_revision) {
  if (id.empty() || expected_revision == 0) return Invalid(kIdAndRevision);
  auto b = db_.GetBinding(id);
  if (!b) return base::Err(StoreErr(b.error()));
  const uint64_t generation = host_.AuditGeneration();
  if (auto st = db_.RemoveBinding(id, expected_revision); !st) {
    return base::Err(StoreErr(st.error()));
  }
  BindingAudit(generation, "trust.binding_removed", *b);
  host_.StopLanPeer(b->InstanceID, b->DeviceID, false);
  if (host_.HasRelay()) host_.RevokeRelayPeer(b->DeviceID, true);
  host_.SyncPeerStates();
  host_.DevicesChanged("device", b->DeviceID);
  return {};
}

// ---- peers ----

base::Result<PeerRecord> DeviceService::RecordPeer(std::string_view instance_id,
                                                   std::span<const uint8_t> public_key,
                                                   std::string_view name, std::string_view address,
                                                   std::span<const uint8_t> remote_context,
                                                   bool ticket) {
  const std::string device_id = identity::DeviceID(public_key);
  std::optional<store::Device> before;
  if (auto d = db_.GetDevice(device_id)) {
    before = std::move(*d);
  } else if (!d.error().Is(store::kErrNoDevice)) {
    return base::Err(d.error());
  }
  if (!before || before->Trust == kRevoked) {
    auto all = db_.Devices();
    if (!all) return base::Err(all.error());
    int pending = 0;
    for (const store::Device& d : *all) pending += d.Trust == kPending ? 1 : 0;
    if (pending >= kMaxPendingDevices) return base::Err(kErrTooManyUnapproved);
  }
  const std::string_view reported = name.size() > 64 ? std::string_view() : name;
  auto device = db_.AddDevice(device_id, public_key, reported);
  if (!device) return base::Err(device.error());

  std::optional<store::Binding> old_binding;
  if (auto b = db_.InstanceBinding(device_id, instance_id)) {
    old_binding = std::move(*b);
  } else if (!b.error().Is(store::kErrNoBinding)) {
    return base::Err(b.error());
  }
  auto binding = db_.AddBinding(base::RandomHex(16), device_id, instance_id, remote_context);
  if (!binding) return base::Err(binding.error());

  const store::Bytes endpoint =
      address.empty() ? binding->Endpoint : store::Bytes(address.begin(), address.end());
  const bool has_ticket = ticket || binding->Ticket;
  const bool ticket_changed = has_ticket != binding->Ticket;
  if (endpoint != binding->Endpoint || ticket_changed) {
    if (auto st = db_.SetBindingEndpoint(binding->ID, endpoint, has_ticket); !st) {
      return base::Err(st.error());
    }
    binding->Endpoint = endpoint;
    binding->Ticket = has_ticket;
  }
  const bool device_changed = !before || before->Revision != device->Revision;
  const bool binding_changed =
      !old_binding || old_binding->Revision != binding->Revision || old_binding->ID != binding->ID;
  if (device_changed || binding_changed || ticket_changed) {
    host_.DevicesChanged("device", device_id);
  }
  return PeerRecord{std::move(*device), std::move(*binding)};
}

base::Result<bool> DeviceService::AllowedPeerOn(std::string_view instance_id,
                                                std::string_view device_id) {
  auto d = db_.GetDevice(device_id);
  if (!d) {
    if (d.error().Is(store::kErrNoDevice)) return false;
    return base::Err(d.error());
  }
  if (d->Trust != kTrusted) return false;
  auto b = db_.InstanceBinding(device_id, instance_id);
  if (!b) {
    if (b.error().Is(store::kErrNoBinding)) return false;
    return base::Err(b.error());
  }
  return b->State == kAuthorized;
}

}  // namespace zuvi::engine
