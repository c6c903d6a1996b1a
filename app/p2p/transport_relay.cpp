// The transport's relay traffic: the engine's backend.relay_* requests carried over the peer's
// current relay session, and this device's relay profiles offered to a peer whenever a session
// becomes its relay session or the engine asks for fresh ones.

#include <vector>

#include "app/p2p/host_call.h"
#include "app/p2p/transport.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/messages_relay.h"

namespace zuvi::p2p {
namespace {

namespace rpc = plugin::rpc;

// Registering a profile with the relay may take the engine up to 8 s.
constexpr int64_t kProvideMs = 10000;

base::Error RelayCode(std::string_view code, bool retryable = false) {
  return rpc::MakeError(code, retryable);
}

template <typename T>
base::Result<T> Params(const rpc::Call& call) {
  T msg;
  if (!rpc::DecodeValue(call.params, msg) || !rpc::Validate(msg)) {
    return base::Err(RelayCode(rpc::kCodeInvalidArgument));
  }
  return msg;
}

}  // namespace

bool Transport::SameRelay(const RelayCurrent& a, const RelayCurrent& b) {
  return a.session_id == b.session_id && a.flags.first == b.flags.first &&
         a.flags.second == b.flags.second && a.flags.third == b.flags.third &&
         a.flags.fourth == b.flags.fourth;
}

std::shared_ptr<Session> Transport::RelaySession(const std::string& peer_id,
                                                 const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto cur = relay_.find(peer_id);
  if (cur == relay_.end() || cur->second.session_id.empty()) return nullptr;
  if (!session_id.empty() && cur->second.session_id != session_id) return nullptr;
  auto it = sessions_.find(cur->second.session_id);
  if (it == sessions_.end() || !it->second->active() || !it->second->relay()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<Session>> Transport::TrustedAnewLocked(const rpc::SyncState& next) {
  std::vector<std::shared_ptr<Session>> out;
  for (const rpc::StatePeer& p : *next.peers) {
    bool known = false;
    if (state_ && state_->peers) {
      for (const rpc::StatePeer& q : *state_->peers) {
        known = known || (q.id == p.id && q.trust_revision.value == p.trust_revision.value);
      }
    }
    if (known) continue;
    auto cur = relay_.find(p.id);
    if (cur == relay_.end()) continue;
    auto it = sessions_.find(cur->second.session_id);
    if (it != sessions_.end() && it->second->relay()) out.push_back(it->second);
  }
  return out;
}

void Transport::OfferProfiles(const std::shared_ptr<Session>& session) {
  std::shared_ptr<rpc::Conn> host;
  {
    std::lock_guard<std::mutex> lock(mu_);
    host = host_;
  }
  if (!host || !session->relay() || session->closed()) return;
  for (std::optional<bool> fleet : {std::optional<bool>(true), std::optional<bool>()}) {
    rpc::RelayProvideResult r;
    base::Status st = HostCall(ctx_, *host, rpc::kMethodRelayProvide, 0,
                               rpc::RelayProvideMsg{session->peer_id(), fleet}, &r, kProvideMs);
    if (!st || !rpc::Validate(r) || !r.found) continue;
    (void)session->relay_link().SendProfile(*r.profile, fleet);
    return;
  }
}

rpc::Reply Transport::PushRelay() {
  std::vector<std::shared_ptr<Session>> current;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return rpc::ReplyWith(rpc::Empty{});
    for (const auto& [peer, cur] : relay_) {
      auto it = sessions_.find(cur.session_id);
      if (it != sessions_.end() && it->second->relay()) current.push_back(it->second);
    }
  }
  for (std::shared_ptr<Session>& s : current) {
    Spawn([this, s] { OfferProfiles(s); });
  }
  return rpc::ReplyWith(rpc::Empty{});
}

rpc::Reply Transport::WakeRelay(const rpc::Call& call) {
  ZUVI_ASSIGN_OR_RETURN(rpc::RelayPeerMsg msg, Params<rpc::RelayPeerMsg>(call));
  std::lock_guard<std::mutex> lock(mu_);
  // The back-off of a peer of the state no longer holds: the dial loop tries it at once.
  if (auto it = dials_.find(msg.peer_id); it != dials_.end()) it->second.next_ms = 0;
  cv_.notify_all();
  return rpc::ReplyWith(rpc::Empty{});
}

rpc::Reply Transport::RelayOffer(const base::Context& ctx, const rpc::Call& call) {
  ZUVI_ASSIGN_OR_RETURN(rpc::RelayOfferMsg msg, Params<rpc::RelayOfferMsg>(call));
  std::shared_ptr<Session> session = RelaySession(msg.peer_id, msg.session_id);
  if (!session) return base::Err(RelayCode(rpc::kCodeUnavailable, true));
  ZUVI_ASSIGN_OR_RETURN(rpc::RelayHandoffAck ack, session->relay_link().Offer(ctx, msg.offer));
  return rpc::ReplyWith(ack);
}

rpc::Reply Transport::RelayChunk(const base::Context& ctx, const rpc::Call& call) {
  ZUVI_ASSIGN_OR_RETURN(rpc::RelayChunkMsg msg, Params<rpc::RelayChunkMsg>(call));
  std::shared_ptr<Session> session = RelaySession(msg.peer_id, msg.session_id);
  if (!session) return base::Err(RelayCode(rpc::kCodeUnavailable, true));
  ZUVI_ASSIGN_OR_RETURN(rpc::RecvStream s,
                        call.conn->Expect(ctx, call.id, msg.stream, msg.stream.size.value));
  base::Result<std::string> bytes = base::ReadAll(s, static_cast<size_t>(msg.stream.size.value));
  s.Close();
  if (!bytes) return base::Err(std::move(bytes).error());
  if (bytes->size() != msg.stream.size.value)
    return base::Err(RelayCode(rpc::kCodeInvalidArgument));
  if (base::Status st =
          session->relay_link().SendChunk(msg.transfer_id, msg.index, base::AsBytes(*bytes));
      !st) {
    return base::Err(RelayCode(rpc::kCodeUnavailable, true));
  }
  return rpc::ReplyWith(rpc::Empty{});
}

rpc::Reply Transport::RelayClipAck(const rpc::Call& call) {
  ZUVI_ASSIGN_OR_RETURN(rpc::RelayClipAckMsg msg, Params<rpc::RelayClipAckMsg>(call));
  std::shared_ptr<Session> session = RelaySession(msg.peer_id);
  const bool sent = session && session->relay_link().SendClipAck(msg.transfer_id, msg.status);
  return rpc::ReplyWith(rpc::RelaySent{sent});
}

}  // namespace zuvi::p2p
