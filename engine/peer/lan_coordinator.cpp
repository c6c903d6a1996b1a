// The LAN-direct control plane: the table of running transfers, readiness, offers and the routing
// of control messages. The transfers themselves are in lan_transfer.cpp.
#include "engine/peer/lan_coordinator.h"

#include <algorithm>
#include <utility>

#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/devices/device_service.h"
#include "engine/lifecycle.h"
#include "engine/peer/peer_backend.h"
#include "internal/store/store.h"
#include "internal/wire/wire.h"

namespace zuvi::engine::peer {

// ---- inbox ----

bool LanInbox::Push(wire::LANControl msg) {
  {
    std::lock_guard lock(mu_);
    if (frames_.size() >= kLanFrameQueue) return false;
    frames_.push_back(std::move(msg));
  }
  cv_.notify_all();
  return true;
}

void LanInbox::Activity() {
  {
    std::lock_guard lock(mu_);
    activity_ = true;
  }
  cv_.notify_all();
}

void LanInbox::ServerDone() {
  {
    std::lock_guard lock(mu_);
    server_done_ = true;
  }
  cv_.notify_all();
}

base::Result<LanInbox::Event> LanInbox::Wait(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  ZUVI_RETURN_IF_ERROR(
      ctx.Wait(lock, cv_, [&] { return !frames_.empty() || activity_ || server_done_; }));
  Event ev;
  if (!frames_.empty()) {
    ev.frame = std::move(frames_.front());
    frames_.pop_front();
  } else if (server_done_) {
    server_done_ = false;
    ev.server_done = true;
  } else {
    activity_ = false;
    ev.activity = true;
  }
  return ev;
}

// ---- reasons ----

base::Error LanReason(std::string_view reason) {
  if (reason == "busy" || reason == "disk_full") {
    return NewRetryableErr(codes::kResourceExhausted,
                           "the device cannot reserve space for the LAN Direct transfer");
  }
  if (reason == "rejected") {
    return NewErr(codes::kPermissionDenied, "the device rejected the LAN Direct offer");
  }
  if (reason == "unsupported") {
    return NewErr(codes::kUnsupported, "the device does not support LAN Direct reception");
  }
  if (reason == "sync_disabled" || reason == "files_disabled") {
    return NewErr(codes::kSyncDisabled, "LAN Direct file sync is disabled");
  }
  if (reason == "source_changed") {
    return NewErr(codes::kSourceChanged, "the LAN Direct file source changed");
  }
  if (reason == "user_cancelled") return CtxErr(base::Error(base::kCanceled));
  return NewRetryableErr(codes::kLanUnreachable,
                         "the device is unreachable over the local network");
}

// ---- coordinator ----

LanCoordinator::LanCoordinator(PeerSessionBackend& backend, LanBridge& bridge)
    : b_(backend), bridge_(bridge) {}

LanCoordinator::~LanCoordinator() { Close(); }

void LanCoordinator::Attach() {
  bridge_.SetLANDirectHandler([this](const std::string& peer, const std::string& session,
                                     const wire::LANControl& msg) { Handle(peer, session, msg); });
}

void LanCoordinator::Close() {
  bridge_.SetLANDirectHandler(nullptr);
  Stop();
  tasks_.Join();
}

std::string LanCoordinator::Policy(std::string_view peer, bool inbound) {
  Core& core = b_.core();
  bool network = false;
  SyncSettings sync;
  bool files = false;
  {
    std::lock_guard lock(core.mu());
    network = core.life == Lifecycle::kRunning && core.runtime == RuntimeState::kActive;
    sync = core.settings->ValueLocked().sync;
    files = sync.files && core.settings->PolicyOfLocked(b_.ID()).files;
  }
  if (!network || !sync.enabled || !sync.lan_direct.enabled) return "sync_disabled";
  // Only a trusted device with an authorised binding on this backend takes part.
  auto allowed = core.devices->AllowedPeerOn(b_.ID(), peer);
  if (!allowed || !*allowed) return "sync_disabled";
  auto binding = core.storage->Db().InstanceBinding(peer, b_.ID());
  if (!binding || !binding->SyncEnabled) return "sync_disabled";
  if (!files) return "files_disabled";
  if (inbound) {
    const std::string& dir = binding->Policy.Files;
    if (!dir.empty() && dir != "bidirectional" && dir != "receive_only") return "files_disabled";
  }
  return {};
}

bool LanCoordinator::Allowed() {
  Core& core = b_.core();
  std::lock_guard lock(core.mu());
  const SyncSettings& sync = core.settings->ValueLocked().sync;
  return sync.enabled && sync.lan_direct.enabled && sync.files &&
         core.settings->PolicyOfLocked(b_.ID()).files;
}

std::string LanCoordinator::Ready(std::string_view peer, std::string_view session,
                                  std::string_view /*transfer*/, bool inbound) {
  auto [current, supported] = bridge_.LANDirectSession(peer);
  if (current.empty() || current != session) return "lan_unreachable";
  if (!supported) return "unsupported";
  return Policy(peer, inbound);
}

std::optional<LanCoordinator::Admitted> LanCoordinator::Begin(const base::Context& ctx,
                                                              const Key& key, bool inbound) {
  if (!b_.StartPeerWork()) return std::nullopt;
  std::optional<base::Context> send_ctx;
  {
    std::lock_guard lock(b_.core().mu());
    send_ctx = b_.cfg_.life->SendContextLocked();
  }
  if (!send_ctx) {
    b_.EndPeerWork();
    return std::nullopt;
  }
  auto [work_ctx, cancel] = base::WithCancel(*send_ctx);
  auto work = std::make_shared<Work>();
  work->inbound = inbound;
  work->cancel = cancel;
  bool admitted = false;
  {
    std::lock_guard lock(mu_);
    int in = 0;
    int out = 0;
    for (const auto& [k, w] : active_) (w->inbound ? in : out)++;
    const bool room = active_.size() < static_cast<size_t>(kMaxLanTransfers) &&
                      (inbound ? in == 0 : out < kMaxLanOutbound);
    if (!active_.contains(key) && room) {
      active_[key] = work;
      admitted = true;
    }
  }
  if (!admitted) {
    cancel();
    b_.EndPeerWork();
    return std::nullopt;
  }
  work->watched = ctx;
  work->on_ctx_done = ctx.OnDone([cancel] { cancel(); });
  const std::string& session = std::get<1>(key);
  if (!session.empty()) {
    base::Context done = bridge_.LANDirectSessionDone(std::get<0>(key), session);
    work->on_session_done = done.OnDone([cancel] { cancel(); });
  }
  return Admitted{work_ctx, work};
}

void LanCoordinator::Finish(const Key& key, const std::shared_ptr<Work>& work) {
  work->cancel();
  work->on_ctx_done.Stop();
  work->on_session_done.Stop();
  {
    std::lock_guard lock(mu_);
    auto it = active_.find(key);
    if (it != active_.end() && it->second == work) active_.erase(it);
  }
  b_.EndPeerWork();
}

base::Status LanCoordinator::Control(const base::Context& ctx, const Key& key,
                                     wire::LANControl msg) {
  msg.transfer_id = std::get<2>(key);
  auto [send_ctx, cancel] = base::WithTimeout(ctx, kLanControlSendMs);
  base::Status st = bridge_.SendLANDirectControl(send_ctx, std::get<0>(key), std::get<1>(key), msg);
  cancel();
  return st;
}

void LanCoordinator::ControlDetached(const base::Context& ctx, const Key& key,
                                     wire::LANControl msg) {
  (void)Control(base::WithoutCancel(ctx), key, std::move(msg));
}

void LanCoordinator::Stop() {
  std::lock_guard lock(mu_);
  for (const auto& [k, w] : active_) w->cancel();
}

void LanCoordinator::StopPeer(std::string_view peer, bool inbound_only) {
  std::lock_guard lock(mu_);
  for (const auto& [k, w] : active_) {
    if (std::get<0>(k) == peer && (!inbound_only || w->inbound)) w->cancel();
  }
}

size_t LanCoordinator::Active() {
  std::lock_guard lock(mu_);
  return active_.size();
}

base::Status LanCoordinator::SubmitLAN(const base::Context& work_ctx,
                                       const std::vector<std::string>& devices,
                                       std::shared_ptr<sync::BackendHost> host,
                                       const std::shared_ptr<ContentObj>& c) {
  ZUVI_ASSIGN_OR_RETURN(LanCatalog catalog, PlanLANFiles(work_ctx, c));
  return Submit(work_ctx, devices, std::move(host),
                std::make_shared<const LanCatalog>(std::move(catalog)));
}

base::Status LanCoordinator::Submit(const base::Context& work_ctx,
                                    const std::vector<std::string>& devices,
                                    std::shared_ptr<sync::BackendHost> host,
                                    std::shared_ptr<const LanCatalog> catalog) {
  if (catalog->entries.empty() || devices.empty()) {
    return Fail(codes::kInvalidArgument, "LAN Direct requires files and selected devices");
  }
  std::vector<sync::TargetKey> keys;
  for (const std::string& d : devices) keys.push_back({b_.ID(), "device", d, false});
  ZUVI_RETURN_IF_ERROR(host->Register(keys));
  for (const sync::TargetKey& target : keys) {
    host->ReportRoute(target, "lan_direct");
    const std::string session = bridge_.LANDirectSession(target.id).first;
    const Key key{target.id, session, wire::NewID()};
    if (std::string reason = Ready(target.id, session, std::get<2>(key), false); !reason.empty()) {
      const base::Error err = LanReason(reason);
      host->Report(target, "failed", &err);
      continue;
    }
    auto admitted = Begin(work_ctx, key, false);
    if (!admitted) {
      const base::Error err = LanReason("busy");
      host->Report(target, "failed", &err);
      continue;
    }
    tasks_.Go([this, key, target, host, catalog, a = std::move(*admitted)] {
      host->Report(target, "sending", nullptr);
      const int64_t total = catalog->total;
      const int64_t files = catalog->files;
      auto progress = [&](int64_t bytes) {
        host->ReportProgress(target, "", bytes, total, 0, files);
      };
      base::Status st = SendLAN(a.ctx, key, *a.work->inbox, *catalog, progress);
      if (!st) {
        host->Report(target, "failed", &st.error());
      } else {
        progress(total);
        host->ReportReceipt(target, "sent", "remote_received", nullptr);
      }
      Finish(key, a.work);
    });
  }
  return {};
}

void LanCoordinator::Handle(const std::string& peer, const std::string& session,
                            const wire::LANControl& msg) {
  const Key key{peer, session, msg.transfer_id};
  if (msg.t == "lan_offer") {
    const int64_t now = b_.core().clock->Now();
    if (msg.expires_at_ms < now - kLanOfferPastMs || msg.expires_at_ms > now + kLanOfferFutureMs) {
      return;
    }
    auto admitted = Begin(base::Context::Background(), key, true);
    if (admitted) {
      tasks_.Go([this, key, msg, a = std::move(*admitted)] {
        ReceiveLAN(a.ctx, key, msg, a.work->cancel);
        Finish(key, a.work);
      });
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (reject_busy_) return;
      reject_busy_ = true;
    }
    tasks_.Go([this, key] {
      wire::LANControl busy;
      busy.t = "lan_accept";
      busy.accept = false;
      busy.reason = "busy";
      (void)Control(base::Context::Background(), key, std::move(busy));
      std::lock_guard lock(mu_);
      reject_busy_ = false;
    });
    return;
  }
  std::lock_guard lock(mu_);
  auto it = active_.find(key);
  if (it == active_.end()) return;
  if (!it->second->inbound) {
    (void)it->second->inbox->Push(msg);
  } else if (msg.t == "lan_cancel") {
    it->second->cancel();
  }
}

}  // namespace zuvi::engine::peer
