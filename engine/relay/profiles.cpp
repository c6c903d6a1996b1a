#include "engine/relay/profiles.h"

#include <mutex>

#include "engine/core/error.h"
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

namespace rpc = plugin::rpc;

Profiles::Profiles(const CoordinatorEnv& env, Mailboxes& mailboxes, Fleet& fleet,
                   Receiver& receiver)
    : env_(env), mailboxes_(mailboxes), fleet_(fleet), receiver_(receiver) {}

std::pair<rpc::RelayProfile, bool> Profiles::ProvideProfile(std::string_view peer_id, bool multi) {
  const std::optional<Mailboxes::Snapshot> snap = mailboxes_.SnapshotClient();
  if (!snap) return {{}, false};
  std::shared_ptr<Mailbox> primary = mailboxes_.Find(snap->client->Origin());
  if (!primary) return {{}, false};
  auto [ctx, cancel] = base::WithTimeout(primary->ctx, kProfileLimitMs);
  std::shared_ptr<relayclient::Client> client = snap->client;
  std::string mailbox_id = snap->mailbox_id;
  const Fleet::DirectoryView dir = fleet_.Directory(ctx, true);
  const bool fleet = dir.fleet && dir.origins;
  if (fleet) {
    // A multi-origin peer is given the preferred origin, any other the built-in one.
    const std::string origin =
        multi ? fleet_.PreferredRelayOrigin(dir.preferred, *dir.origins) : env_.BuiltinOrigin();
    if (!relayclient::ValidateOfficialPeerOrigin(origin, *dir.origins) ||
        !env_.Official()->EnsureRelayOrigin(ctx, origin)) {
      cancel();
      return {{}, false};
    }
    client = mailboxes_.ClientForOrigin(origin);
    std::shared_ptr<Mailbox> mb = client ? mailboxes_.EnsureMailbox(client) : nullptr;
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
  if (fleet && !env_.gate->store().RememberOfficialRelayMailbox(client->Origin()))
    return {{}, false};
  if (multi) {
    const identity::Signature sig =
        env_.gate->identity()->SignRelayProfile(SignedProfileMessage(peer_id, *profile));
    profile->signature = relaycrypto::EncodeRelayBase64(sig);
  }
  return {*profile, true};
}

void Profiles::OnProfile(std::string_view peer_id, const rpc::RelayProfile& profile, bool multi) {
  auto peer = env_.gate->store().GetDevice(peer_id);
  if (!peer || peer->Trust != kTrusted) return;
  if (multi) {
    auto sig = relaycrypto::DecodeRelayBase64(profile.signature);
    if (!sig) return;
    const relaycrypto::Bytes message = SignedProfileMessage(env_.signer->DeviceID(), profile);
    if (!identity::VerifyRelayProfile(peer->PublicKey, message, *sig)) return;
  }
  StoreProfile(peer_id, peer->PublicKey, multi, profile);
}

std::optional<rpc::RelayProfile> Profiles::RegisterProfile(
    const base::Context& ctx, std::string_view peer_id,
    const std::shared_ptr<relayclient::Client>& client, const std::string& mailbox_id,
    int64_t max_bytes) {
  store::Store& db = env_.gate->store();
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
    t.CreatedMs = env_.gate->clock().Now();
    // A token stored meanwhile for the same peer and origin wins; the read below takes it.
    if (!db.UpsertRelayToken(t)) return std::nullopt;
    token = db.GetRelayToken(peer_id, origin);
  }
  if (!token || token->DeliveryToken.empty()) return std::nullopt;
  if (!mailboxes_.Registered(origin, token->TokenHash)) {
    if (!client->RegisterSender(ctx, env_.signer.get(), mailbox_id, token->TokenHash, max_bytes)) {
      env_.gate->hooks().Logf(base::LogLevel::kWarn, "relay sender registration failed");
      return std::nullopt;
    }
    (void)mailboxes_.NoteRegistration(client, max_bytes, token->TokenHash);
  }
  rpc::RelayProfile p;
  p.relay_origin = origin;
  p.mailbox_id = mailbox_id;
  p.delivery_token = token->DeliveryToken;
  p.max_bytes = max_bytes;
  p.epoch = token->Epoch;
  return p;
}

void Profiles::StoreProfile(std::string_view peer_id, std::span<const uint8_t> peer_key, bool multi,
                            const rpc::RelayProfile& profile) {
  const std::optional<Mailboxes::Snapshot> snap = mailboxes_.SnapshotClient();
  if (!snap) return;
  auto origin = relaycrypto::NormalizeRelayOrigin(profile.relay_origin);
  if (!origin) return;
  const Fleet::DirectoryView dir =
      fleet_.Directory(base::Context::Background(env_.gate->clock()), false);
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
  route.UpdatedMs = env_.gate->clock().Now();
  route.OriginalImages = profile.original_images;
  route.OriginalImagesV2 = profile.original_images_v2;
  route.MultiOrigin = multi;
  if (dir.fleet && !dir.origins) {
    const std::vector<std::string> own{route.RelayOrigin};
    if (RelayRouteAllowed(*snap->client, own, true, route, env_.BuiltinOrigin())) {
      // Kept until the fleet loop knows the directory; a newer profile of the peer replaces it.
      fleet_.Park(route, snap->client);
      return;
    }
  }
  if (!RelayRouteAllowed(*snap->client, dir.origins.value_or(std::vector<std::string>{}), dir.fleet,
                         route, env_.BuiltinOrigin())) {
    env_.gate->hooks().Logf(base::LogLevel::kWarn, "relay peer profile origin mismatch");
    return;
  }
  SavePeerRelayRoute(*env_.gate, route);
}

bool Profiles::RouteReady(std::string_view peer_id) {
  const std::optional<Mailboxes::Snapshot> snap = mailboxes_.SnapshotClient();
  if (!snap || env_.gate == nullptr) return false;
  auto route = env_.gate->store().GetRelayRoute(peer_id);
  if (!route) return false;
  const Fleet::DirectoryView dir =
      fleet_.Directory(base::Context::Background(env_.gate->clock()), false);
  return RelayRouteAllowed(*snap->client, dir.origins.value_or(std::vector<std::string>{}),
                           dir.fleet, *route, env_.BuiltinOrigin());
}

void Profiles::RevokePeer(std::string_view peer_id, bool forget) {
  if (env_.gate == nullptr) return;
  receiver_.CancelFrom(peer_id);
  if (!forget) return;
  store::Store& db = env_.gate->store();
  (void)db.DeleteRelayRoute(peer_id);
  auto tokens = db.DeleteRelayTokens(peer_id);
  if (!tokens) return;
  auto [ctx, cancel] =
      base::WithTimeout(base::Context::Background(env_.gate->clock()), kRevokeLimitMs);
  for (const store::RelayToken& t : *tokens) {
    std::shared_ptr<Mailbox> mb = mailboxes_.ForgetRegistration(t.RelayOrigin, t.TokenHash);
    if (mb) (void)mb->client->RevokeSender(ctx, env_.signer.get(), mb->id, t.TokenHash);
  }
  cancel();
}

}  // namespace zuvi::engine::relay
