#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/projections.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "internal/localapi/errors.h"

namespace zuvi::desktopui {
namespace {

using devices::DevicesState;

constexpr int64_t kInvitationCancelTimeoutMs = 15'000;
// The toast of a code or ticket the open invitation could not make.
constexpr std::string_view kInvitationToast = "invitation-failed";

// Only a running channel that can pair serves an invitation.
bool IsPairable(const SyncChannel& c) { return c.pairing && c.state == "running"; }

DeviceBinding* FindBinding(ViewState& v, std::string_view id) {
  for (Device& d : v.live->roster.devices) {
    for (DeviceBinding& b : d.bindings) {
      if (b.id == id) return &b;
    }
  }
  return nullptr;
}

Device* FindDevice(ViewState& v, std::string_view id) {
  return FindByID(v.live->roster.devices, id);
}

ExternalChannel* FindChannel(ViewState& v, std::string_view id) {
  return FindByID(v.live->roster.channels, id);
}

std::map<std::string, std::string> ChannelImplementations(const ViewState& v) {
  std::map<std::string, std::string> out;
  for (const SyncChannel& c : v.live->roster.sync_channels) out[c.id] = c.implementation_id;
  return out;
}

// The success notice of a device action, translated when the table has it.
std::function<void(ViewState&)> Notice(std::string key) {
  return [key = std::move(key)](ViewState& view) { ToastSuccess(view, Tr(view, key)); };
}

// What a binding looked like before an optimistic edit.
struct BindingBefore {
  std::string id;
  int64_t revision = 0;
  bool sync_enabled = false;
  std::optional<BindingPolicy> policy;  // set when the edit changed it
};

// Puts the remembered values back, but only on a binding still at the revision that was sent.
void Revert(ViewState& v, const BindingBefore& before) {
  DeviceBinding* b = FindBinding(v, before.id);
  if (b == nullptr || b->revision != before.revision) return;
  b->sync_enabled = before.sync_enabled;
  if (before.policy) b->policy = *before.policy;
}

// Sends one binding edit; an error posts the revert, an answer with an ID posts its record.
base::Status SendBindingEdit(const std::shared_ptr<LiveCore>& core, const base::Context& ctx,
                             const std::string& id, const api::BindingEdit& edit,
                             const std::optional<BindingBefore>& before) {
  api::Reply<base::json::Value> r = core->client->SetBindingSync(ctx, id, edit);
  if (!r.ok()) {
    if (before && !core->Post(ctx, [b = *before](ViewState& view) { Revert(view, b); })) {
      return ctx.Err();
    }
    return r.status;
  }
  const base::json::Value* answered = r.value.Find("id");
  if (answered != nullptr && answered->kind() == base::json::Value::Kind::kString &&
      !answered->string_value().empty()) {
    if (!core->Post(ctx, [b = r.value](ViewState& view) { ApplyLiveBindingUpdate(view, b); })) {
      return ctx.Err();
    }
  }
  return {};
}

void SelectApprovedDevice(ViewState& v, const std::string& device_id) {
  devices::State(v).device_list = device_id;
  devices::State(v).renaming = false;
  devices::State(v).detail_open = true;
  devices::State(v).note.clear();
  if (v.compact) v.sidebar_hidden = true;
}

void ApplyApproval(ViewState& v, const std::string& request_id, const api::PeerStatus& peer) {
  if (!peer.id.empty()) {
    v.live->peers[peer.id] = peer;
    Device d = ProjectLivePeer(ChannelImplementations(v), peer, v.live->Now());
    if (Device* known = FindDevice(v, peer.id)) {
      *known = std::move(d);
    } else {
      v.live->roster.devices.push_back(std::move(d));
    }
    RemoveLivePending(v, request_id);
  }
  DevicesState& dv = devices::State(v);
  if (dv.device_task == "invite" || dv.device_task == "wait") {
    dv.device_task.clear();
    dv.device_task_for_id.clear();
    dv.pairing_qr = {};
    v.live->join.reset();
    if (v.page != "devices") return;
  } else if (v.page != "devices" || (devices::State(v).device_list != "pending:queue" &&
                                     devices::State(v).device_list != "pending:" + request_id)) {
    return;
  }
  if (!peer.id.empty()) SelectApprovedDevice(v, peer.id);
}

struct PathTarget {
  std::string id;
  int64_t revision = 0;
};

std::vector<PathTarget> PendingPathTargets(ViewState& v, const std::string& device_id) {
  std::vector<PathTarget> out;
  if (auto it = v.live->pending.find(device_id); it != v.live->pending.end()) {
    for (const base::json::Value& p : it->second.paths) {
      DeviceBinding b = ProjectLiveBinding({}, p, 0);
      if (b.state == "pending") out.push_back({b.id, b.revision});
    }
  }
  if (!out.empty()) return out;
  if (const Device* d = FindDevice(v, device_id)) {
    for (const DeviceBinding& b : d->bindings) {
      if (b.state == "pending") out.push_back({b.id, b.revision});
    }
  }
  return out;
}

}  // namespace

bool IsPairingCode(std::string_view text) {
  const auto digits = [](std::string_view s) {
    return s.size() == 3 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (text.size() == 6) return digits(text.substr(0, 3)) && digits(text.substr(3));
  return text.size() == 7 && text[3] == '-' && digits(text.substr(0, 3)) && digits(text.substr(4));
}

void RemoveLivePending(ViewState& v, const std::string& request_id) {
  v.live->pending.erase(request_id);
  std::erase_if(v.live->roster.pending, [&](const PendingDevice& p) { return p.id == request_id; });
}

void ApproveLive(ViewState& v, const std::string& request_id, bool accept) {
  if (!accept && !request_id.empty() && request_id != "local" &&
      FindDevice(v, request_id) != nullptr) {
    RejectLivePendingPaths(v, request_id);
    return;
  }
  auto it = v.live->pending.find(request_id);
  if (it == v.live->pending.end()) return;
  std::shared_ptr<LiveCore> core = v.live->core;
  std::function<void(ViewState&)> notice = Notice("请求已处理");
  if (!accept) {
    MutateWithinOnSuccess(
        v,
        [core, request_id](const base::Context& ctx) {
          return core->client->Reject(ctx, request_id);
        },
        kMutationTimeoutMs,
        [request_id, notice](ViewState& view) {
          RemoveLivePending(view, request_id);
          notice(view);
        });
    return;
  }
  api::Approval approval{it->second.fingerprint, it->second.revision, it->second.bindings};
  auto answer = std::make_shared<api::PeerStatus>();
  MutateWithinOnSuccess(
      v,
      [core, request_id, approval, answer](const base::Context& ctx) -> base::Status {
        api::Reply<api::PeerStatus> r = core->client->Approve(ctx, request_id, approval);
        if (r.ok()) *answer = std::move(r.value);
        return r.status;
      },
      kMutationTimeoutMs,
      [request_id, answer, notice](ViewState& view) {
        ApplyApproval(view, request_id, *answer);
        notice(view);
      });
}

void RejectLivePendingPaths(ViewState& v, const std::string& device_id) {
  std::vector<PathTarget> targets = PendingPathTargets(v, device_id);
  if (targets.empty()) return;
  std::shared_ptr<LiveCore> core = v.live->core;
  std::function<void(ViewState&)> notice = Notice("已拒绝新增路径请求");
  MutateWithinOnSuccess(
      v,
      [core, targets](const base::Context& ctx) -> base::Status {
        for (const PathTarget& t : targets) {
          base::Status st = core->client->RemoveBinding(ctx, t.id, t.revision);
          if (!st.has_value()) return st;
        }
        return {};
      },
      kMutationTimeoutMs,
      [device_id, targets, notice](ViewState& view) {
        RemoveLivePending(view, device_id);
        if (Device* d = FindDevice(view, device_id)) {
          std::erase_if(d->bindings, [&](const DeviceBinding& b) {
            return b.state == "pending" &&
                   std::any_of(targets.begin(), targets.end(),
                               [&](const PathTarget& t) { return t.id == b.id; });
          });
        }
        notice(view);
      });
}

void RenameLivePeer(ViewState& v, const std::string& device_id, int64_t revision,
                    const std::string& name) {
  if (v.live->busy) return;
  std::shared_ptr<LiveCore> core = v.live->core;
  MutateWithinOnSuccess(
      v,
      [core, device_id, revision, name](const base::Context& ctx) -> base::Status {
        api::Reply<api::PeerStatus> r = core->client->RenamePeer(ctx, device_id, revision, name);
        if (!r.ok()) return r.status;
        if (!r.value.id.empty() &&
            !core->Post(ctx, [p = r.value](ViewState& view) { ApplyLivePeerRename(view, p); })) {
          return ctx.Err();
        }
        return {};
      },
      kMutationTimeoutMs, Notice(name.empty() ? "已恢复为对方自报名" : "设备名称已保存"));
}

void ApplyLivePeerRename(ViewState& v, const api::PeerStatus& peer) {
  if (peer.id.empty()) return;
  Device* d = FindDevice(v, peer.id);
  if (d == nullptr) return;
  if (!peer.name.empty()) d->name = peer.name;
  d->user_name = peer.user_name;
  if (!peer.reported_name.empty()) d->reported_name = peer.reported_name;
  if (peer.revision > 0) d->revision = peer.revision;
  if (std::optional<DeviceInfo> info = ProjectLiveDeviceInfo(peer)) {
    d->device_info = info;
    d->icon = DeviceIconOf(*info);
  }
}

namespace {

// A path edit: the switch, the policy, or both; shown at once, put back on a refusal.
void EditLiveBinding(ViewState& v, const std::string& binding_id, int64_t revision,
                     std::optional<bool> on, std::optional<BindingPolicy> policy) {
  if (v.live->busy) return;
  if (policy) {
    policy = WithDefaultDirections(*policy);
  }
  std::optional<BindingBefore> before;
  if (DeviceBinding* b = FindBinding(v, binding_id)) {
    before = BindingBefore{binding_id, revision, b->sync_enabled, std::nullopt};
    if (policy) {
      before->policy = b->policy;
      b->policy = *policy;
    }
    if (on) b->sync_enabled = *on;
  }
  api::BindingEdit edit{.revision = revision, .enabled = on};
  if (policy) edit.policy = api::BindingSyncPolicy{policy->text, policy->images, policy->files};
  std::shared_ptr<LiveCore> core = v.live->core;
  const bool queued = MutateWithinOnSuccess(
      v,
      [core, binding_id, edit, before](const base::Context& ctx) {
        return SendBindingEdit(core, ctx, binding_id, edit, before);
      },
      kMutationTimeoutMs, Notice(policy ? "同步策略已保存" : "同步路径设置已保存"));
  if (!queued && before) Revert(v, *before);
}

}  // namespace

void SetLiveBindingSync(ViewState& v, const std::string& binding_id, int64_t revision, bool on) {
  EditLiveBinding(v, binding_id, revision, on, std::nullopt);
}

void SetLiveBindingPolicy(ViewState& v, const std::string& binding_id, int64_t revision,
                          std::optional<bool> on, BindingPolicy policy) {
  EditLiveBinding(v, binding_id, revision, on, std::move(policy));
}

void SetLiveAllBindingsSync(ViewState& v, const std::vector<DeviceBinding>& bindings, bool on) {
  if (v.live->busy) return;
  std::vector<BindingBefore> targets;
  for (const DeviceBinding& b : bindings) {
    if (b.state == "authorized" && b.sync_enabled != on) {
      targets.push_back({b.id, b.revision, b.sync_enabled, std::nullopt});
    }
  }
  if (targets.empty()) return;
  for (const BindingBefore& t : targets) {
    if (DeviceBinding* b = FindBinding(v, t.id)) b->sync_enabled = on;
  }
  std::shared_ptr<LiveCore> core = v.live->core;
  const bool queued = MutateWithinOnSuccess(
      v,
      [core, targets, on](const base::Context& ctx) -> base::Status {
        std::vector<base::json::Value> answers;
        std::vector<std::string> answered;
        base::Status failed;
        for (const BindingBefore& t : targets) {
          api::Reply<base::json::Value> r =
              core->client->SetBindingSync(ctx, t.id, {.revision = t.revision, .enabled = on});
          if (!r.ok()) {
            failed = r.status;
            break;
          }
          const base::json::Value* id = r.value.Find("id");
          if (id != nullptr && id->kind() == base::json::Value::Kind::kString &&
              !id->string_value().empty()) {
            answered.push_back(id->string_value());
            answers.push_back(std::move(r.value));
          }
        }
        if (answers.empty() && failed.has_value()) return {};
        const bool error = !failed.has_value();
        if (!core->Post(ctx, [targets, answers, answered, error](ViewState& view) {
              for (const base::json::Value& a : answers) ApplyLiveBindingUpdate(view, a);
              if (!error) return;
              for (const BindingBefore& t : targets) {
                if (std::find(answered.begin(), answered.end(), t.id) == answered.end()) {
                  Revert(view, t);
                }
              }
            })) {
          return ctx.Err();
        }
        return failed;
      },
      kMutationTimeoutMs, Notice(on ? "已恢复全部路径" : "已暂停全部路径"));
  if (!queued) {
    for (const BindingBefore& t : targets) Revert(v, t);
  }
}

void ApplyLiveBindingUpdate(ViewState& v, const base::json::Value& binding) {
  DeviceBinding answer = ProjectLiveBinding({}, binding, v.live->Now());
  if (answer.id.empty()) return;
  DeviceBinding* b = FindBinding(v, answer.id);
  if (b == nullptr) return;
  b->sync_enabled = answer.sync_enabled;
  b->policy = answer.policy;
  if (answer.revision > 0) b->revision = answer.revision;
  if (!answer.state.empty()) b->state = answer.state;
  if (!answer.connection.empty()) b->connection = answer.connection;
  if (!answer.connection_path.empty()) b->connection_path = answer.connection_path;
  if (answer.latency_ms > 0) b->latency_ms = answer.latency_ms;
  if (!answer.last_checked.empty()) b->last_checked = answer.last_checked;
  if (!answer.last_active.empty()) b->last_active = answer.last_active;
  b->last_error = answer.last_error;
}

void UpdateLiveChannel(ViewState& v, const std::string& channel_id, int64_t revision,
                       std::optional<std::string> name, std::optional<bool> enabled,
                       std::optional<bool> auto_apply) {
  if (v.live->busy) return;
  std::optional<ExternalChannel> before;
  if (ExternalChannel* c = FindChannel(v, channel_id)) {
    before = *c;
    if (name) c->name = *name;
    if (enabled) c->enabled = *enabled;
    if (auto_apply) c->auto_apply = *auto_apply;
  }
  auto revert = [before](ViewState& view) {
    if (!before) return;
    ExternalChannel* c = FindChannel(view, before->id);
    if (c == nullptr || c->revision != before->revision) return;
    c->name = before->name;
    c->enabled = before->enabled;
    c->auto_apply = before->auto_apply;
  };
  api::ChannelUpdate update{revision, name, enabled, auto_apply};
  std::shared_ptr<LiveCore> core = v.live->core;
  const bool queued = MutateWithinOnSuccess(
      v,
      [core, channel_id, update, revert](const base::Context& ctx) -> base::Status {
        api::Reply<api::PeerStatus> r = core->client->UpdateChannel(ctx, channel_id, update);
        if (!r.ok()) {
          if (!core->Post(ctx, revert)) return ctx.Err();
          return r.status;
        }
        if (!r.value.id.empty() &&
            !core->Post(ctx, [p = r.value](ViewState& view) { ApplyLiveChannelUpdate(view, p); })) {
          return ctx.Err();
        }
        return {};
      },
      kMutationTimeoutMs, Notice("渠道设置已保存"));
  if (!queued) revert(v);
}

void ApplyLiveChannelUpdate(ViewState& v, const api::PeerStatus& channel) {
  ExternalChannel* c = FindChannel(v, channel.id);
  if (c == nullptr) return;
  if (!channel.name.empty()) c->name = channel.name;
  c->enabled = channel.enabled;
  c->auto_apply = channel.auto_apply;
  c->remote_revocation = channel.remote_revocation;
  if (channel.revision > 0) c->revision = channel.revision;
  if (channel.last_seen > 0) c->last_seen = FormatSeenAt(channel.last_seen, v.live->Now());
  c->last_error = channel.last_error;
}

void EnableLiveGlobalSync(ViewState& v) {
  config::Config cfg = v.live->config.config;
  cfg.sync.enabled = true;
  SaveLiveConfig(v, cfg);
}

void PairLive(ViewState& v, const std::string& target, const std::string& candidate_channel) {
  devices::State(v).field_error.clear();
  std::shared_ptr<LiveCore> core = v.live->core;
  const std::string backend = v.live->pairing_backend;
  devices::NetworkCheck on_network = devices::State(v).on_network;
  if (!on_network) on_network = devices::HostOnNetwork;
  MutateWithinOnSuccess(
      v,
      [core, target, candidate_channel, backend,
       on_network](const base::Context& ctx) -> base::Status {
        api::Reply<api::PairResult> r;
        if (!candidate_channel.empty()) {
          r = core->client->PairCandidate(ctx, target, candidate_channel);
        } else if (IsPairingCode(target)) {
          r = core->client->JoinVia(ctx, target, backend);
        } else {
          r = core->client->PairVia(ctx, target, backend);
        }
        if (!r.ok()) {
          base::Error err = r.status.error();
          // The service refuses a ticket or address it cannot read as an invalid argument: what
          // was typed is not a pairing code or ticket, which is no outcome left to confirm.
          if (api::ReasonOf(err) == "invalid_argument") {
            const api::Error* e = api::FindError(err);
            err = api::NewError(err.message(), "invalid", e ? e->status : 0);
          }
          // A code is looked up through the code service, which a device on no network cannot
          // reach either: the network is what is missing, as the invitation says too.
          if (candidate_channel.empty() && IsPairingCode(target) && CodeServiceUnavailable(err) &&
              !on_network()) {
            const api::Error* e = api::FindError(err);
            err = api::NewError(
                "the backend has no address to offer yet: this device is on no network",
                "unavailable", e ? e->status : 0);
          }
          std::string message = LiveErrorMessage(err);
          if (!core->Post(ctx, [message](ViewState& view) {
                if (devices::State(view).device_task == "connect")
                  devices::State(view).field_error = Tr(view, message);
              })) {
            return ctx.Err();
          }
          return base::Err(std::move(err));
        }
        if (!core->Post(ctx, [join = r.value](ViewState& view) {
              view.live->join = join;
              devices::State(view).field_error.clear();
              devices::State(view).device_task = "wait";
            })) {
          return ctx.Err();
        }
        return {};
      },
      kMutationTimeoutMs, Notice("请求已发送，请核对指纹"));
}

void IgnoreLiveCandidate(ViewState& v, const std::string& candidate_id) {
  std::shared_ptr<LiveCore> core = v.live->core;
  Mutate(v, [core, candidate_id](const base::Context& ctx) {
    return core->client->IgnoreCandidate(ctx, candidate_id, true);
  });
}

void CancelLiveInvitation(ViewState& v) {
  // What the invitation could not make means nothing once it is left: a toast still shown, or
  // waiting behind the sheet, would say it on another page later.
  v.toasts.Dismiss(kInvitationToast);
  auto clear = [](ViewState& view) {
    view.live->code = {};
    view.live->ticket.clear();
    devices::State(view).invite_code.clear();
    devices::State(view).pairing_qr = {};
  };
  clear(v);
  std::shared_ptr<LiveCore> core = v.live->core;
  EnqueueWithin(
      *v.live,
      [core, clear](const base::Context& ctx) -> Apply {
        (void)core->client->CancelCode(ctx);  // a failed withdrawal is not reported
        return clear;
      },
      kInvitationCancelTimeoutMs);
}

namespace {

// A code or ticket that could not be made, said while the invitation is open: the sheet names a
// cause it knows where the code would be (no address yet; no pairing-code service, and then the
// full ticket is offered at once), and the error toast says it, for as long as the invitation is
// open. Once the user went on to enter a code, a late answer for the invitation they left says
// nothing there.
void InvitationFailed(ViewState& v, const base::Error& err) {
  DevicesState& d = devices::State(v);
  if (d.device_task != "invite") {
    std::cerr << "devices: the invitation left was not made: " << err.message() << "\n";
    return;
  }
  if (NoPairingAddress(err)) d.invite_problem = std::string(kNoPairingAddressText);
  if (CodeServiceUnavailable(err)) {
    d.invite_mode = "ticket";
    d.note = std::string(kCodeServiceUnavailableText);
  }
  ShowLiveError(v, err, LiveAsk::kAny, kInvitationToast);
}

// Runs an invitation's request as the busy mutation; its failure is said by InvitationFailed when
// the mutation's answer comes.
using InvitationRequest =
    std::function<base::Status(const base::Context&, std::optional<base::Error>* failed)>;
void Invite(ViewState& v, InvitationRequest ask) {
  auto failure = std::make_shared<std::optional<base::Error>>();
  MutateWithinOnSuccess(
      v,
      [ask = std::move(ask), failure](const base::Context& ctx) -> base::Status {
        return ask(ctx, failure.get());
      },
      kMutationTimeoutMs,
      [failure](ViewState& view) {
        if (*failure) InvitationFailed(view, **failure);
      });
}

void NewLiveCode(ViewState& v) {
  LiveState& live = *v.live;
  if (live.busy || live.pairing_backend.empty()) return;
  live.code_attempted = true;
  std::shared_ptr<LiveCore> core = live.core;
  std::string backend = live.pairing_backend;
  Invite(v,
         [core, backend](const base::Context& ctx,
                         std::optional<base::Error>* failed) -> base::Status {
           api::Reply<api::Code> code = core->client->NewCodeVia(ctx, backend);
           if (!code.ok()) {
             failed->emplace(code.status.error());
             return {};
           }
           api::Code c = code.value;
           if (!core->Post(ctx, ApplyTo<DevicesState>([c](DevicesState& d, ViewState& view) {
                             view.live->code = c;
                             d.invite_code = c.code;
                             d.invite_problem.clear();
                             view.live->ticket.clear();
                             view.live->ticket_attempted = false;
                           }))) {
             return ctx.Err();
           }
           return {};
         });
}

void NewLiveTicket(ViewState& v) {
  LiveState& live = *v.live;
  if (live.busy || live.pairing_backend.empty()) return;
  live.ticket_attempted = true;
  std::shared_ptr<LiveCore> core = live.core;
  std::string backend = live.pairing_backend;
  Invite(v,
         [core, backend](const base::Context& ctx,
                         std::optional<base::Error>* failed) -> base::Status {
           api::Reply<std::string> ticket = core->client->ExportTicketVia(ctx, backend);
           if (!ticket.ok()) {
             failed->emplace(ticket.status.error());
             return {};
           }
           std::string t = ticket.value;
           if (!core->Post(ctx, ApplyTo<DevicesState>([t](DevicesState& d, ViewState& view) {
                             view.live->ticket = t;
                             d.invite_problem.clear();
                           }))) {
             return ctx.Err();
           }
           return {};
         });
}

}  // namespace

void RenewLivePairingCode(ViewState& v) { NewLiveCode(v); }

void OpenPairingSheet(ViewState& v, const std::string& device_id,
                      const std::string& preferred_channel) {
  DevicesState& dv = devices::State(v);
  LiveState& live = *v.live;
  const std::vector<SyncChannel>& channels = live.roster.sync_channels;
  if (dv.device_task.empty()) {
    dv.task_known_pending.clear();
    for (const auto& [id, request] : live.pending) dv.task_known_pending[id] = request.revision;
  }
  const auto pairable = [&](const std::string& id) {
    return !id.empty() && std::any_of(channels.begin(), channels.end(), [&](const SyncChannel& c) {
      return c.id == id && IsPairable(c);
    });
  };
  if (pairable(preferred_channel)) {
    live.pairing_backend = preferred_channel;
  } else if (!pairable(live.pairing_backend)) {
    auto first = std::find_if(channels.begin(), channels.end(),
                              [](const SyncChannel& c) { return IsPairable(c); });
    live.pairing_backend = first != channels.end() ? first->id : std::string();
  }
  dv.device_task_for_id = device_id;
  SetDeviceTask(v, "invite");
}

void SetDeviceTask(ViewState& v, const std::string& task) {
  DevicesState& dv = devices::State(v);
  if (task != "invite") dv.pairing_qr = {};
  if (dv.device_task == "invite" && task != "invite") CancelLiveInvitation(v);
  if (task.empty()) {
    dv.device_task_for_id.clear();
    dv.task_known_pending.clear();
    v.live->join.reset();
  }
  dv.device_task = task;
  dv.field_error.clear();
  dv.note.clear();
  dv.invite_problem.clear();
  if (task == "invite") {
    // A join result left from "wait" would tie the inline match to that peer alone, and a device
    // answering the new code would never be recognised.
    v.live->join.reset();
    dv.invite_mode = "code";
    v.live->code_attempted = false;
    v.live->ticket_attempted = false;
  }
  if (task == "connect") dv.connect_input.clear();
}

void RefreshLiveDevices(ViewState& v, const std::string& device_id) {
  LiveState& live = *v.live;
  if (live.busy || devices::State(v).refreshing) return;
  devices::State(v).refreshing = true;
  devices::State(v).refreshing_id = device_id;
  live.message.clear();
  std::shared_ptr<LiveCore> core = live.core;
  core->tasks.Spawn([core, device_id] {
    auto [ctx, cancel] = base::WithTimeout(core->ctx, kDeviceRefreshTimeoutMs);
    base::Status st = core->client->RefreshDevices(ctx, device_id);
    cancel();
    core->Post(core->ctx, ApplyTo<DevicesState>([st](DevicesState& d, ViewState& view) {
                 d.refreshing = false;
                 d.refreshing_id.clear();
                 if (!st.has_value()) {
                   view.live->message = "无法刷新连接状态，请重试。";
                   ToastWarning(view, Tr(view, view.live->message), {.ID = "live-message"});
                 }
                 view.live->core->changed.Raise();
               }));
  });
}

namespace {

bool DeviceHasAuthorizedBackend(const Device* d, const std::string& backend) {
  if (!d) return false;
  for (const DeviceBinding& b : d->bindings) {
    if (b.state == "authorized" && b.instance_id == backend) return true;
  }
  return false;
}

// The join a "wait" started is complete once its peer is listed and no longer waiting, and, for
// a sheet opened on a device, once that device has an authorized path on the pairing channel.
void SettleJoin(ViewState& v) {
  LiveState& live = *v.live;
  if (!live.join) return;
  const std::string& peer = live.join->peer.id;
  if (!live.peers.contains(peer) || live.pending.contains(peer)) return;
  DevicesState& dv = devices::State(v);
  bool complete = dv.device_task_for_id.empty() || live.pairing_backend.empty();
  if (!complete) {
    const Device* joined = nullptr;
    for (const Device& d : live.roster.devices) {
      if (d.id == peer) joined = &d;
    }
    complete = DeviceHasAuthorizedBackend(joined, live.pairing_backend);
  }
  if (complete) {
    dv.device_task.clear();
    dv.device_task_for_id.clear();
    live.join.reset();
  }
}

// While the invitation sheet shows on the devices page and no request answered it yet: a new code
// once the shown one expired (or none was tried), or the ticket in ticket mode.
void KeepInvitationFresh(ViewState& v) {
  LiveState& live = *v.live;
  const DevicesState& dv = devices::State(v);
  if (v.page != "devices" || dv.device_task != "invite" || live.pairing_backend.empty()) return;
  bool matched = false;
  for (const PendingDevice& p : live.roster.pending) {
    if (!dv.device_task_for_id.empty() && p.id == dv.device_task_for_id) matched = true;
  }
  if (matched || live.busy) return;
  if (dv.invite_mode != "ticket") {
    int64_t now = live.Now();
    bool none = live.code.code.empty() && !live.code_attempted;
    bool expired = !live.code.code.empty() && now >= live.code.expires_at_ms;
    if (none || expired) NewLiveCode(v);
  } else if (live.ticket.empty() && !live.ticket_attempted) {
    NewLiveTicket(v);
  }
}

// The shown code's expiry, when the invitation sheet shows it.
int64_t InvitationDeadline(const ViewState& v) {
  const LiveState& live = *v.live;
  const DevicesState& dv = devices::State(v);
  if (v.page == "devices" && dv.device_task == "invite" && dv.invite_mode != "ticket" &&
      !live.busy && live.code.expires_at_ms > 0) {
    return live.code.expires_at_ms;
  }
  return 0;
}

}  // namespace

void InstallDevicesCommands(ViewState& v) {
  WorkspaceCommands& c = v.commands;
  c.Handle<cmd::KeepInvitationFresh>(KeepInvitationFresh);
  c.Handle<cmd::SettleJoin>(SettleJoin);
  c.Handle<cmd::EndDeviceTask>([](ViewState& view) { devices::State(view).device_task.clear(); });
  c.Handle<cmd::DeviceTaskOpen>(
      [](const ViewState& view) { return !devices::State(view).device_task.empty(); });
  c.Handle<cmd::OpenPendingDevice>([](ViewState& view) {
    if (!view.commands.RunIfHandled<cmd::SwitchWorkspace>(view, "devices")) view.page = "devices";
    devices::OpenPendingDevice(view, "");
  });
  cmd::NextPageDeadline::Function previous = c.Get<cmd::NextPageDeadline>();
  c.Handle<cmd::NextPageDeadline>([previous](const ViewState& view) -> int64_t {
    int64_t due = previous ? previous(view) : 0;
    int64_t code = InvitationDeadline(view);
    if (code != 0 && (due == 0 || code < due)) due = code;
    return due;
  });
}

}  // namespace zuvi::desktopui
