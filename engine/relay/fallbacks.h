// The relay transport as a peer-session backend uses it (engine/peer/relay.h): relay plans for
// the peers its sessions do not reach, the sealed relay send of one plan, and the P2P-first send
// over a live session with the relay behind it, with the backend's marks of slow peers. The
// coordinator registers one per backend instance with the engine's peer-backend set when it is
// attached.
//
// Thread safety: every method may be called from any thread. The coordinator may go first: the
// fallbacks then plan nothing and refuse sends.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "engine/peer/relay.h"
#include "engine/relay/p2p_slow.h"

namespace zuvi::engine::relay {

class Coordinator;

class RelayFallbacksOf final : public peer::RelayFallbacks {
 public:
  RelayFallbacksOf(std::weak_ptr<Coordinator> coordinator, std::string backend_id,
                   base::Clock& clock)
      : coordinator_(std::move(coordinator)), backend_id_(std::move(backend_id)), slow_(clock) {}

  peer::RelayPlans Plan(const std::set<std::string>& exclude,
                        const sync::BackendView& view) override;
  base::Result<peer::RelaySendOutcome> Send(const base::Context& ctx,
                                            std::shared_ptr<sync::BackendHost> host,
                                            int64_t queued_ms,
                                            const peer::RelayPlan& plan) override;
  peer::P2PFirstOutcome SendP2PFirst(const base::Context& ctx, std::string_view trace_parent,
                                     std::shared_ptr<sync::BackendHost> host,
                                     peer::PeerSendLog& log, const peer::PeerSession& session,
                                     const sync::BackendView& view, const sync::TargetKey& key,
                                     int64_t queued_ms) override;
  void OnPeerPong(std::string_view peer_id, std::string_view conn) override {
    slow_.Clear(peer_id, conn);
  }

 private:
  std::weak_ptr<Coordinator> coordinator_;
  const std::string backend_id_;
  SlowMarks slow_;
};

}  // namespace zuvi::engine::relay
