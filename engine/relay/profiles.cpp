// Relay profiles issued to trusted peers and received from them, the peers' relay routes,
// revocation of a peer's relay access and the backend a peer is authorised through.
#include <mutex>

#include "engine/core/error.h"
#include "engine/peer/peer_backend.h"
#include "engine/relay/assembly.h"
#include "engine/relay/coordinator.h"
#include "engine/relay/routes.h"
#include "internal/identity/handshake.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace {

constexpr int64_t kProfileLimitMs = 8'000;
constexpr int64_t kRevokeLimitMs = 2'000;
constexpr std::string_view kTrusted = "trusted";

}  // namespace

std::pair<rpc::RelayProfile, bool> Coordinator::ProvideProfile(std::string_view peer_id,
                                                               bool multi) {
  const std::optional<Snapshot> snap = SnapshotClient();
  if (!snap) return {{}, false};
  base::Context mailbox_ctx = base::Context::Background();
  {
    std::lock_guard lock(mu_);
    auto it = mailboxes_.find(snap->client->Origin());
    if (it == mailboxes_.end()) return {{}, false};
    mailbox_ctx = it->second->ctx;
  }
  auto [ctx, cancel] = base::WithTimeout(mailbox_ctx, kProfileLimitMs);
  std::shared_ptr<relayclient::Client> client = snap->client;
  std::string mailbox_id = snap->mailbox_id;
  const DirectoryView dir = Directory(ctx, true);
  const bool fleet = dir.fleet && dir.origins;
  if (fleet) {
    // A multi-origin peer is given the preferred origin, any other the built-in one.
    const std::string origin =
        multi ? PreferredRelayOrigin(dir.preferred, *dir.origins) : BuiltinOrigin();
    if (!relayclient::ValidateOfficialPeerOrigin(origin, *dir.origins) ||
        !Official()->EnsureRelayOrigin(ctx, origin)) {
      cancel();
      return {{}, false};
    }
    client = ClientForOrigin(origin);
    std::shared_ptr<Mailbox> mb = client ? EnsureMailbox(client) : nullptr;
    if (!mb) {
      cancel();
      return {{}, false};
    }
    mailbox_id = mb->id;
  }
  std::optional<rpc::RelayProfile> profile =
      RegisterProfile(ctx, peer_id, client, mailbox_id, snap->max_bytes);
  cancel();
  if (!profile) return {{}, false};
  if (fleet && !gate_->store().RememberOfficialRelayMailbox(client->Origin())) return {{}, false};
  if (multi) {
    const identity::Signature sig =
        gate_->identity()->SignRelayProfile(SignedProfileMessage(peer_id, *profile));
    profile->signature = relaycrypto::EncodeRelayBase64(sig);
  }
  return {*profile, true};
}

void Coordinator::OnProfile(std::string_view peer_id, const rpc::RelayProfile& profile,
                            bool multi) {
  auto peer = gate_->store().GetDevice(peer_id);
  if (!peer || peer->Trust != kTrusted) return;
  if (multi) {
    auto sig = relaycrypto::DecodeRelayBase64(profile.signature);
    if (!sig) return;
    const relaycrypto::Bytes message = SignedProfileMessage(signer_->DeviceID(), profile);
    if (!identity::VerifyRelayProfile(peer->PublicKey, message, *sig)) return;
  }
  StoreProfile(peer_id, peer->PublicKey, multi, profile);
}

std::optional<rpc::RelayProfile> Coordinator::RegisterProfile(
    const base::Context& ctx, std::string_view peer_id,
    const std::shared_ptr<relayclient::Client>& client, const std::string& mailbox_id,
    int64_t max_bytes) {
  store::Store& db = gate_->store();
  auto peer = db.GetDevice(peer_id);
  if (!peer || peer->Trust != kTrusted) return std::nullopt;
  const std::string& origin = client->Origin();
  auto token = db.GetRelayToken(peer_id, origin);
  if (!token && token.error().Is(store::kErrNoRelayToken)) {
    auto fresh = relaycrypto::NewDeliveryToken();
    if (!fresh) return std::nullopt;
    store::RelayToken t;
    t.DeviceID = std::string(peer_id);
    t.RelayOrigin = origin;
    t.DeliveryToken = *fresh;
    t.TokenHash = relaycrypto::TokenHash(*fresh);
    t.Epoch = 1;
    t.CreatedMs = gate_->clock().Now();
    // A token stored meanwhile for the same peer and origin wins; the read below takes it.
    if (!db.UpsertRelayToken(t)) return std::nullopt;
    token = db.GetRelayToken(peer_id, origin);
  }
  if (!token || token->DeliveryToken.empty()) return std::nullopt;
  const std::string registration = origin + ":" + token->TokenHash;
  bool known = false;
  {
    std::lock_guard lock(mu_);
    known = registered_.contains(registration);
  }
  if (!known) {
    if (!client->RegisterSender(ctx, signer_.get(), mailbox_id, token->TokenHash, max_bytes)) {
      gate_->hooks().Logf(base::LogLevel::kWarn, "relay sender registration failed");
      return std::nullopt;
    }
    std::lock_guard lock(mu_);
    auto it = clients_.find(origin);
    if (it != clients_.end() && it->second == client && max_bytes_ == max_bytes) {
      registered_.insert(registration);
    }
  }
  rpc::RelayProfile p;
  p.relay_origin = origin;
  p.mailbox_id = mailbox_id;
  p.delivery_token = token->DeliveryToken;
  p.max_bytes = max_bytes;
  p.epoch = token->Epoch;
  return p;
}

void Coordinator::StoreProfile(std::string_view peer_id, std::span<const uint8_t> peer_key,
                               bool multi, const rpc::RelayProfile& profile) {
  const std::optional<Snapshot> snap = SnapshotClient();
  if (!snap) return;
  auto origin = relaycrypto::NormalizeRelayOrigin(profile.relay_origin);
  if (!origin) return;
  const DirectoryView dir = Directory(base::Context::Background(gate_->clock()), false);
  // Official origins are compared exactly, so the fleet takes them only in canonical form.
  if (dir.fleet && *origin != profile.relay_origin) return;
  // A peer can only name a mailbox that belongs to its own key.
  auto mailbox = relaycrypto::DeriveMailboxID(*origin, peer_key);
  if (!mailbox || *mailbox != profile.mailbox_id) return;
  store::RelayRoute route;
  route.DeviceID = std::string(peer_id);
  route.RelayOrigin = *origin;
  route.MailboxID = profile.mailbox_id;
  route.DeliveryToken = profile.delivery_token;
  route.MaxBytes = profile.max_bytes;
  route.Epoch = profile.epoch;
  route.UpdatedMs = gate_->clock().Now();
  route.OriginalImages = profile.original_images;
  route.OriginalImagesV2 = profile.original_images_v2;
  route.MultiOrigin = multi;
  if (dir.fleet && !dir.origins) {
    const std::vector<std::string> own{route.RelayOrigin};
    if (RelayRouteAllowed(*snap->client, own, true, route, BuiltinOrigin())) {
      // Kept until the fleet loop knows the directory; a newer profile of the peer replaces it.
      {
        std::lock_guard lock(mu_);
        if (!active_ || client_ != snap->client) return;
        pending_profiles_[route.DeviceID] = route;
      }
      fleet_wake_.Notify();
      return;
    }
  }
  if (!RelayRouteAllowed(*snap->client, dir.origins.value_or(std::vector<std::string>{}), dir.fleet,
                         route, BuiltinOrigin())) {
    gate_->hooks().Logf(base::LogLevel::kWarn, "relay peer profile origin mismatch");
    return;
  }
  SaveRoute(route);
}

void Coordinator::SaveRoute(const store::RelayRoute& route) {
  store::Store& db = gate_->store();
  auto peer = db.GetDevice(route.DeviceID);
  if (!peer || peer->Trust != kTrusted) return;
  if (!db.UpsertRelayRoute(route)) return;
  gate_->DeviceChanged(route.DeviceID);
}

bool Coordinator::RouteReady(std::string_view peer_id) {
  const std::optional<Snapshot> snap = SnapshotClient();
  if (!snap || gate_ == nullptr) return false;
  auto route = gate_->store().GetRelayRoute(peer_id);
  if (!route) return false;
  const DirectoryView dir = Directory(base::Context::Background(gate_->clock()), false);
  return RelayRouteAllowed(*snap->client, dir.origins.value_or(std::vector<std::string>{}),
                           dir.fleet, *route, BuiltinOrigin());
}

void Coordinator::RevokePeer(std::string_view peer_id, bool forget) {
  if (gate_ == nullptr) return;
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, a] : assemblies_) {
      if (a->sender_id == peer_id) cancels.push_back(a->cancel);
    }
  }
  for (const base::CancelFunc& c : cancels) c();
  if (!forget) return;
  store::Store& db = gate_->store();
  (void)db.DeleteRelayRoute(peer_id);
  auto tokens = db.DeleteRelayTokens(peer_id);
  if (!tokens) return;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(gate_->clock()), kRevokeLimitMs);
  for (const store::RelayToken& t : *tokens) {
    std::shared_ptr<Mailbox> mb;
    {
      std::lock_guard lock(mu_);
      if (auto it = mailboxes_.find(t.RelayOrigin); it != mailboxes_.end()) mb = it->second;
      registered_.erase(t.RelayOrigin + ":" + t.TokenHash);
    }
    if (mb) (void)mb->client->RevokeSender(ctx, signer_.get(), mb->id, t.TokenHash);
  }
  cancel();
}

std::optional<std::string> Coordinator::AuthorizedPeerBackend(std::string_view peer_id) {
  for (const auto& [id, plugin] : PeerPlugins()) {
    auto allowed = gate_->AllowedPeerOn(id, peer_id);
    if (!allowed || !*allowed) continue;
    auto binding = gate_->store().InstanceBinding(peer_id, id);
    if (binding && binding->SyncEnabled) return id;
  }
  return std::nullopt;
}

std::string Coordinator::PeerTransportPath(std::string_view peer_id) {
  std::string first;
  if (!cfg_.peers) return first;
  for (const auto& b : cfg_.peers->Backends()) {
    std::string path = b->PeerTransportPath(peer_id);
    if (path == "direct" || path == "derp" || path == "peer_relay") return path;
    if (first.empty()) first = std::move(path);
  }
  return first;
}

}  // namespace zuvi::engine::relay
