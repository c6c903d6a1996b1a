#include "engine/relay/fleet.h"

#include <algorithm>
#include <mutex>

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

Fleet::Fleet(const CoordinatorEnv& env, Mailboxes& mailboxes, RelayPeers& peers)
    : env_(env), mailboxes_(mailboxes), peers_(peers) {}

Fleet::DirectoryView Fleet::Directory(const base::Context& ctx, bool refresh) {
  if (!mailboxes_.FleetActive()) return {};
  OfficialRelayAuthProvider* official = env_.Official();
  if (official == nullptr) return {};
  DirectoryView view;
  view.fleet = true;
  if (std::optional<RelayDirectory> dir = official->Directory(ctx, refresh)) {
    view.preferred = std::move(dir->preferred);
    view.origins = std::move(dir->origins);
  }
  return view;
}

std::string Fleet::PreferredRelayOrigin(const std::string& preferred,
                                        std::span<const std::string> origins) {
  if (!mailboxes_.Unhealthy(preferred) && IsOfficial(preferred, origins)) return preferred;
  const std::string& builtin = env_.BuiltinOrigin();
  if (std::find(origins.begin(), origins.end(), builtin) != origins.end()) return builtin;
  return "";
}

std::optional<Mailboxes::Snapshot> Fleet::OutboundClient(const base::Context& ctx, bool strict,
                                                         const store::RelayRoute& route) {
  std::optional<Mailboxes::Snapshot> snap = mailboxes_.SnapshotClient();
  if (!snap) return std::nullopt;
  const DirectoryView dir = Directory(ctx, strict);
  const bool allowed =
      strict ? RelayRouteAllowed(*snap->client, dir.origins.value_or(std::vector<std::string>{}),
                                 dir.fleet, route, env_.BuiltinOrigin())
             : RelayRouteCanRefresh(*snap->client, dir.origins, dir.fleet, route,
                                    env_.BuiltinOrigin());
  if (!allowed) return std::nullopt;
  if (!dir.fleet) return snap;
  if (strict && !env_.Official()->EnsureRelayOrigin(ctx, route.RelayOrigin)) return std::nullopt;
  std::shared_ptr<relayclient::Client> client = mailboxes_.ClientForOrigin(route.RelayOrigin);
  if (!client) return std::nullopt;
  return Mailboxes::Snapshot{std::move(client), snap->mailbox_id, snap->max_bytes};
}

std::optional<Mailboxes::Snapshot> Fleet::OutboundClient(const store::RelayRoute& route) {
  return OutboundClient(base::Context::Background(env_.gate->clock()), true, route);
}

void Fleet::Park(const store::RelayRoute& route,
                 const std::shared_ptr<relayclient::Client>& primary) {
  {
    std::lock_guard lock(mailboxes_.mu());
    if (!mailboxes_.IsPrimaryLocked(primary)) return;
    pending_profiles_[route.DeviceID] = route;
  }
  fleet_wake_.Notify();
}

size_t Fleet::PendingProfiles() {
  std::lock_guard lock(mailboxes_.mu());
  return pending_profiles_.size();
}

void Fleet::StartLocked(const base::Context& run_ctx) {
  (void)fleet_wake_.TryTake();
  mailboxes_.tasks().Go([this, run_ctx] { RunFleet(run_ctx); });
}

void Fleet::RunFleet(const base::Context& ctx) {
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
      peers_.PushProfiles();
      last_origin = origin;
      last_list = list;
    }
    if (fleet_wake_.Wait(ctx, kFleetPassMs) == Woke::kDone) break;
  }
}

void Fleet::ReconcileFleetMailboxes(const base::Context& ctx, const std::string& preferred,
                                    std::span<const std::string> origins) {
  auto known = env_.gate->store().OfficialRelayMailboxes();
  if (!known) return;
  if (!preferred.empty()) (*known)[preferred] = 0;
  for (const auto& [origin, stop_ms] : *known) {
    if (ctx.Done()) return;
    ReconcileFleetMailbox(ctx, origin, stop_ms, origins);
  }
}

void Fleet::ReconcileFleetMailbox(const base::Context& ctx, const std::string& origin,
                                  int64_t stop_ms, std::span<const std::string> origins) {
  store::Store& db = env_.gate->store();
  const bool official = IsOfficial(origin, origins);
  if (official && stop_ms != 0) {
    (void)db.RememberOfficialRelayMailbox(origin);  // back in the directory
  } else if (!official) {
    const int64_t now = env_.gate->clock().Now();
    if (stop_ms == 0) {
      auto drain = db.RelayMailboxDrain(origin, now + kDrainMs);
      if (!drain) return;
      stop_ms = *drain;
    }
    if (now >= stop_ms) {
      // Retired: the mailbox stops and the client goes, the primary origin's excepted. The
      // stored entry stays, so that the origin is drained no longer and may come back.
      mailboxes_.Retire(origin)();
      return;
    }
  }
  OfficialRelayAuthProvider* provider = env_.Official();
  if (provider == nullptr) return;
  if (official) {
    (void)provider->EnsureRelayOrigin(ctx, origin);
  } else {
    provider->EnsureDrainingRelayOrigin(ctx, origin);
  }
  if (!provider->AccessKey(origin).second || ctx.Done()) return;
  if (std::shared_ptr<relayclient::Client> client = mailboxes_.ClientForOrigin(origin)) {
    (void)mailboxes_.EnsureMailbox(client);
  }
}

void Fleet::ApplyPendingProfiles(std::span<const std::string> origins) {
  const std::optional<Mailboxes::Snapshot> snap = mailboxes_.SnapshotClient();
  if (!snap) return;
  std::map<std::string, store::RelayRoute> parked;
  {
    std::lock_guard lock(mailboxes_.mu());
    parked.swap(pending_profiles_);
  }
  for (const auto& [peer, route] : parked) {
    if (RelayRouteAllowed(*snap->client, origins, true, route, env_.BuiltinOrigin()))
      SavePeerRelayRoute(*env_.gate, route);
  }
}

}  // namespace zuvi::engine::relay
