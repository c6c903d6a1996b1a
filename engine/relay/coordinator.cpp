#include "engine/relay/coordinator.h"

#include <mutex>

#include "base/text.h"
#include "engine/peer/peer_backend.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/routes.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::engine::relay {

namespace {

// The engine neighbour over a coordinator shared with the host.
class Neighbour final : public RelayCoordinator {
 public:
  explicit Neighbour(std::shared_ptr<Coordinator> c) : c_(std::move(c)) {}
  ~Neighbour() override { c_->Stop(); }
  void Attach(RelayGate& gate) override { c_->Attach(gate); }
  void Reconcile() override { c_->Reconcile(); }
  void Stop() override { c_->Stop(); }
  bool Present() const override { return true; }
  bool RouteReady(std::string_view peer_id) override { return c_->RouteReady(peer_id); }
  void RevokePeer(std::string_view peer_id, bool forget) override {
    c_->RevokePeer(peer_id, forget);
  }
  base::Status Refresh(const base::Context& ctx) override { return c_->Refresh(ctx); }
  void NotifyAuthChanged() override { c_->NotifyAuthChanged(); }

 private:
  std::shared_ptr<Coordinator> c_;
};

}  // namespace

std::shared_ptr<Coordinator> NewRelayCoordinator(RelayConfig config) {
  return std::make_shared<Coordinator>(std::move(config));
}

std::unique_ptr<RelayCoordinator> NewRelayNeighbour(std::shared_ptr<Coordinator> coordinator) {
  return std::make_unique<Neighbour>(std::move(coordinator));
}

Coordinator::Coordinator(RelayConfig config) : env_{std::move(config), nullptr, nullptr} {}

Coordinator::~Coordinator() {
  if (env_.gate != nullptr) Stop();
  mailboxes_.tasks().Join();
}

void Coordinator::Attach(RelayGate& gate) {
  env_.gate = &gate;
  env_.signer = relaycrypto::IdentitySigner(gate.identity());
  // The peer-session backends send through the relay from now on.
  if (env_.cfg.peers) {
    std::weak_ptr<Coordinator> self = weak_from_this();
    base::Clock* clock = &gate.clock();
    env_.cfg.peers->relay().SetFactory([self, clock](const std::string& backend_id) {
      return std::make_shared<RelayFallbacksOf>(self, backend_id, *clock);
    });
  }
}

Coordinator::Effective Coordinator::EffectiveConfig() {
  const RelayEngineState st = env_.gate->State();
  Effective e;
  const bool ending = st.life == Lifecycle::kStopping || st.life == Lifecycle::kStopped ||
                      st.life == Lifecycle::kClosed;
  const RelaySyncSettings& relay = st.settings.sync.relay;
  if (!st.network_up || ending || !st.settings.sync.enabled || !relay.enabled) return e;
  e.active = true;
  e.origin = std::string(base::TrimSpace(relay.url));
  // Without a configured relay the host's official provider makes it the official fleet.
  e.fleet = e.origin.empty() && env_.Official() != nullptr;
  if (e.origin.empty() && !e.fleet && env_.cfg.client) e.origin = env_.cfg.client->Origin();
  if (e.origin.empty()) e.origin = env_.BuiltinOrigin();
  e.access_key = relay.access_key;
  e.max_bytes = EffectiveRelayMaxBytes(relay.max_bytes);
  return e;
}

void Coordinator::Reconcile() {
  if (env_.gate == nullptr) return;
  RegisterHooks();
  const Effective e = EffectiveConfig();
  if (!e.active) return Stop();
  auto origin = relaycrypto::NormalizeRelayOrigin(e.origin);
  if (!origin) return Stop();
  if (std::optional<bool> cap_changed =
          mailboxes_.UpdateInPlace(*origin, e.access_key, e.fleet, e.max_bytes)) {
    if (*cap_changed) peers_.PushProfiles();
    return;
  }
  std::shared_ptr<relayclient::Client> client;
  if (env_.cfg.client && env_.cfg.client->Origin() == *origin) {
    client = env_.cfg.client;
  } else {
    auto made = mailboxes_.MakeClient(*origin, e.access_key);
    if (!made) return Stop();
    client = std::move(*made);
  }
  auto mailbox = relaycrypto::DeriveMailboxID(client->Origin(), env_.signer->Public());
  if (!mailbox) return Stop();

  Stop();
  const RelayEngineState st = env_.gate->State();
  if (!st.run_ctx) return;
  auto [run_ctx, cancel] = base::WithCancel(*st.run_ctx);
  {
    std::lock_guard lock(mailboxes_.mu());
    mailboxes_.ActivateLocked(client, *mailbox, e.access_key, e.max_bytes, e.fleet, run_ctx,
                              cancel);
    receiver_.ResetLocked();
    if (e.fleet) fleet_.StartLocked(run_ctx);
  }
  peers_.PushProfiles();
}

void Coordinator::Stop() {
  base::CancelFunc cancel;
  std::vector<base::CancelFunc> assemblies;
  {
    std::lock_guard lock(mailboxes_.mu());
    cancel = mailboxes_.DeactivateLocked();
    assemblies = receiver_.CancelsLocked();
  }
  cancel();
  for (const base::CancelFunc& c : assemblies) c();
  mailboxes_.tasks().Join();
}

void Coordinator::RegisterHooks() {
  std::weak_ptr<Coordinator> weak = weak_from_this();
  for (const auto& [id, plugin] : peers_.PeerPlugins()) {
    if (!plugin) continue;
    {
      std::lock_guard lock(mailboxes_.mu());
      if (!hooked_.insert(plugin.get()).second) continue;
    }
    if (auto* bridge = dynamic_cast<rpc::PeerRelayBridge*>(plugin.get())) {
      bridge->SetRelayCallbacks(
          [weak](std::string_view peer) -> std::pair<rpc::RelayProfile, bool> {
            auto self = weak.lock();
            return self ? self->ProvideProfile(peer, false) : std::pair{rpc::RelayProfile{}, false};
          },
          [weak](std::string_view peer, const rpc::RelayProfile& p) {
            if (auto self = weak.lock()) self->OnProfile(peer, p, false);
          });
    }
    if (auto* fleet = dynamic_cast<rpc::PeerRelayFleetBridge*>(plugin.get())) {
      fleet->SetRelayFleetCallbacks(
          [weak](std::string_view peer, bool multi) -> std::pair<rpc::RelayProfile, bool> {
            auto self = weak.lock();
            return self ? self->ProvideProfile(peer, multi) : std::pair{rpc::RelayProfile{}, false};
          },
          [weak](std::string_view peer, const rpc::RelayProfile& p, bool multi) {
            if (auto self = weak.lock()) self->OnProfile(peer, p, multi);
          });
    }
    if (auto* handoff = dynamic_cast<rpc::PeerRelayHandoffBridge*>(plugin.get())) {
      handoff->SetRelayHandoffCallbacks(
          [weak](std::string_view peer, const rpc::RelayHandoffOffer& offer) {
            auto self = weak.lock();
            return self ? self->OnHandoffOffer(peer, offer)
                        : rpc::RelayHandoffAck{offer.transfer_id, false, "unavailable", "", ""};
          },
          [weak](std::string_view peer, std::string_view transfer, int64_t index,
                 std::span<const uint8_t> bytes) {
            auto self = weak.lock();
            return self ? self->OnHandoffChunk(peer, transfer, index, bytes, -1)
                        : rpc::RelayChunkAck{std::string(transfer), index, "rejected", "", 0};
          },
          [weak](std::string_view peer, bool connected, bool) {
            if (auto self = weak.lock()) self->OnPeerConnected(peer, connected);
          },
          nullptr);
    }
    if (auto* timed = dynamic_cast<rpc::PeerTimedRelayChunkReceiver*>(plugin.get())) {
      timed->SetTimedRelayHandoffChunkReceiver(
          [weak](std::string_view peer, std::string_view transfer, int64_t index,
                 std::span<const uint8_t> bytes, int64_t duration_ns) {
            auto self = weak.lock();
            return self ? self->OnHandoffChunk(peer, transfer, index, bytes, duration_ns)
                        : rpc::RelayChunkAck{std::string(transfer), index, "rejected", "", 0};
          });
    }
  }
}

base::Status Coordinator::Refresh(const base::Context& ctx) {
  if (env_.gate == nullptr) return {};
  ZUVI_RETURN_IF_ERROR(env_.gate->Enter(ctx));
  const RelayEngineState st = env_.gate->State();
  if (st.life != Lifecycle::kRunning || st.runtime != RuntimeState::kActive || !st.network_up ||
      !st.settings.sync.enabled || !st.settings.sync.relay.enabled) {
    return {};
  }
  if (mailboxes_.Refresh()) fleet_.Wake();
  return {};
}

void Coordinator::NotifyAuthChanged() {
  mailboxes_.Resubscribe();
  fleet_.Wake();
}

std::pair<std::shared_ptr<Signal>, std::function<void()>> Coordinator::WatchPeerUp(
    std::string_view peer_id) {
  const std::string peer(peer_id);
  std::shared_ptr<Signal> signal = handoff_.AddPeerUpWatcher(peer);
  std::weak_ptr<Coordinator> weak = weak_from_this();
  return {signal, [weak, peer, signal] {
            if (auto self = weak.lock()) self->handoff_.RemovePeerUpWatcher(peer, signal);
          }};
}

}  // namespace zuvi::engine::relay
