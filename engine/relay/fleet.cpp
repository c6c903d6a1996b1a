// The official relay fleet: the host's directory of official origins, the preferred origin, one
// client and one mailbox per origin in use, the fleet loop that drains and retires the mailboxes
// of origins that left the directory, the client that carries a send over a peer's route and the
// peer routes parked until the directory is known.
#include <algorithm>
#include <mutex>

#include "engine/relay/coordinator.h"
#include "engine/relay/routes.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace {

constexpr int64_t kFleetPassMs = 30'000;
constexpr int64_t kFleetPassLimitMs = 8'000;
constexpr int64_t kDrainMs = 30LL * 60'000;

bool IsOfficial(std::string_view origin, std::span<const std::string> origins) {
  return static_cast<bool>(relayclient::ValidateOfficialPeerOrigin(origin, origins));
}

}  // namespace

OfficialRelayAuthProvider* Coordinator::Official() const {
  return dynamic_cast<OfficialRelayAuthProvider*>(cfg_.auth.get());
}

Coordinator::DirectoryView Coordinator::Directory(const base::Context& ctx, bool refresh) {
  {
    std::lock_guard lock(mu_);
    if (!active_ || !fleet_enabled_) return {};
  }
  OfficialRelayAuthProvider* official = Official();
  if (official == nullptr) return {};
  DirectoryView view;
  view.fleet = true;
  if (std::optional<RelayDirectory> dir = official->Directory(ctx, refresh)) {
    view.preferred = std::move(dir->preferred);
    view.origins = std::move(dir->origins);
  }
  return view;
}

std::string Coordinator::PreferredRelayOrigin(const std::string& preferred,
                                              std::span<const std::string> origins) {
  bool healthy = true;
  {
    std::lock_guard lock(mu_);
    auto it = unhealthy_.find(preferred);
    healthy = it == unhealthy_.end() || it->second <= gate_->clock().Now();
  }
  if (healthy && IsOfficial(preferred, origins)) return preferred;
  const std::string& builtin = BuiltinOrigin();
  if (std::find(origins.begin(), origins.end(), builtin) != origins.end()) return builtin;
  return "";
}

std::shared_ptr<relayclient::Client> Coordinator::ClientForOrigin(const std::string& origin) {
  // Made under the lock so that an origin gets one client however many threads ask.
  std::lock_guard lock(mu_);
  if (!active_) return nullptr;
  if (auto it = clients_.find(origin); it != clients_.end()) return it->second;
  auto made = MakeClient(origin, "");
  if (!made) return nullptr;
  clients_[origin] = *made;
  return *made;
}

std::shared_ptr<Mailbox> Coordinator::EnsureMailbox(
    const std::shared_ptr<relayclient::Client>& client) {
  auto id = relaycrypto::DeriveMailboxID(client->Origin(), signer_->Public());
  if (!id) return nullptr;
  std::lock_guard lock(mu_);
  if (!active_) return nullptr;
  auto c = clients_.find(client->Origin());
  if (c == clients_.end() || c->second != client) return nullptr;  // a stale client
  if (auto it = mailboxes_.find(client->Origin()); it != mailboxes_.end()) return it->second;
  return StartMailboxLocked(client, std::move(*id));
}

std::optional<Coordinator::Snapshot> Coordinator::OutboundClient(const base::Context& ctx,
                                                                 bool strict,
                                                                 const store::RelayRoute& route) {
  std::optional<Snapshot> snap = SnapshotClient();
  if (!snap) return std::nullopt;
  const DirectoryView dir = Directory(ctx, strict);
  const bool allowed =
      strict ? RelayRouteAllowed(*snap->client, dir.origins.value_or(std::vector<std::string>{}),
                                 dir.fleet, route, BuiltinOrigin())
             : RelayRouteCanRefresh(*snap->client, dir.origins, dir.fleet, route, BuiltinOrigin());
  if (!allowed) return std::nullopt;
  if (!dir.fleet) return snap;
  if (strict && !Official()->EnsureRelayOrigin(ctx, route.RelayOrigin)) return std::nullopt;
  std::shared_ptr<relayclient::Client> client = ClientForOrigin(route.RelayOrigin);
  if (!client) return std::nullopt;
  return Snapshot{std::move(client), snap->mailbox_id, snap->max_bytes};
}

std::optional<Coordinator::Snapshot> Coordinator::OutboundClient(const store::RelayRoute& route) {
  return OutboundClient(base::Context::Background(gate_->clock()), true, route);
}

size_t Coordinator::PendingProfiles() {
  std::lock_guard lock(mu_);
  return pending_profiles_.size();
}

void Coordinator::RunFleet(const base::Context& ctx) {
  std::string last_origin;
  std::vector<std::string> last_list;
  while (!ctx.Done()) {
    auto [pass, cancel] = base::WithTimeout(ctx, kFleetPassLimitMs);
    const DirectoryView dir = Directory(pass, true);
    const std::vector<std::string> list = dir.origins.value_or(std::vector<std::string>{});
    const std::string origin = PreferredRelayOrigin(dir.preferred, list);
    if (dir.origins) {
      ReconcileFleetMailboxes(pass, origin, list);
      ApplyPendingProfiles(list);
    }
    cancel();
    if (origin != last_origin || list != last_list) {
      PushProfiles();
      last_origin = origin;
      last_list = list;
    }
    if (fleet_wake_.Wait(ctx, kFleetPassMs) == Woke::kDone) break;
  }
}

void Coordinator::ReconcileFleetMailboxes(const base::Context& ctx, const std::string& preferred,
                                          std::span<const std::string> origins) {
  auto known = gate_->store().OfficialRelayMailboxes();
  if (!known) return;
  if (!preferred.empty()) (*known)[preferred] = 0;
  for (const auto& [origin, stop_ms] : *known) {
    if (ctx.Done()) return;
    ReconcileFleetMailbox(ctx, origin, stop_ms, origins);
  }
}

void Coordinator::ReconcileFleetMailbox(const base::Context& ctx, const std::string& origin,
                                        int64_t stop_ms, std::span<const std::string> origins) {
  store::Store& db = gate_->store();
  const bool official = IsOfficial(origin, origins);
  if (official && stop_ms != 0) {
    (void)db.RememberOfficialRelayMailbox(origin);  // back in the directory
  } else if (!official) {
    const int64_t now = gate_->clock().Now();
    if (stop_ms == 0) {
      auto drain = db.RelayMailboxDrain(origin, now + kDrainMs);
      if (!drain) return;
      stop_ms = *drain;
    }
    if (now >= stop_ms) {
      // Retired: the mailbox stops and the client goes, the primary origin's excepted. The
      // stored entry stays, so that the origin is drained no longer and may come back.
      base::CancelFunc stop_mailbox;
      {
        std::lock_guard lock(mu_);
        auto it = mailboxes_.find(origin);
        if (it != mailboxes_.end() && it->second->client != client_) {
          stop_mailbox = it->second->cancel;
          mailboxes_.erase(it);
        }
        if (origin != origin_) clients_.erase(origin);
      }
      stop_mailbox();
      return;
    }
  }
  OfficialRelayAuthProvider* provider = Official();
  if (provider == nullptr) return;
  if (official) {
    (void)provider->EnsureRelayOrigin(ctx, origin);
  } else {
    provider->EnsureDrainingRelayOrigin(ctx, origin);
  }
  if (!provider->AccessKey(origin).second || ctx.Done()) return;
  if (std::shared_ptr<relayclient::Client> client = ClientForOrigin(origin)) {
    (void)EnsureMailbox(client);
  }
}

void Coordinator::ApplyPendingProfiles(std::span<const std::string> origins) {
  const std::optional<Snapshot> snap = SnapshotClient();
  if (!snap) return;
  std::map<std::string, store::RelayRoute> parked;
  {
    std::lock_guard lock(mu_);
    parked.swap(pending_profiles_);
  }
  for (const auto& [peer, route] : parked) {
    if (RelayRouteAllowed(*snap->client, origins, true, route, BuiltinOrigin())) SaveRoute(route);
  }
}

}  // namespace zuvi::engine::relay
