#include "engine/devices/channel_service.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/random.h"
#include "engine/core/error.h"
#include "engine/devices/device_service.h"
#include "engine/devices/directions.h"
#include "internal/store/store.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine {
namespace {

constexpr size_t kMaxRemoteContextBytes = 256;
constexpr std::string_view kNoBackend = "no such external-channel backend";
constexpr std::string_view kPairingUnsupported = "this backend does not support channel pairing";

// Empty, or exactly six ASCII digits.
bool ValidPairingCode(std::string_view code) {
  if (code.empty()) return true;
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The engine error for a failed plugin pairing, by the plugin's protocol error code.
base::Error PairingErr(const base::Error& err) {
  const std::string_view code = plugin::rpc::CodeOf(err);
  if (code == plugin::rpc::kCodeConflict) {
    return NewErr(codes::kConflict, "the backend already has a pairing or pairing is in progress");
  }
  if (code == plugin::rpc::kCodeUnsupported)
    return NewErr(codes::kUnsupported, kPairingUnsupported);
  if (code == plugin::rpc::kCodeInvalidState) {
    return NewErr(codes::kInvalidState, "the backend has no pairing to resume");
  }
  if (code == plugin::rpc::kCodeInvalidArgument) {
    return NewErr(codes::kInvalidArgument, "the provider rejected channel pairing");
  }
  return NewErr(codes::kUnavailable, "channel pairing could not complete");
}

base::Status CheckChangeArgs(std::string_view id, int64_t expected_revision) {
  if (id.empty() || expected_revision == 0) {
    return Fail(codes::kInvalidArgument, "ID and a non-zero ExpectedRevision are required");
  }
  return {};
}

}  // namespace

ChannelService::ChannelService(base::RankedMutex& mu, store::Store& db, DeviceService& devices,
                               std::string instance_id, ChannelGate& gate, DeviceHost& host)
    : mu_(mu),
      db_(db),
      devices_(devices),
      instance_id_(std::move(instance_id)),
      gate_(gate),
      host_(host) {}

std::shared_ptr<ChannelBackend> ChannelService::BackendOf(std::string_view id) {
  std::lock_guard lock(mu_);
  return gate_.ChannelBackendLocked(id);
}

Channel ChannelService::ToChannelLocked(const store::Channel& row) {
  Channel c;
  c.id = row.ID;
  c.backend_id = row.InstanceID;
  c.name = row.Name;
  c.reported_name = row.ReportedName;
  c.enabled = row.Enabled;
  c.auto_apply = row.AutoApply;
  if (auto b = gate_.ChannelBackendLocked(row.InstanceID)) {
    c.remote_revocation = b->RemoteRevocation();
  }
  c.revision = row.Revision;
  c.updated_ms = row.UpdatedMs;
  c.last_active_ms = row.LastActiveMs;
  c.last_error = row.LastError;
  return c;
}

Channel ChannelService::ToChannel(const store::Channel& row) {
  std::lock_guard lock(mu_);
  return ToChannelLocked(row);
}

void ChannelService::Changed(std::string_view id) { host_.DevicesChanged("channel", id); }

void ChannelService::Audit(uint64_t generation, std::string_view kind, const store::Channel& row) {
  DeviceAuditEvent e;
  e.kind = kind;
  e.target_id = row.ID;
  e.target_kind = "channel";
  e.backend_id = row.InstanceID;
  host_.RecordAudit(generation, e);
}

// A default registration blocked by an earlier removal gives an empty channel and publishes
// nothing.
base::Result<Channel> ChannelService::Register(const base::Context& ctx, uint64_t generation,
                                               const AddChannelRequest& req, Registration how) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.EnterChange(ctx));
  if (!BackendOf(req.backend_id)) return Fail(codes::kNotFound, kNoBackend);
  if (req.remote_context.empty() || req.remote_context.size() > kMaxRemoteContextBytes ||
      !ValidDeviceName(req.reported_name)) {
    return Fail(codes::kInvalidArgument, "invalid remote context or name");
  }
  const std::string candidate = instance_id_ + "-" + base::RandomHex(8);
  auto row =
      how == Registration::kExplicit
          ? db_.AddChannel(candidate, req.backend_id, req.remote_context, req.reported_name)
          : db_.EnsureChannel(candidate, req.backend_id, req.remote_context, req.reported_name);
  if (!row) return base::Err(ChannelStoreErr(row.error()));
  if (row->ID.empty()) return Channel{};
  if (row->ID == candidate) Audit(generation, "channel.added", *row);
  Changed(row->ID);
  return ToChannel(*row);
}

// One revision-checked change of a channel with its audit event.
template <typename StoreChange>
base::Result<Channel> ChannelService::ChangeChannel(const base::Context& ctx, std::string_view id,
                                                    int64_t expected_revision,
                                                    std::string_view audit_kind,
                                                    StoreChange change) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.EnterChange(ctx));
  ZUVI_RETURN_IF_ERROR(CheckChangeArgs(id, expected_revision));
  const uint64_t generation = host_.AuditGeneration();
  base::Result<store::Channel> row = change(db_);
  if (!row) return base::Err(ChannelStoreErr(row.error()));
  Audit(generation, audit_kind, *row);
  Changed(row->ID);
  return ToChannel(*row);
}

base::Result<Channel> ChannelService::PairChannel(const base::Context& ctx,
                                                  const PairChannelRequest& req) {
  if (!ValidPairingCode(req.code)) {
    return Fail(codes::kInvalidArgument, "channel pairing requires six ASCII digits");
  }
  std::shared_ptr<ChannelBackend> backend;
  {
    ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.EnterChange(ctx));
    backend = BackendOf(req.backend_id);
  }
  if (!backend) return Fail(codes::kNotFound, kNoBackend);
  if (backend->Preparing()) return Fail(codes::kUnavailable, "the backend is changing versions");
  if (!backend->CanPair()) return Fail(codes::kUnsupported, kPairingUnsupported);

  const uint64_t generation = host_.AuditGeneration();
  base::Result<ChannelPairing> paired = backend->PairChannel(ctx, req.code);
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  if (!paired) return base::Err(PairingErr(paired.error()));

  // No replacement of the backend may fall between this check and the recording.
  std::unique_lock start = gate_.HoldPluginStart();
  if (backend->Preparing()) return Fail(codes::kUnavailable, "the backend changed during pairing");
  AddChannelRequest add{req.backend_id, std::move(paired->remote_context),
                        std::move(paired->reported_name)};
  return Register(ctx, generation, add, Registration::kExplicit);
}

base::Result<Channel> ChannelService::AddChannel(const base::Context& ctx,
                                                 const AddChannelRequest& req) {
  return Register(ctx, host_.AuditGeneration(), req, Registration::kExplicit);
}

base::Status ChannelService::EnsureDefaultChannel(const base::Context& ctx,
                                                  const AddChannelRequest& req) {
  auto ch = Register(ctx, host_.AuditGeneration(), req, Registration::kDefault);
  if (!ch) return base::Err(ch.error());
  return {};
}

base::Result<std::vector<Channel>> ChannelService::ListChannels(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.EnterRead(ctx));
  auto rows = db_.Channels();
  if (!rows) return base::Err(ChannelStoreErr(rows.error()));
  std::vector<Channel> out;
  out.reserve(rows->size());
  std::lock_guard lock(mu_);
  for (const store::Channel& row : *rows) out.push_back(ToChannelLocked(row));
  return out;
}

base::Result<Channel> ChannelService::GetChannel(const base::Context& ctx, std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.EnterRead(ctx));
  auto row = db_.GetChannel(id);
  if (!row) return base::Err(ChannelStoreErr(row.error()));
  return ToChannel(*row);
}

base::Result<std::vector<Peer>> ChannelService::ListPeers(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.EnterRead(ctx));
  ZUVI_ASSIGN_OR_RETURN(std::vector<Device> devices, devices_.ListDevices());
  auto rows = db_.Channels();
  if (!rows) return base::Err(ChannelStoreErr(rows.error()));
  std::vector<Peer> out;
  out.reserve(devices.size() + rows->size());
  for (Device& d : devices) out.push_back(Peer{"device", std::move(d), std::nullopt});
  std::lock_guard lock(mu_);
  for (const store::Channel& row : *rows) {
    out.push_back(Peer{"channel", std::nullopt, ToChannelLocked(row)});
  }
  return out;
}

base::Result<Channel> ChannelService::RenameChannel(const base::Context& ctx,
                                                    const RenameChannelRequest& req) {
  if (!ValidDeviceName(req.name)) {
    return Fail(codes::kInvalidArgument, "name: at most 64 characters, one line");
  }
  return ChangeChannel(
      ctx, req.id, req.expected_revision, "channel.updated",
      [&](store::Store& db) { return db.SetChannelName(req.id, req.expected_revision, req.name); });
}

base::Result<Channel> ChannelService::SetChannelEnabled(const base::Context& ctx,
                                                        const SetChannelEnabledRequest& req) {
  return ChangeChannel(ctx, req.id, req.expected_revision,
                       req.enabled ? "channel.enabled" : "channel.disabled", [&](store::Store& db) {
                         return db.SetChannelEnabled(req.id, req.expected_revision, req.enabled);
                       });
}

base::Result<Channel> ChannelService::SetChannelAutoApply(const base::Context& ctx,
                                                          const SetChannelAutoApplyRequest& req) {
  return ChangeChannel(
      ctx, req.id, req.expected_revision,
      req.auto_apply ? "channel.auto_apply_enabled" : "channel.auto_apply_disabled",
      [&](store::Store& db) {
        return db.SetChannelAutoApply(req.id, req.expected_revision, req.auto_apply);
      });
}

base::Status ChannelService::RemoveChannel(const base::Context& ctx,
                                           const RemoveChannelRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.EnterChange(ctx));
  ZUVI_RETURN_IF_ERROR(CheckChangeArgs(req.id, req.expected_revision));
  auto row = db_.GetChannel(req.id);
  if (!row) return base::Err(ChannelStoreErr(row.error()));
  if (row->Revision != req.expected_revision) {
    return Fail(codes::kConflict, "the channel changed; reload it");
  }
  const uint64_t generation = host_.AuditGeneration();
  std::shared_ptr<ChannelBackend> backend = BackendOf(row->InstanceID);
  if (backend && backend->RemoteRevocation()) {
    if (row->Enabled) {
      auto disabled = db_.SetChannelEnabled(row->ID, row->Revision, false);
      if (!disabled) return base::Err(ChannelStoreErr(disabled.error()));
      *row = std::move(*disabled);
      Audit(generation, "channel.disabled", *row);
      Changed(row->ID);
    }
    if (backend->CanLeave()) {
      if (base::Status left = backend->LeaveChannel(ctx, row->ID); !left) {
        // The channel stays, disabled, and can be removed again later.
        if (auto st = db_.ReportChannel(row->ID, row->LastActiveMs, "remove_failed"); !st) {
          return base::Err(ChannelStoreErr(st.error()));
        }
        Changed(row->ID);
        return base::Err(
            NewRetryableErr(codes::kUnavailable, "the backend could not leave the remote group"));
      }
    }
  }
  if (base::Status st = db_.RemoveChannel(row->ID, row->Revision); !st) {
    return base::Err(ChannelStoreErr(st.error()));
  }
  Audit(generation, "channel.removed", *row);
  Changed(row->ID);
  return {};
}

}  // namespace zuvi::engine
