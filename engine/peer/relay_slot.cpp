#include "engine/peer/relay_slot.h"

#include <utility>

namespace zuvi::engine::peer {

namespace {

class ForwardingRelay final : public RelayFallbacks {
 public:
  ForwardingRelay(std::shared_ptr<void> keep, std::mutex& mu, const RelaySlot::Factory& factory,
                  const uint64_t& epoch, std::string id)
      : keep_(std::move(keep)), mu_(mu), factory_(factory), epoch_(epoch), id_(std::move(id)) {}

  RelayPlans Plan(const std::set<std::string>& exclude, const sync::BackendView& view) override {
    return Target()->Plan(exclude, view);
  }
  base::Result<RelaySendOutcome> Send(const base::Context& ctx,
                                      std::shared_ptr<sync::BackendHost> host, int64_t queued_ms,
                                      const RelayPlan& plan) override {
    return Target()->Send(ctx, std::move(host), queued_ms, plan);
  }
  P2PFirstOutcome SendP2PFirst(const base::Context& ctx, std::string_view trace_parent,
                               std::shared_ptr<sync::BackendHost> host, PeerSendLog& log,
                               const PeerSession& session, const sync::BackendView& view,
                               const sync::TargetKey& key, int64_t queued_ms) override {
    return Target()->SendP2PFirst(ctx, trace_parent, std::move(host), log, session, view, key,
                                  queued_ms);
  }
  void OnPeerPong(std::string_view peer_id, std::string_view conn) override {
    Target()->OnPeerPong(peer_id, conn);
  }

 private:
  // The backend's fallbacks under the factory now, made once per factory.
  std::shared_ptr<RelayFallbacks> Target() {
    RelaySlot::Factory factory;
    uint64_t epoch = 0;
    {
      std::lock_guard lock(mu_);
      if (made_ && made_epoch_ == epoch_) return made_;
      factory = factory_;
      epoch = epoch_;
    }
    std::shared_ptr<RelayFallbacks> made;
    if (factory) made = factory(id_);
    if (!made) made = std::make_shared<NullRelay>();
    std::lock_guard lock(mu_);
    if (epoch == epoch_) {
      made_ = made;
      made_epoch_ = epoch;
    }
    return made;
  }

  std::shared_ptr<void> keep_;  // holds the slot's shared state
  std::mutex& mu_;
  const RelaySlot::Factory& factory_;
  const uint64_t& epoch_;
  const std::string id_;
  std::shared_ptr<RelayFallbacks> made_;  // guarded by mu_
  uint64_t made_epoch_ = 0;               // guarded by mu_
};

}  // namespace

RelaySlot::RelaySlot() : shared_(std::make_shared<Shared>()) {}

void RelaySlot::SetFactory(Factory factory) {
  std::lock_guard lock(shared_->mu);
  shared_->factory = std::move(factory);
  ++shared_->epoch;
}

std::shared_ptr<RelayFallbacks> RelaySlot::For(std::string backend_id) {
  Shared& s = *shared_;
  return std::make_shared<ForwardingRelay>(shared_, s.mu, s.factory, s.epoch,
                                           std::move(backend_id));
}

}  // namespace zuvi::engine::peer
