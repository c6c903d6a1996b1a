#include "plugin/rpc/relay_host.h"

#include <thread>
#include <vector>

#include "plugin/rpc/encode_raw.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/message_rules.h"

namespace zuvi::plugin::rpc {
namespace {

base::Error Unavailable() { return MakeError(kCodeUnavailable, true); }

// result: a record pointer, or nullptr for an empty answer.
template <typename Out, typename P>
base::Status ShortCall(const base::Context& ctx, Conn& conn, std::string_view method,
                       const P& params, Out result, int64_t timeout_ms) {
  CallOptions o;
  o.method = std::string(method);
  o.timeout_ms = timeout_ms;
  ZUVI_ASSIGN_OR_RETURN(o.params, EncodeRaw(params));
  return conn.Call(ctx, result, std::move(o)).status;
}

}  // namespace

RelayHost::~RelayHost() { ProcessEnded(); }

void RelayHost::AddHandlers(Router& router) {
  router.Add(kMethodRelaySession,
             [this](const base::Context&, const Call& call) { return HandleSession(call); });
  router.Add(kMethodRelayProvide,
             [this](const base::Context&, const Call& call) { return HandleProvide(call); });
  router.Add(kMethodRelayProfile,
             [this](const base::Context&, const Call& call) { return HandleProfile(call); });
  router.Add(kMethodRelayOffered,
             [this](const base::Context&, const Call& call) { return HandleOffered(call); });
  router.Add(kMethodRelayChunkReceived,
             [this](const base::Context& ctx, const Call& call) { return HandleChunk(ctx, call); });
  router.Add(kMethodRelayChunkAck,
             [this](const base::Context&, const Call& call) { return HandleChunkAck(call); });
  router.Add(kMethodRelayClipAck,
             [this](const base::Context&, const Call& call) { return HandleClipAck(call); });
}

void RelayHost::SetCallbacks(RelayProvide provide, RelayRecord record) {
  std::lock_guard<std::mutex> lock(mu_);
  provide_ = std::move(provide);
  record_ = std::move(record);
}

void RelayHost::SetFleetCallbacks(FleetProvide provide, FleetRecord record) {
  std::lock_guard<std::mutex> lock(mu_);
  fleet_provide_ = std::move(provide);
  fleet_record_ = std::move(record);
}

void RelayHost::SetHandoffCallbacks(OnOffer on_offer, OnChunk on_chunk, OnConnected on_connected) {
  std::lock_guard<std::mutex> lock(mu_);
  on_offer_ = std::move(on_offer);
  on_chunk_ = std::move(on_chunk);
  on_connected_ = std::move(on_connected);
}

void RelayHost::SetTimedChunkReceiver(OnTimedChunk on_chunk) {
  std::lock_guard<std::mutex> lock(mu_);
  on_timed_chunk_ = std::move(on_chunk);
}

void RelayHost::Push(Conn* conn, int64_t timeout_ms) {
  if (conn == nullptr) return;
  (void)ShortCall(conn->context(), *conn, kMethodRelayPush, Empty{}, nullptr, timeout_ms);
}

void RelayHost::Wake(Conn* conn, std::string_view peer_id, int64_t timeout_ms) {
  RelayPeerMsg msg{std::string(peer_id)};
  if (conn == nullptr || !Validate(msg)) return;
  (void)ShortCall(conn->context(), *conn, kMethodRelayWake, msg, nullptr, timeout_ms);
}

base::Result<RelayHandoffAck> RelayHost::SendOffer(const base::Context& ctx, Conn* conn,
                                                   std::string_view peer_id,
                                                   const RelayHandoffOffer& offer) {
  RelayOfferMsg msg{std::string(peer_id), "", offer};
  {
    std::lock_guard<std::mutex> lock(mu_);
    msg.session_id = SessionLocked(peer_id);
  }
  if (conn == nullptr || msg.session_id.empty()) return base::Err(Unavailable());
  ZUVI_RETURN_IF_ERROR(Validate(msg));
  RelayHandoffAck ack;
  ZUVI_RETURN_IF_ERROR(ShortCall(ctx, *conn, kMethodRelayOffer, msg, &ack, 0));
  if (!Validate(ack) || ack.transfer_id != offer.transfer_id) {
    return base::Err(MakeError(kCodeInternal));
  }
  return ack;
}

base::Status RelayHost::SendChunk(const base::Context& ctx, Conn* conn, std::string_view peer_id,
                                  std::string_view transfer_id, int64_t index,
                                  std::span<const uint8_t> bytes) {
  RelayChunkMsg msg{std::string(peer_id), "", std::string(transfer_id), index, {}, std::nullopt};
  {
    std::lock_guard<std::mutex> lock(mu_);
    msg.session_id = SessionLocked(peer_id);
  }
  if (conn == nullptr || msg.session_id.empty()) return base::Err(Unavailable());
  if (bytes.empty() || bytes.size() > kMaxRelayChunkBytes) {
    return base::Err(MakeError(kCodeInvalidArgument));
  }
  SendStream stream;
  std::thread writer;
  CallOptions o;
  o.method = std::string(kMethodRelayChunk);
  o.build = [&](uint64_t id) -> base::Result<base::json::Raw> {
    base::Result<SendStream> s =
        conn->NewSend(ctx, id, std::string(kPurposeRelayChunk), bytes.size());
    if (!s) return base::Err(std::move(s).error());
    stream = std::move(*s);
    msg.stream = stream.desc();
    ZUVI_RETURN_IF_ERROR(Validate(msg));
    return EncodeRaw(msg);
  };
  o.sent = [&](uint64_t) {
    writer = std::thread([&] {
      if (stream.Write(bytes).second) (void)stream.Close();
    });
  };
  CallResult r = conn->Call(ctx, nullptr, std::move(o));
  if (r.id != 0) conn->ReleaseRoot(r.id);
  if (writer.joinable()) writer.join();
  return r.status;
}

bool RelayHost::SendClipAck(Conn* conn, std::string_view peer_id, std::string_view transfer_id,
                            std::string_view status, int64_t timeout_ms) {
  RelayClipAckMsg msg{std::string(peer_id), "", std::string(transfer_id), std::string(status)};
  if (conn == nullptr || !Validate(msg)) return false;
  RelaySent sent;
  if (!ShortCall(conn->context(), *conn, kMethodRelaySendClipAck, msg, &sent, timeout_ms)) {
    return false;
  }
  return sent.sent;
}

template <typename T>
AckWaiter<T> RelayHost::Register(Waiters<T>& waiters, std::string_view peer_id,
                                 std::string_view transfer_id) {
  AckWaiter<T> out;
  auto key = std::make_pair(std::string(peer_id), std::string(transfer_id));
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(peer_id);
  if (it == peers_.end() || it->second.session_id.empty()) return out;
  Waiter<T> w{it->second.session_id, std::make_shared<base::Chan<T>>(kWaiterQueue)};
  waiters[key] = w;
  out.acks = w.acks;
  out.done = it->second.done;
  out.registered = true;
  out.cancel = [this, &waiters, key, acks = w.acks] {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = waiters.find(key);
    if (found != waiters.end() && found->second.acks == acks) waiters.erase(found);
  };
  return out;
}

AckWaiter<RelayChunkAck> RelayHost::RegisterChunkWaiter(std::string_view peer_id,
                                                        std::string_view transfer_id) {
  return Register(chunk_waiters_, peer_id, transfer_id);
}

AckWaiter<std::string> RelayHost::RegisterClipWaiter(std::string_view peer_id,
                                                     std::string_view transfer_id) {
  return Register(clip_waiters_, peer_id, transfer_id);
}

template <typename T>
void RelayHost::Deliver(Waiters<T>& waiters, const std::string& peer_id,
                        const std::string& session_id, const std::string& transfer_id, T value) {
  std::shared_ptr<base::Chan<T>> acks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = waiters.find(std::make_pair(peer_id, transfer_id));
    if (it != waiters.end() && it->second.session_id == session_id) acks = it->second.acks;
  }
  if (acks) (void)acks->TrySend(value);
}

HandoffCaps RelayHost::Caps(std::string_view peer_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(peer_id);
  if (it == peers_.end()) return {};
  const RelayFlags& f = it->second.flags;
  return HandoffCaps{f.first, f.second, f.third, f.fourth};
}

std::string RelayHost::Session(std::string_view peer_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return SessionLocked(peer_id);
}

std::string RelayHost::SessionLocked(std::string_view peer_id) const {
  auto it = peers_.find(peer_id);
  return it == peers_.end() ? std::string() : it->second.session_id;
}

void RelayHost::ProcessEnded() {
  std::map<std::string, Current, std::less<>> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gone.swap(peers_);
  }
  for (auto& [peer, cur] : gone) {
    if (cur.done) cur.done->Set();
  }
}

Reply RelayHost::HandleSession(const Call& call) {
  RelaySessionMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m)) return base::Err(InvalidArgument());
  std::shared_ptr<base::Event> ended;
  OnConnected connected;
  bool up = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Current& cur = peers_[m.peer_id];
    if (cur.sequence >= m.sequence.value) return ReplyWith(Empty{});  // a newer one came first
    cur.sequence = m.sequence.value;
    const bool same = cur.session_id == m.session_id;
    const bool was_up = !cur.session_id.empty();
    if (!same) {
      ended = std::move(cur.done);
      cur.session_id = m.session_id;
      cur.done = m.session_id.empty() ? nullptr : std::make_shared<base::Event>();
    }
    const RelayFlags before = cur.flags;
    cur.flags = m.flags;
    up = !m.session_id.empty();
    const bool flags_changed = before.first != m.flags.first || before.second != m.flags.second ||
                               before.third != m.flags.third || before.fourth != m.flags.fourth;
    // Watchers of the peer look again whenever its session or what it can carry changes.
    if (!same || flags_changed || (up && !was_up)) connected = on_connected_;
  }
  if (ended) ended->Set();
  if (connected) connected(m.peer_id, up, false);
  return ReplyWith(Empty{});
}

Reply RelayHost::HandleProvide(const Call& call) {
  RelayProvideMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m)) return base::Err(InvalidArgument());
  std::pair<RelayProfile, bool> got;
  if (m.fleet) {
    FleetProvide provide;
    {
      std::lock_guard<std::mutex> lock(mu_);
      provide = fleet_provide_;
    }
    if (!provide) return base::Err(MakeError(kCodeUnsupported));
    got = provide(m.peer_id, *m.fleet);
  } else {
    RelayProvide provide;
    {
      std::lock_guard<std::mutex> lock(mu_);
      provide = provide_;
    }
    if (!provide) return base::Err(MakeError(kCodeUnsupported));
    got = provide(m.peer_id);
  }
  RelayProvideResult r;
  r.found = got.second;
  if (got.second) r.profile = std::move(got.first);
  if (!Validate(r)) return base::Err(MakeError(kCodeInternal));
  return ReplyWith(r);
}

Reply RelayHost::HandleProfile(const Call& call) {
  RelayProfileMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m)) return base::Err(InvalidArgument());
  if (m.fleet) {
    FleetRecord record;
    {
      std::lock_guard<std::mutex> lock(mu_);
      record = fleet_record_;
    }
    if (!record) return base::Err(MakeError(kCodeUnsupported));
    record(m.peer_id, m.profile, *m.fleet);
  } else {
    RelayRecord record;
    {
      std::lock_guard<std::mutex> lock(mu_);
      record = record_;
    }
    if (!record) return base::Err(MakeError(kCodeUnsupported));
    record(m.peer_id, m.profile);
  }
  return ReplyWith(Empty{});
}

Reply RelayHost::HandleOffered(const Call& call) {
  RelayOfferMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m)) return base::Err(InvalidArgument());
  OnOffer on_offer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the current session carries relay traffic to the engine.
    if (SessionLocked(m.peer_id) != m.session_id) return base::Err(MakeError(kCodeNotFound));
    on_offer = on_offer_;
  }
  if (!on_offer) return base::Err(MakeError(kCodeUnsupported));
  return ReplyWith(on_offer(m.peer_id, m.offer));
}

Reply RelayHost::HandleChunk(const base::Context& ctx, const Call& call) {
  RelayChunkMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m)) return base::Err(InvalidArgument());
  OnChunk on_chunk;
  OnTimedChunk on_timed_chunk;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (SessionLocked(m.peer_id) != m.session_id) return base::Err(MakeError(kCodeNotFound));
    on_chunk = on_chunk_;
    on_timed_chunk = on_timed_chunk_;
  }
  if (!on_chunk && !on_timed_chunk) return base::Err(MakeError(kCodeUnsupported));
  ZUVI_ASSIGN_OR_RETURN(RecvStream s, call.conn->Expect(ctx, call.id, m.stream, m.stream.size));
  base::Result<std::string> data = base::ReadAll(s, static_cast<size_t>(m.stream.size.value));
  s.Close();
  if (!data) return base::Err(std::move(data).error());
  if (data->size() != m.stream.size.value) return base::Err(InvalidArgument());
  if (on_timed_chunk) {
    return ReplyWith(on_timed_chunk(m.peer_id, m.transfer_id, m.index, base::AsBytes(*data),
                                    m.duration_ns.value_or(-1)));
  }
  return ReplyWith(on_chunk(m.peer_id, m.transfer_id, m.index, base::AsBytes(*data)));
}

Reply RelayHost::HandleChunkAck(const Call& call) {
  RelayChunkAckMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m)) return base::Err(InvalidArgument());
  const std::string transfer = m.ack.transfer_id;
  Deliver(chunk_waiters_, m.peer_id, m.session_id, transfer, std::move(m.ack));
  return ReplyWith(Empty{});
}

Reply RelayHost::HandleClipAck(const Call& call) {
  RelayClipAckMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m) || m.session_id.empty()) {
    return base::Err(InvalidArgument());
  }
  Deliver(clip_waiters_, m.peer_id, m.session_id, m.transfer_id, std::move(m.status));
  return ReplyWith(Empty{});
}

}  // namespace zuvi::plugin::rpc
