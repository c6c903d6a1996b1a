// The relay transport as a peer-session backend uses it (engine/peer/relay.h): relay plans for
// the peers its sessions do not reach, and the sealed relay send of one plan. The coordinator
// registers one per backend instance with the engine's peer-backend set when it is attached.
//
// Thread safety: every method may be called from any thread. The coordinator may go first: the
// fallbacks then plan nothing and refuse sends.
#pragma once

#include <memory>
#include <string>

#include "engine/peer/relay.h"

namespace zuvi::engine::relay {

class Coordinator;

class RelayFallbacksOf final : public peer::RelayFallbacks {
 public:
  RelayFallbacksOf(std::weak_ptr<Coordinator> coordinator, std::string backend_id)
      : coordinator_(std::move(coordinator)), backend_id_(std::move(backend_id)) {}

  peer::RelayPlans Plan(const std::set<std::string>& exclude,
                        const sync::BackendView& view) override;
  base::Result<peer::RelaySendOutcome> Send(const base::Context& ctx,
                                            std::shared_ptr<sync::BackendHost> host,
                                            int64_t queued_ms,
                                            const peer::RelayPlan& plan) override;
  // The session carries the item itself: sends start on the relay only when no session serves.
  peer::P2PFirstOutcome SendP2PFirst(const base::Context&, std::string_view,
                                     std::shared_ptr<sync::BackendHost>, peer::PeerSendLog&,
                                     const peer::PeerSession&, const sync::BackendView&,
                                     const sync::TargetKey&, int64_t) override {
    return {};
  }

 private:
  std::weak_ptr<Coordinator> coordinator_;
  const std::string backend_id_;
};

}  // namespace zuvi::engine::relay
