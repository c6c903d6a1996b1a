// The relay transport as the peer-session backend uses it: fallback plans for peers without a
// live session, the relay send of one plan, and the P2P-first send that may take a session send
// over. NullRelay is the engine without a relay client: it plans nothing and takes nothing.
//
// Thread safety: implementations accept calls from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/peer/sessions.h"
#include "engine/sync/backend.h"
#include "internal/store/records.h"
#include "internal/wire/wire.h"
#include "plugin/rpc/messages_transfer.h"

namespace zuvi::engine::peer {

// One planned relay send to one peer.
struct RelayPlan {
  std::string peer_id;
  sync::TargetKey key;     // backend ID, "device", the peer's device ID
  sync::BackendView view;  // narrowed for the peer
  std::optional<base::Error> rejection;
  bool hedged = false;     // the relay copy of a hedged send
  std::string hedge_view;  // its hedge view
  // Set by a hedge: the relay send hands its reservation clean-up here instead of running it,
  // before it returns (an empty one drops what it handed before). The hedge runs the last one
  // once it knows whether the relay copy is the one that was delivered.
  std::function<void(std::function<void()>)> reservation_handover;
  std::vector<uint8_t> peer_key;  // the peer's Ed25519 public key, to which the payload is sealed
  store::RelayRoute route;        // the peer's stored relay route
  int64_t effective_max = 0;      // byte cap of the transfer
  wire::Clip clip;                // the wire header the transfer carries
};

struct RelayPlans {
  std::vector<RelayPlan> plans;
  std::optional<base::Error> err;  // returned only when no plan was made
};

struct RelaySendOutcome {
  std::string state;          // empty reads "sent"
  std::string receipt_stage;  // empty reads "relay_stored"
  std::string route;
  bool upload_complete = false;
};

struct P2PFirstOutcome {
  bool handled = false;  // false: the caller sends over the session itself
  std::string state;
  std::string receipt_stage;
  std::string route;
  std::optional<base::Error> err;
};

class PeerSendLog;

class RelayFallbacks {
 public:
  virtual ~RelayFallbacks() = default;
  virtual RelayPlans Plan(const std::set<std::string>& exclude, const sync::BackendView& view) = 0;
  virtual base::Result<RelaySendOutcome> Send(const base::Context& ctx,
                                              std::shared_ptr<sync::BackendHost> host,
                                              int64_t queued_ms, const RelayPlan& plan) = 0;
  virtual P2PFirstOutcome SendP2PFirst(const base::Context& ctx, std::string_view trace_parent,
                                       std::shared_ptr<sync::BackendHost> host, PeerSendLog& log,
                                       const PeerSession& session, const sync::BackendView& view,
                                       const sync::TargetKey& key, int64_t queued_ms) = 0;
  // The peer answered a liveness ping on connection conn: it is not slow there any more.
  virtual void OnPeerPong(std::string_view /*peer_id*/, std::string_view /*conn*/) {}
};

class NullRelay final : public RelayFallbacks {
 public:
  RelayPlans Plan(const std::set<std::string>&, const sync::BackendView&) override { return {}; }
  base::Result<RelaySendOutcome> Send(const base::Context&, std::shared_ptr<sync::BackendHost>,
                                      int64_t, const RelayPlan&) override;
  P2PFirstOutcome SendP2PFirst(const base::Context&, std::string_view,
                               std::shared_ptr<sync::BackendHost>, PeerSendLog&, const PeerSession&,
                               const sync::BackendView&, const sync::TargetKey&, int64_t) override {
    return {};
  }
};

}  // namespace zuvi::engine::peer
