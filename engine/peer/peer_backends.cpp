#include <utility>

#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/lan_stop.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/pairing/pairing.h"
#include "engine/peer/auth_sessions.h"
#include "engine/peer/lan_coordinator.h"
#include "engine/peer/peer_backend.h"
#include "engine/peer_links.h"

namespace zuvi::engine::peer {

PeerBackendSet::~PeerBackendSet() {
  tasks_.Join();
  if (hedges_) hedges_->SetNotices(nullptr);
}

void PeerBackendSet::MakeHedges() {
  if (hedges_) return;
  hedges_ = std::make_shared<HedgeReceives>(*core_);
  hedges_->SetNotices([this](std::string_view backend_id, std::string_view peer_id,
                             const wire::HedgeControl& control) {
    for (const auto& b : Backends()) {
      if (b->ID() == backend_id) b->SendHedgeNotice(peer_id, control);
    }
  });
}

std::shared_ptr<HedgeReceives> PeerBackendSet::Hedges() { return hedges_; }

void PeerBackendSet::Add(std::shared_ptr<PeerSessionBackend> b) {
  std::lock_guard lock(mu_);
  backends_.push_back(std::move(b));
}

std::vector<std::shared_ptr<PeerSessionBackend>> PeerBackendSet::Backends() {
  std::lock_guard lock(mu_);
  return backends_;
}

PeerRunState PeerBackendSet::RunState() {
  std::lock_guard lock(mu_);
  return run_;
}

std::function<PeerRunState()> PeerBackendSet::RunStateFn() {
  return [this] { return RunState(); };
}

std::function<void()> PeerBackendSet::RefreshFn() {
  return [this] { RefreshPeerStates(); };
}

void PeerBackendSet::SyncPeerStates(const PeerRunState& state) {
  {
    std::lock_guard lock(mu_);
    run_ = state;
  }
  SyncPeerStates();
}

void PeerBackendSet::SyncPeerStates() {
  for (const auto& b : Backends()) {
    base::Context bg =
        core_ != nullptr ? base::Context::Background(*core_->clock) : base::Context::Background();
    auto [ctx, cancel] = base::WithTimeout(bg, kPushTimeoutMs);
    base::Status st = b->Push(ctx);
    cancel();
    if (!st && core_ != nullptr) {
      const std::string code = ErrorOf(st.error()).code;
      core_->hooks.Logf(base::LogLevel::kWarn, "peer backend state not applied",
                        {{"backend", b->ID()}, {"code", code}});
    }
  }
}

void PeerBackendSet::RefreshPeerStates() {
  if (core_ == nullptr || life_ == nullptr) return;
  auto stopping = [this] {
    const Lifecycle l = core_->lifecycle->LifeLocked();
    return life_->Closing() ||
           !(l == Lifecycle::kCreated || l == Lifecycle::kStarting || l == Lifecycle::kRunning);
  };
  {
    std::lock_guard elock(core_->mu());
    if (stopping()) return;
    std::lock_guard lock(mu_);
    dirty_ = true;
    if (refreshing_) return;
    refreshing_ = true;
    life_->AddOperation();
  }
  tasks_.Go([this, stopping] {
    for (;;) {
      {
        std::lock_guard elock(core_->mu());
        std::lock_guard lock(mu_);
        if (stopping() || !dirty_) {
          dirty_ = false;
          refreshing_ = false;
          break;
        }
        dirty_ = false;
      }
      SyncPeerStates();
    }
    life_->OperationDone();
  });
}

namespace {

class Neighbour final : public PeerBackends, public LanStops, public PeerLinkSnapshotSource {
 public:
  explicit Neighbour(std::shared_ptr<PeerBackendSet> set) : set_(std::move(set)) {}
  bool Any() const override { return !set_->Backends().empty(); }
  bool SupportsRuntimeGeneration() const override {
    for (const auto& b : set_->Backends()) {
      if (b->supports_runtime_generation()) return true;
    }
    return false;
  }
  void SyncPeerStates(const PeerRunState& state) override { set_->SyncPeerStates(state); }
  std::vector<std::shared_ptr<PeerLinkProbe>> Probes() override {
    std::vector<std::shared_ptr<PeerLinkProbe>> out;
    for (auto& b : set_->Backends()) out.push_back(b);
    return out;
  }
  // Every backend whose sessions are the engine's peer authority; its plugin's pairing side when
  // it has one.
  std::vector<PairingBackend> PairingBackends() override {
    std::vector<PairingBackend> out;
    for (auto& b : set_->Backends()) {
      auto* auth = dynamic_cast<AuthSessions*>(&b->sessions());
      if (auth == nullptr) continue;
      out.push_back(
          PairingBackend{b->ID(), b->Describe().implementation_id, b->pairing(), &auth->auth(), b});
    }
    return out;
  }
  PeerLinkSnapshots LinkSnapshots() override {
    PeerLinkSnapshots out;
    for (const auto& b : set_->Backends()) {
      auto links = b->LinkSnapshots();
      if (!links.empty()) out[b->ID()] = std::move(links);
    }
    return out;
  }
  void StopLanTransfers() override {
    for (const auto& b : set_->Backends()) {
      if (auto* lan = dynamic_cast<LanCoordinator*>(b->LanDirect()); lan && !lan->Allowed()) {
        lan->Stop();
      }
    }
  }
  void StopLanPeer(std::string_view instance_id, std::string_view device_id,
                   bool inbound_only) override {
    for (const auto& b : set_->Backends()) {
      if (!instance_id.empty() && b->ID() != instance_id) continue;
      if (auto* lan = dynamic_cast<LanCoordinator*>(b->LanDirect())) {
        lan->StopPeer(device_id, inbound_only);
      }
    }
  }

 private:
  std::shared_ptr<PeerBackendSet> set_;
};

}  // namespace

std::unique_ptr<PeerBackends> NewPeerBackendsNeighbour(std::shared_ptr<PeerBackendSet> set) {
  return std::make_unique<Neighbour>(std::move(set));
}

}  // namespace zuvi::engine::peer
