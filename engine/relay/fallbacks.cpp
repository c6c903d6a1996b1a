#include "engine/relay/fallbacks.h"

#include "engine/core/error.h"
#include "engine/relay/coordinator.h"
#include "engine/relay/p2p_first.h"
#include "engine/relay/relay_plan.h"
#include "engine/relay/relay_send.h"
#include "internal/identity/identity.h"

namespace zuvi::engine::relay {

peer::RelayPlans RelayFallbacksOf::Plan(const std::set<std::string>& exclude,
                                        const sync::BackendView& view) {
  std::shared_ptr<Coordinator> c = coordinator_.lock();
  if (!c) return {};
  std::optional<Coordinator::Snapshot> snap = c->SnapshotClient();
  if (!snap) return {};
  PlanInputs in;
  in.db = &c->gate().store();
  in.client = snap->client.get();
  in.backend_id = backend_id_;
  in.self_id = c->gate().identity()->DeviceID();
  in.max_bytes = snap->max_bytes;
  Fleet::DirectoryView dir = c->Directory(base::Context::Background(c->gate().clock()), false);
  in.origins = std::move(dir.origins);
  in.fleet = dir.fleet;
  in.builtin = c->BuiltinOrigin();
  return PlanRelayFallbacks(in, exclude, view);
}

base::Result<peer::RelaySendOutcome> RelayFallbacksOf::Send(const base::Context& ctx,
                                                            std::shared_ptr<sync::BackendHost> host,
                                                            int64_t queued_ms,
                                                            const peer::RelayPlan& plan) {
  std::shared_ptr<Coordinator> c = coordinator_.lock();
  if (!c || !host) {
    if (plan.rejection) return base::Err(*plan.rejection);
    return base::Err(
        NewRetryableErr(codes::kUnavailable, "relay route or credential is unavailable"));
  }
  return SendViaRelay(*c, backend_id_, ctx, *host, queued_ms, plan);
}

peer::P2PFirstOutcome RelayFallbacksOf::SendP2PFirst(
    const base::Context& ctx, std::string_view trace_parent,
    std::shared_ptr<sync::BackendHost> host, peer::PeerSendLog& log,
    const peer::PeerSession& session, const sync::BackendView& view, const sync::TargetKey& key,
    int64_t queued_ms) {
  std::shared_ptr<Coordinator> c = coordinator_.lock();
  if (!c) return {};
  P2PFirstRequest req;
  req.trace_parent = trace_parent;
  req.host = std::move(host);
  req.log = &log;
  req.session = &session;
  req.view = &view;
  req.key = &key;
  req.queued_ms = queued_ms;
  return relay::SendP2PFirst(*c, backend_id_, slow_, ctx, req);
}

}  // namespace zuvi::engine::relay
