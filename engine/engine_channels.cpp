// The Engine's external-channel operations: pairing with a remote group through a channel
// backend's plugin, registering, listing, renaming, switching and removing channels, and the peer
// list of devices and channels. Reads pass the plain history gate, changes the write gate; no
// engine lock is held across a store call or a plugin call.
#include <algorithm>
#include <mutex>
#include <utility>

#include "base/random.h"
#include "engine/channel_backends.h"
#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/devices/device_service.h"
#include "engine/devices/directions.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "engine/history/history_gate.h"
#include "engine/lifecycle/lifecycle.h"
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

// REQUIRES: mu held.
std::shared_ptr<ChannelBackend> ChannelBackendLocked(Core& core, std::string_view id) {
  auto* source = dynamic_cast<ChannelBackendSource*>(core.nb.plugins.get());
  return source != nullptr ? source->ChannelBackendLocked(id) : nullptr;
}

std::shared_ptr<ChannelBackend> ChannelBackendOf(Core& core, std::string_view id) {
  std::lock_guard lock(core.mu());
  return ChannelBackendLocked(core, id);
}

// The API record of a stored channel. REQUIRES: mu held.
Channel ToChannelLocked(Core& core, const store::Channel& row) {
  Channel c;
  c.id = row.ID;
  c.backend_id = row.InstanceID;
  c.name = row.Name;
  c.reported_name = row.ReportedName;
  c.enabled = row.Enabled;
  c.auto_apply = row.AutoApply;
  if (auto b = ChannelBackendLocked(core, row.InstanceID)) {
    c.remote_revocation = b->RemoteRevocation();
  }
  c.revision = row.Revision;
  c.updated_ms = row.UpdatedMs;
  c.last_active_ms = row.LastActiveMs;
  c.last_error = row.LastError;
  return c;
}

Channel ToChannel(Core& core, const store::Channel& row) {
  std::lock_guard lock(core.mu());
  return ToChannelLocked(core, row);
}

// One "devices" change naming the channel.
void ChannelChanged(Core& core, std::string_view id) {
  std::lock_guard lock(core.mu());
  core.events->PublishLocked({event_kinds::kDevices}, {ObjectRef{"channel", std::string(id)}});
}

void RecordChannelAudit(Core& core, uint64_t generation, std::string_view kind,
                        const store::Channel& row) {
  SystemAuditEvent e;
  e.kind = kind;
  e.actor_id = row.ID;
  e.target_id = row.ID;
  e.target_kind = "channel";
  e.backend_id = row.InstanceID;
  core.nb.audit->RecordSystem(generation, e);
}

enum class Registration { kExplicit, kDefault };

// Registers a channel, or finds the one with the same backend and remote context. A default
// registration blocked by an earlier removal gives an empty channel and publishes nothing.
base::Result<Channel> RegisterChannel(Core& core,
                                      const base::Context& ctx, uint64_t generation,
                                      const AddChannelRequest& req, Registration how) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core.history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  if (!ChannelBackendOf(core, req.backend_id)) return Fail(codes::kNotFound, kNoBackend);
  if (req.remote_context.empty() || req.remote_context.size() > kMaxRemoteContextBytes ||
      !ValidDeviceName(req.reported_name)) {
    return Fail(codes::kInvalidArgument, "invalid remote context or name");
  }
  const std::string candidate = core.instance_id + "-" + base::RandomHex(8);
  store::Store& db = core.storage->Db();
  auto row =
      how == Registration::kExplicit
          ? db.AddChannel(candidate, req.backend_id, req.remote_context, req.reported_name)
          : db.EnsureChannel(candidate, req.backend_id, req.remote_context, req.reported_name);
  if (!row) return base::Err(ChannelStoreErr(row.error()));
  if (row->ID.empty()) return Channel{};
  if (row->ID == candidate) RecordChannelAudit(core, generation, "channel.added", *row);
  ChannelChanged(core, row->ID);
  return ToChannel(core, *row);
}

base::Status CheckChangeArgs(std::string_view id, int64_t expected_revision) {
  if (id.empty() || expected_revision == 0) {
    return Fail(codes::kInvalidArgument, "ID and a non-zero ExpectedRevision are required");
  }
  return {};
}

// One revision-checked change of a channel with its audit event.
template <typename Change>
base::Result<Channel> ChangeChannel(Core& core, const base::Context& ctx,
                                    std::string_view id, int64_t expected_revision,
                                    std::string_view audit_kind, Change change) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core.history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  ZUVI_RETURN_IF_ERROR(CheckChangeArgs(id, expected_revision));
  const uint64_t generation = core.nb.audit->Generation();
  base::Result<store::Channel> row = change(core.storage->Db());
  if (!row) return base::Err(ChannelStoreErr(row.error()));
  RecordChannelAudit(core, generation, audit_kind, *row);
  ChannelChanged(core, row->ID);
  return ToChannel(core, *row);
}

}  // namespace

base::Result<Channel> Engine::PairChannel(const base::Context& ctx, const PairChannelRequest& req) {
  if (!ValidPairingCode(req.code)) {
    return Fail(codes::kInvalidArgument, "channel pairing requires six ASCII digits");
  }
  std::shared_ptr<ChannelBackend> backend;
  {
    ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                          core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
    backend = ChannelBackendOf(*core_, req.backend_id);
  }
  if (!backend) return Fail(codes::kNotFound, kNoBackend);
  if (backend->Preparing()) return Fail(codes::kUnavailable, "the backend is changing versions");
  if (!backend->CanPair()) return Fail(codes::kUnsupported, kPairingUnsupported);

  const uint64_t generation = core_->nb.audit->Generation();
  base::Result<ChannelPairing> paired = backend->PairChannel(ctx, req.code);
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  if (!paired) return base::Err(PairingErr(paired.error()));

  // No replacement of the backend may fall between this check and the recording.
  std::lock_guard start(life_->plugin_start_mu());
  if (backend->Preparing()) return Fail(codes::kUnavailable, "the backend changed during pairing");
  AddChannelRequest add{req.backend_id, std::move(paired->remote_context),
                        std::move(paired->reported_name)};
  return RegisterChannel(*core_, ctx, generation, add, Registration::kExplicit);
}

base::Result<Channel> Engine::AddChannel(const base::Context& ctx, const AddChannelRequest& req) {
  return RegisterChannel(*core_, ctx, core_->nb.audit->Generation(), req,
                         Registration::kExplicit);
}

base::Status Engine::EnsureDefaultChannel(const base::Context& ctx, const AddChannelRequest& req) {
  auto ch = RegisterChannel(*core_, ctx, core_->nb.audit->Generation(), req,
                            Registration::kDefault);
  if (!ch) return base::Err(ch.error());
  return {};
}

base::Result<std::vector<Channel>> Engine::ListChannels(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, core_->history_gate->Enter(ctx, HistoryAccess::kAny));
  auto rows = core_->storage->Db().Channels();
  if (!rows) return base::Err(ChannelStoreErr(rows.error()));
  std::vector<Channel> out;
  out.reserve(rows->size());
  std::lock_guard lock(core_->mu());
  for (const store::Channel& row : *rows) out.push_back(ToChannelLocked(*core_, row));
  return out;
}

base::Result<Channel> Engine::GetChannel(const base::Context& ctx, std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, core_->history_gate->Enter(ctx, HistoryAccess::kAny));
  auto row = core_->storage->Db().GetChannel(id);
  if (!row) return base::Err(ChannelStoreErr(row.error()));
  return ToChannel(*core_, *row);
}

base::Result<std::vector<Peer>> Engine::ListPeers(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, core_->history_gate->Enter(ctx, HistoryAccess::kAny));
  ZUVI_ASSIGN_OR_RETURN(std::vector<Device> devices, core_->devices->ListDevices());
  auto rows = core_->storage->Db().Channels();
  if (!rows) return base::Err(ChannelStoreErr(rows.error()));
  std::vector<Peer> out;
  out.reserve(devices.size() + rows->size());
  for (Device& d : devices) out.push_back(Peer{"device", std::move(d), std::nullopt});
  std::lock_guard lock(core_->mu());
  for (const store::Channel& row : *rows) {
    out.push_back(Peer{"channel", std::nullopt, ToChannelLocked(*core_, row)});
  }
  return out;
}

base::Result<Channel> Engine::RenameChannel(const base::Context& ctx,
                                            const RenameChannelRequest& req) {
  if (!ValidDeviceName(req.name)) {
    return Fail(codes::kInvalidArgument, "name: at most 64 characters, one line");
  }
  return ChangeChannel(
      *core_, ctx, req.id, req.expected_revision, "channel.updated",
      [&](store::Store& db) { return db.SetChannelName(req.id, req.expected_revision, req.name); });
}

base::Result<Channel> Engine::SetChannelEnabled(const base::Context& ctx,
                                                const SetChannelEnabledRequest& req) {
  return ChangeChannel(*core_, ctx, req.id, req.expected_revision,
                       req.enabled ? "channel.enabled" : "channel.disabled", [&](store::Store& db) {
                         return db.SetChannelEnabled(req.id, req.expected_revision, req.enabled);
                       });
}

base::Result<Channel> Engine::SetChannelAutoApply(const base::Context& ctx,
                                                  const SetChannelAutoApplyRequest& req) {
  return ChangeChannel(
      *core_, ctx, req.id, req.expected_revision,
      req.auto_apply ? "channel.auto_apply_enabled" : "channel.auto_apply_disabled",
      [&](store::Store& db) {
        return db.SetChannelAutoApply(req.id, req.expected_revision, req.auto_apply);
      });
}

base::Status Engine::RemoveChannel(const base::Context& ctx, const RemoveChannelRequest& req) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        core_->history_gate->Enter(ctx, HistoryAccess::kCreatedOrRunning));
  ZUVI_RETURN_IF_ERROR(CheckChangeArgs(req.id, req.expected_revision));
  store::Store& db = core_->storage->Db();
  auto row = db.GetChannel(req.id);
  if (!row) return base::Err(ChannelStoreErr(row.error()));
  if (row->Revision != req.expected_revision) {
    return Fail(codes::kConflict, "the channel changed; reload it");
  }
  const uint64_t generation = core_->nb.audit->Generation();
  std::shared_ptr<ChannelBackend> backend = ChannelBackendOf(*core_, row->InstanceID);
  if (backend && backend->RemoteRevocation()) {
    if (row->Enabled) {
      auto disabled = db.SetChannelEnabled(row->ID, row->Revision, false);
      if (!disabled) return base::Err(ChannelStoreErr(disabled.error()));
      *row = std::move(*disabled);
      RecordChannelAudit(*core_, generation, "channel.disabled", *row);
      ChannelChanged(*core_, row->ID);
    }
    if (backend->CanLeave()) {
      if (base::Status left = backend->LeaveChannel(ctx, row->ID); !left) {
        // The channel stays, disabled, and can be removed again later.
        if (auto st = db.ReportChannel(row->ID, row->LastActiveMs, "remove_failed"); !st) {
          return base::Err(ChannelStoreErr(st.error()));
        }
        ChannelChanged(*core_, row->ID);
        return base::Err(
            NewRetryableErr(codes::kUnavailable, "the backend could not leave the remote group"));
      }
    }
  }
  if (base::Status st = db.RemoveChannel(row->ID, row->Revision); !st) {
    return base::Err(ChannelStoreErr(st.error()));
  }
  RecordChannelAudit(*core_, generation, "channel.removed", *row);
  ChannelChanged(*core_, row->ID);
  return {};
}

}  // namespace zuvi::engine
