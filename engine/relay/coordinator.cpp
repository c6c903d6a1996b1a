#include "engine/relay/coordinator.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "engine/peer/peer_backend.h"
#include "engine/relay/assembly.h"
#include "engine/relay/backoff.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/routes.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace {

constexpr int64_t kUnhealthyMs = 60'000;
constexpr int64_t kListingLimitMs = 10'000;
constexpr int64_t kRegisterLimitMs = 5'000;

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

Coordinator::Coordinator(RelayConfig config) : cfg_(std::move(config)) {}

Coordinator::~Coordinator() {
  if (gate_ != nullptr) Stop();
  tasks_.Join();
}

void Coordinator::Attach(RelayGate& gate) {
  gate_ = &gate;
  signer_ = relaycrypto::IdentitySigner(gate.identity());
  // The peer-session backends send through the relay from now on.
  if (cfg_.peers) {
    std::weak_ptr<Coordinator> self = weak_from_this();
    base::Clock* clock = &gate.clock();
    cfg_.peers->relay().SetFactory([self, clock](const std::string& backend_id) {
      return std::make_shared<RelayFallbacksOf>(self, backend_id, *clock);
    });
  }
}

Coordinator::Effective Coordinator::EffectiveConfig() {
  const RelayEngineState st = gate_->State();
  Effective e;
  const bool ending = st.life == Lifecycle::kStopping || st.life == Lifecycle::kStopped ||
                      st.life == Lifecycle::kClosed;
  const RelaySyncSettings& relay = st.settings.sync.relay;
  if (!st.network_up || ending || !st.settings.sync.enabled || !relay.enabled) return e;
  e.active = true;
  e.origin = std::string(base::TrimSpace(relay.url));
  // Without a configured relay the host's official provider makes it the official fleet.
  e.fleet = e.origin.empty() && Official() != nullptr;
  if (e.origin.empty() && !e.fleet && cfg_.client) e.origin = cfg_.client->Origin();
  if (e.origin.empty()) e.origin = BuiltinOrigin();
  e.access_key = relay.access_key;
  e.max_bytes = EffectiveRelayMaxBytes(relay.max_bytes);
  return e;
}

base::Result<std::shared_ptr<relayclient::Client>> Coordinator::MakeClient(
    const std::string& origin, const std::string& access_key) {
  relayclient::Config c;
  c.base_url = origin;
  c.access_key = access_key;
  c.logger = gate_->hooks().logger();
  c.clock = &gate_->clock();
  if (std::shared_ptr<RelayAuthProvider> auth = cfg_.auth) {
    c.access_key.clear();
    c.access_key_provider = [auth, origin] { return auth->AccessKey(origin); };
    c.on_auth_failure = [auth, origin](const base::Context& ctx, std::string_view presented) {
      return auth->OnUnauthorized(ctx, origin, presented);
    };
  }
  if (cfg_.configure_client) cfg_.configure_client(c);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<relayclient::Client> made,
                        relayclient::Client::New(std::move(c)));
  return std::shared_ptr<relayclient::Client>(std::move(made));
}

void Coordinator::Reconcile() {
  if (gate_ == nullptr) return;
  RegisterHooks();
  const Effective e = EffectiveConfig();
  if (!e.active) return Stop();
  auto origin = relaycrypto::NormalizeRelayOrigin(e.origin);
  if (!origin) return Stop();
  {
    std::unique_lock lock(mu_);
    if (active_ && client_ && origin_ == *origin && access_key_ == e.access_key &&
        fleet_enabled_ == e.fleet) {
      const bool cap_changed = max_bytes_ != e.max_bytes;
      max_bytes_ = e.max_bytes;
      // Every sender registers again with the new cap.
      if (cap_changed) registered_.clear();
      lock.unlock();
      if (cap_changed) PushProfiles();
      return;
    }
  }
  std::shared_ptr<relayclient::Client> client;
  if (cfg_.client && cfg_.client->Origin() == *origin) {
    client = cfg_.client;
  } else {
    auto made = MakeClient(*origin, e.access_key);
    if (!made) return Stop();
    client = std::move(*made);
  }
  auto mailbox = relaycrypto::DeriveMailboxID(client->Origin(), signer_->Public());
  if (!mailbox) return Stop();

  Stop();
  const RelayEngineState st = gate_->State();
  if (!st.run_ctx) return;
  auto [run_ctx, cancel] = base::WithCancel(*st.run_ctx);
  {
    std::lock_guard lock(mu_);
    active_ = true;
    fleet_enabled_ = e.fleet;
    origin_ = client->Origin();
    access_key_ = e.access_key;
    max_bytes_ = e.max_bytes;
    client_ = client;
    mailbox_id_ = *mailbox;
    cancel_ = cancel;
    run_ctx_ = run_ctx;
    clients_ = {{origin_, client}};
    mailboxes_.clear();
    unhealthy_.clear();
    registered_.clear();
    deferred_.clear();
    scan_after_assembly_ = false;
    StartMailboxLocked(client, *mailbox);
    if (e.fleet) {
      (void)fleet_wake_.TryTake();
      tasks_.Go([this, run_ctx = run_ctx] { RunFleet(run_ctx); });
    }
  }
  PushProfiles();
}

void Coordinator::Stop() {
  base::CancelFunc cancel;
  std::vector<base::CancelFunc> assemblies;
  {
    std::lock_guard lock(mu_);
    cancel = std::exchange(cancel_, {});
    active_ = false;
    client_.reset();
    origin_.clear();
    mailbox_id_.clear();
    clients_.clear();
    mailboxes_.clear();
    for (const auto& [key, a] : assemblies_) assemblies.push_back(a->cancel);
  }
  cancel();
  for (const base::CancelFunc& c : assemblies) c();
  tasks_.Join();
}

std::optional<Coordinator::Snapshot> Coordinator::SnapshotClient() {
  std::lock_guard lock(mu_);
  if (!active_ || !client_) return std::nullopt;
  return Snapshot{client_, mailbox_id_, max_bytes_};
}

std::shared_ptr<Mailbox> Coordinator::StartMailboxLocked(
    std::shared_ptr<relayclient::Client> client, std::string mailbox_id) {
  auto mb = std::make_shared<Mailbox>();
  mb->origin = client->Origin();
  mb->client = std::move(client);
  mb->id = std::move(mailbox_id);
  auto [ctx, cancel] = base::WithCancel(run_ctx_);
  mb->ctx = ctx;
  mb->cancel = cancel;
  mailboxes_[mb->origin] = mb;
  tasks_.Go([this, mb] { RunLoop(mb); });
  return mb;
}

const std::string& Coordinator::BuiltinOrigin() const {
  static const std::string kBuiltin(relayclient::kOfficialOrigin);
  return cfg_.official_origin.empty() ? kBuiltin : cfg_.official_origin;
}

std::vector<std::string> Coordinator::MailboxOrigins() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [origin, mb] : mailboxes_) out.push_back(origin);
  return out;
}

std::vector<std::pair<std::string, std::shared_ptr<rpc::PeerBackend>>> Coordinator::PeerPlugins() {
  std::vector<std::pair<std::string, std::shared_ptr<rpc::PeerBackend>>> out;
  if (!cfg_.peers) return out;
  for (const auto& b : cfg_.peers->Backends()) out.emplace_back(b->ID(), b->Plugin());
  return out;
}

std::shared_ptr<rpc::PeerBackend> Coordinator::PeerPlugin(std::string_view backend_id) {
  for (auto& [id, plugin] : PeerPlugins()) {
    if (id == backend_id) return std::move(plugin);
  }
  return nullptr;
}

void Coordinator::RegisterHooks() {
  std::weak_ptr<Coordinator> weak = weak_from_this();
  for (const auto& [id, plugin] : PeerPlugins()) {
    if (!plugin) continue;
    {
      std::lock_guard lock(mu_);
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

void Coordinator::PushProfiles() {
  for (const auto& [id, plugin] : PeerPlugins()) {
    if (auto* bridge = dynamic_cast<rpc::PeerRelayBridge*>(plugin.get())) {
      bridge->PushRelayProfiles();
    }
  }
}

base::Status Coordinator::Refresh(const base::Context& ctx) {
  if (gate_ == nullptr) return {};
  ZUVI_RETURN_IF_ERROR(gate_->Enter(ctx));
  const RelayEngineState st = gate_->State();
  if (st.life != Lifecycle::kRunning || st.runtime != RuntimeState::kActive || !st.network_up ||
      !st.settings.sync.enabled || !st.settings.sync.relay.enabled) {
    return {};
  }
  std::lock_guard lock(mu_);
  if (!active_) return {};
  for (const auto& [origin, mb] : mailboxes_) {
    mb->wake.Offer("manual");
    if (mb->waiting) mb->resubscribe.Notify();
  }
  fleet_wake_.Notify();
  return {};
}

void Coordinator::NotifyAuthChanged() {
  std::lock_guard lock(mu_);
  for (const auto& [origin, mb] : mailboxes_) mb->resubscribe.Notify();
  fleet_wake_.Notify();
}

void Coordinator::WakeMailbox(const std::string& word) {
  std::lock_guard lock(mu_);
  for (const auto& [origin, mb] : mailboxes_) mb->wake.Offer(word);
}

void Coordinator::LogStep(const base::Context& ctx, std::string_view step, std::string_view result,
                          const base::Error* err, std::vector<base::LogAttr> extra) const {
  relayclient::LogRelayStep(ctx, gate_->hooks().logger(), "sync.relay_receive", step, result, err,
                            extra);
}

// ---- one mailbox ----

void Coordinator::RunLoop(std::shared_ptr<Mailbox> mb) {
  const base::Context& ctx = mb->ctx;
  base::Clock& clock = gate_->clock();
  EnsureRegisteredTokens(ctx, *mb);
  const bool first_failed = !PollPending(ctx, *mb, "startup");
  auto [scan_ctx, scan_cancel] = base::WithCancel(ctx);
  std::thread scan(
      [this, scan_ctx = scan_ctx, mb, first_failed] { RunScan(scan_ctx, mb, first_failed); });

  StreamBackoff backoff;
  std::string last_event;
  while (!ctx.Done()) {
    const int64_t started = clock.Now();
    (void)mb->client->SubscribeEventsWithReady(
        ctx, signer_.get(), mb->id, last_event, [&mb] { mb->wake.Offer("reconnect"); },
        [&](relayclient::SSEEvent ev) -> base::Status {
          if (!ev.id.empty()) last_event = ev.id;
          HandleEvent(ctx, *mb, ev);
          return {};
        });
    if (ctx.Done()) break;
    {
      std::lock_guard lock(mu_);
      mb->waiting = true;
      const int64_t now = clock.Now();
      if (backoff.Ended(now - started)) {
        auto it = unhealthy_.find(mb->origin);
        auto current = mailboxes_.find(mb->origin);
        if ((it == unhealthy_.end() || it->second <= now) && current != mailboxes_.end() &&
            current->second == mb) {
          unhealthy_[mb->origin] = now + kUnhealthyMs;
          fleet_wake_.Notify();
        }
      }
    }
    const Woke woke = mb->resubscribe.Wait(ctx, backoff.delay());
    if (woke != Woke::kDone) backoff.Waited(woke == Woke::kTimeout);
    {
      std::lock_guard lock(mu_);
      mb->waiting = false;
    }
    if (!ctx.Done()) mb->wake.Offer("reconnect");
  }
  scan_cancel();
  scan.join();
}

void Coordinator::RunScan(const base::Context& ctx, std::shared_ptr<Mailbox> mb,
                          bool first_failed) {
  ListingBackoff backoff;
  bool failed = first_failed;
  while (!ctx.Done()) {
    const int64_t timeout = backoff.Next(failed);
    std::optional<std::string> word = mb->wake.Wait(ctx, timeout);
    if (ctx.Done()) break;
    failed = !PollPending(ctx, *mb, word.value_or("reconnect"));
  }
}

void Coordinator::EnsureRegisteredTokens(const base::Context& ctx, const Mailbox& mb) {
  store::Store& db = gate_->store();
  auto tokens = db.RelayTokens();
  if (!tokens) return;
  for (const store::RelayToken& t : *tokens) {
    if (ctx.Done()) return;
    if (t.RelayOrigin != mb.origin) continue;
    auto device = db.GetDevice(t.DeviceID);
    if (!device || device->Trust != "trusted") continue;
    // A token revoked since the list was read stays revoked.
    if (!db.GetRelayToken(t.DeviceID, t.RelayOrigin)) continue;
    // The cap is read for each registration, and one made with a cap that changed meanwhile is
    // made again, so that a late start-up registration never leaves an older cap at the relay.
    for (int attempt = 0; attempt < 2 && !ctx.Done(); ++attempt) {
      const std::optional<Snapshot> snap = SnapshotClient();
      const int64_t cap = snap ? snap->max_bytes : 0;
      auto [reg_ctx, cancel] = base::WithTimeout(ctx, kRegisterLimitMs);
      const bool ok = static_cast<bool>(
          mb.client->RegisterSender(reg_ctx, signer_.get(), mb.id, t.TokenHash, cap));
      cancel();
      if (!ok) break;
      std::lock_guard lock(mu_);
      auto it = clients_.find(mb.origin);
      if (it == clients_.end() || it->second != mb.client) break;
      if (max_bytes_ == cap) {
        registered_.insert(mb.origin + ":" + t.TokenHash);
        break;
      }
    }
  }
}

base::Status Coordinator::PollPending(const base::Context& ctx, const Mailbox& mb,
                                      std::string_view trigger) {
  const std::string word(trigger);
  LogStep(ctx, "mailbox_poll", "started", nullptr, {{"relay_trigger", word}});
  auto [list_ctx, cancel] = base::WithTimeout(ctx, kListingLimitMs);
  auto listed = mb.client->ListTransfers(list_ctx, signer_.get(), mb.id);
  cancel();
  if (!listed) {
    LogStep(ctx, "mailbox_poll", "failed", &listed.error(), {{"relay_trigger", word}});
    return base::Err(listed.error());
  }
  const std::string count = std::to_string(listed->size());
  LogStep(ctx, "mailbox_poll", "succeeded", nullptr,
          {{"relay_trigger", word}, {"transfer_count", count}});
  for (relayclient::TransferSummary& t : *listed) {
    if (ctx.Done()) return ctx.Err();
    const relaycrypto::Envelope& env = t.envelope;
    auto bitmap = relaycrypto::DecodeBitmap(t.available_bitmap, env.total_chunks);
    if (!bitmap) continue;
    const std::string key = env.sender_id + ":" + env.transfer_id;
    std::shared_ptr<Assembly> running;
    std::optional<Outcome> remembered;
    {
      std::lock_guard lock(mu_);
      if (auto it = assemblies_.find(key); it != assemblies_.end()) {
        running = it->second;
        // Marked under the lock that its release reads the mark under: an assembly that ends
        // meanwhile still sees that this listing admitted nothing.
        if (running->signature == env.sig) running->MarkListed();
      }
      if (auto it = completed_.find(key); it != completed_.end()) remembered = it->second;
    }
    if (running) {
      if (running->signature == env.sig) running->MergeAvailable(*bitmap, true);
      continue;
    }
    const int64_t now = gate_->clock().Now();
    if (relaycrypto::CountBits(*bitmap, env.total_chunks) < env.total_chunks) {
      // Only a known outcome is settled from an incomplete listing; the events bring the rest.
      Outcome known;
      if (remembered && remembered->expires_ms > now) {
        known = *remembered;
      } else if (auto loaded = LoadOutcome(now, env)) {
        known = *loaded;
      } else {
        continue;
      }
      if (known.signature != env.sig || known.expires_ms <= now) continue;
    }
    AdmitAssembly(ctx, mb, AdmissionRequest{env, std::move(*bitmap), {}, "catchup"});
  }
  return {};
}

void Coordinator::HandleEvent(const base::Context& ctx, const Mailbox& mb,
                              const relayclient::SSEEvent& ev) {
  if (ev.event == "chunk_ready") {
    if (ev.transfer_id.empty()) {
      LogStep(ctx, "chunk_ready", "ignored", nullptr, {{"relay_code", "invalid_response"}});
      return;
    }
    std::shared_ptr<Assembly> a;
    {
      std::lock_guard lock(mu_);
      for (const auto& [key, candidate] : assemblies_) {
        if (candidate->transfer_id == ev.transfer_id && candidate->origin == mb.origin) {
          a = candidate;
          break;
        }
      }
    }
    if (!a) {
      LogStep(ctx, "chunk_ready", "catch_up", nullptr);
      WakeMailbox("reconnect");
      return;
    }
    if (!ev.chunk_index) {
      LogStep(ctx, "chunk_ready", "ignored", nullptr, {{"relay_code", "invalid_response"}});
      return;
    }
    if (*ev.chunk_index == 0) LogStep(ctx, "chunk_ready", "succeeded", nullptr);
    a->ChunkReady(*ev.chunk_index, ev.download_grant);
    return;
  }
  if (ev.event == "transfer_announced" || ev.event == "transfer_single_ready") {
    if (!ev.envelope) {
      LogStep(ctx, ev.event, "ignored", nullptr, {{"relay_code", "invalid_response"}});
      return;
    }
    LogStep(ctx, ev.event, "succeeded", nullptr);
    const int64_t n = ev.envelope->total_chunks;
    auto bitmap = relaycrypto::DecodeBitmap(ev.available_bitmap, n);
    AdmitAssembly(
        ctx, mb,
        AdmissionRequest{*ev.envelope, bitmap ? std::move(*bitmap) : relaycrypto::NewBitmap(n),
                         ev.inline_chunk, "live"});
  }
}

}  // namespace zuvi::engine::relay
