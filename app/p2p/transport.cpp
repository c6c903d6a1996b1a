#include "app/p2p/transport.h"

#include <algorithm>
#include <cstdio>

#include "app/p2p/framing.h"
#include "app/p2p/listen_port.h"
#include "app/p2p/tls_channel.h"
#include "base/random.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/messages_lan.h"
#include "plugin/rpc/messages_peer_features.h"
#include "plugin/rpc/messages_plugin.h"
#include "plugin/rpc/messages_relay.h"

namespace zuvi::p2p {
namespace {

namespace rpc = plugin::rpc;

constexpr int64_t kDialMs = 10000;
constexpr int64_t kWriteStallMs = 30000;
// Anyone on the network may connect, so strangers get a few slots, each source host at most two
// of them, and the hosts of the state's peers two more that strangers cannot take. A connection
// that has not finished TLS within kQuietHandshakeMs (a silent one) is dropped.
constexpr int kMaxHandshakes = 8;
constexpr int kMaxHandshakesPerSource = 2;
constexpr int kPeerHandshakes = 2;
constexpr int64_t kQuietHandshakeMs = 5000;
constexpr int64_t kTransportHostCallMs = 10000;

base::Error Code(std::string_view code, bool retryable = false) {
  return rpc::MakeError(code, retryable);
}

void Log(const std::string& line) { std::fprintf(stderr, "zuvi-p2p: %s\n", line.c_str()); }

int64_t WallNowMs() { return base::RealClock().Now(); }

base::Result<std::string> ReadStateStream(const base::Context& ctx, const rpc::Call& call,
                                          const rpc::StreamDesc& desc) {
  if (desc.stream_id.value == 0 || desc.size.value == 0) {
    return base::Err(Code(rpc::kCodeInvalidArgument));
  }
  ZUVI_ASSIGN_OR_RETURN(rpc::RecvStream s, call.conn->Expect(ctx, call.id, desc, desc.size.value));
  return base::ReadAll(s, static_cast<size_t>(desc.size.value));
}

}  // namespace

base::Result<TransportOptions> ParseOptions(const plugin::Config& config) {
  TransportOptions o;
  auto bad = [](std::string_view key) {
    return base::Err(base::Wrap(Code(rpc::kCodeInvalidConfig), "setting " + std::string(key)));
  };
  if (auto it = config.find("listen"); it != config.end()) {
    if (it->second.kind() != base::json::Value::Kind::kString) return bad("listen");
    std::optional<std::pair<std::string, uint16_t>> hp =
        platform::SplitHostPort(it->second.string_value());
    if (!hp || hp->first.empty()) return bad("listen");
    o.listen_host = hp->first;
    o.listen_port = hp->second;
    o.listen_set = true;
  }
  if (auto it = config.find("keepalive_ms"); it != config.end()) {
    base::Result<int64_t> v = it->second.kind() == base::json::Value::Kind::kNumber
                                  ? it->second.ToInt64()
                                  : base::Result<int64_t>(base::Err("not a number"));
    if (!v || *v < 100 || *v > 600000) return bad("keepalive_ms");
    o.keepalive_ms = *v;
  }
  if (auto it = config.find("discovery"); it != config.end()) {
    if (it->second.kind() != base::json::Value::Kind::kBool) return bad("discovery");
    o.discovery = it->second.bool_value();
  }
  return o;
}

Transport::Transport(std::string dir, DiscoveryFactory discovery)
    : dir_(std::move(dir)), start_discovery_(std::move(discovery)) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Context::Background());
}

Transport::~Transport() { Shutdown(); }

rpc::Reply Transport::Handle(const base::Context& ctx, const rpc::Call& call) {
  const std::string& m = call.method;
  if (m == "plugin.init") return Init(call);
  if (m == "plugin.start") return Start();
  if (m == "plugin.close") {
    Shutdown();
    return rpc::ReplyWith(rpc::Empty{});
  }
  if (m == "plugin.on_event") return rpc::ReplyWith(rpc::Empty{});
  if (m == "backend.bind") return Bind(call);
  if (m == "backend.apply_state") return ApplyState(ctx, call);
  if (m == "backend.connect") return Connect(ctx, call);
  if (m == "backend.pairing_address") return PairingAddress(call);
  if (m == "backend.send") return Send(ctx, call);
  if (m == rpc::kMethodLanSend) return SendLan(call);
  if (m == rpc::kMethodRelayPush) return PushRelay();
  if (m == rpc::kMethodRelayWake) return WakeRelay(call);
  if (m == rpc::kMethodRelayOffer) return RelayOffer(ctx, call);
  if (m == rpc::kMethodRelayChunk) return RelayChunk(ctx, call);
  if (m == rpc::kMethodRelaySendClipAck) return RelayClipAck(call);
  return base::Err(Code(rpc::kCodeUnsupported));
}

rpc::Reply Transport::Init(const rpc::Call& call) {
  rpc::Init init;
  if (!rpc::DecodeValue(call.params, init)) return base::Err(Code(rpc::kCodeInvalidArgument));
  ZUVI_ASSIGN_OR_RETURN(TransportOptions opts, ParseOptions(init.config));
  std::lock_guard<std::mutex> lock(mu_);
  opts_ = std::move(opts);
  host_ = call.conn->shared_from_this();
  return rpc::ReplyWith(rpc::Empty{});
}

rpc::Reply Transport::Start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_) return rpc::ReplyWith(rpc::Empty{});
    if (!host_) return base::Err(Code(rpc::kCodeInvalidState));
  }
  base::Result<std::shared_ptr<TlsContext>> tls = TlsContext::New(WallNowMs());
  if (!tls) {
    Log("tls: " + tls.error().message());
    return base::Err(Code(rpc::kCodeInternal));
  }
  base::Result<platform::TcpListener> l = ListenForPeers(opts_, dir_);
  if (!l) {
    Log("cannot listen on " + platform::JoinHostPort(opts_.listen_host, opts_.listen_port) + ": " +
        l.error().message());
    return base::Err(Code(rpc::kCodeUnavailable, true));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    tls_ = *tls;
    port_ = l->port();
    listener_ = std::make_unique<platform::TcpListener>(std::move(*l));
    started_ = true;
  }
  if (opts_.discovery && start_discovery_) {
    std::weak_ptr<Transport> weak = weak_from_this();
    std::unique_ptr<Discovery> d = start_discovery_([weak] {
      if (std::shared_ptr<Transport> t = weak.lock()) t->cv_.notify_all();
    });
    std::lock_guard<std::mutex> lock(mu_);
    discovery_ = std::move(d);
    if (discovery_ && bind_) discovery_->Publish(bind_->self_id, port_);
  }
  Spawn([this] { AcceptLoop(); });
  Spawn([this] { DialLoop(); });
  Spawn([this] { KeepAliveLoop(); });
  return rpc::ReplyWith(rpc::Empty{});
}

void Transport::Shutdown() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    if (listener_) listener_->Close();
    for (auto& [id, s] : sessions_) sessions.push_back(s);
    cv_.notify_all();
  }
  cancel_();
  for (const std::shared_ptr<Session>& s : sessions) s->Close(false);
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return tasks_ == 0; });
  discovery_.reset();
}

void Transport::Spawn(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++tasks_;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    EndThreadTls();
    std::lock_guard<std::mutex> lock(mu_);
    --tasks_;
    cv_.notify_all();
  }).detach();
}

rpc::Reply Transport::Bind(const rpc::Call& call) {
  rpc::Bind bind;
  if (!rpc::DecodeValue(call.params, bind) || !rpc::Validate(bind)) {
    return base::Err(Code(rpc::kCodeInvalidArgument));
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (bind_ && bind_->binding_id != bind.binding_id) {
    // A new engine run: the sessions of the old binding mean nothing to it.
    for (auto& [id, s] : sessions_) s->Close();
    state_.reset();
  }
  bind_ = bind;
  if (discovery_ && started_) discovery_->Publish(bind.self_id, port_);
  return rpc::ReplyWith(rpc::Empty{});
}

rpc::Reply Transport::ApplyState(const base::Context& ctx, const rpc::Call& call) {
  rpc::ApplyState req;
  if (!rpc::DecodeValue(call.params, req) || !rpc::Validate(req)) {
    return base::Err(Code(rpc::kCodeInvalidArgument));
  }
  ZUVI_ASSIGN_OR_RETURN(std::string text, ReadStateStream(ctx, call, req.snapshot));
  base::Result<rpc::SyncState> state =
      base::json::Unmarshal<rpc::SyncState>(text, base::json::kStrict);
  if (!state || state->revision.value != req.revision.value || !rpc::Validate(*state)) {
    return base::Err(Code(rpc::kCodeInvalidArgument));
  }
  std::vector<std::shared_ptr<Session>> dropped;
  std::vector<std::shared_ptr<Session>> trusted_anew;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!bind_ || state->binding_id != bind_->binding_id ||
        state->backend_id != bind_->backend_id) {
      return base::Err(Code(rpc::kCodeInvalidState));
    }
    if (state_ && state->revision.value < state_->revision.value) {
      return base::Err(Code(rpc::kCodeConflict));
    }
    // A peer that left the state (unpaired, revoked) loses its sessions; so does every peer
    // while synchronisation is off.
    const bool off = state->runtime != "active" || !state->sync_enabled;
    std::map<std::string, bool> now;
    for (const rpc::StatePeer& p : *state->peers) now[p.id] = true;
    for (auto& [id, s] : sessions_) {
      if (s->peer_id().empty()) continue;
      bool was = false;
      if (state_) {
        for (const rpc::StatePeer& p : *state_->peers) was = was || p.id == s->peer_id();
      }
      if (off || (was && !now.count(s->peer_id()))) dropped.push_back(s);
    }
    for (auto it = dials_.begin(); it != dials_.end();) {
      it = now.count(it->first) ? std::next(it) : dials_.erase(it);
    }
    if (!off) trusted_anew = TrustedAnewLocked(*state);
    state_ = std::move(*state);
    cv_.notify_all();
  }
  for (const std::shared_ptr<Session>& s : dropped) s->Close();
  // The engine gives profiles only to peers it trusts: one trusted (again) while its session
  // was already up is offered them now.
  for (std::shared_ptr<Session>& s : trusted_anew) {
    Spawn([this, s] { OfferProfiles(s); });
  }
  return rpc::ReplyWith(rpc::Revision{req.revision});
}

std::string Transport::AddressText() const {
  base::Result<std::vector<platform::NetInterface>> nifs = platform::ListInterfaces();
  return FormatAddressList(UsableEndpoints(nifs ? *nifs : std::vector<platform::NetInterface>{},
                                           opts_.listen_host, port_));
}

rpc::Reply Transport::PairingAddress(const rpc::Call& call) {
  rpc::PairingAddressRequest req;
  if (!rpc::DecodeValue(call.params, req) || !rpc::Validate(req)) {
    return base::Err(Code(rpc::kCodeInvalidArgument));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) return base::Err(Code(rpc::kCodeUnavailable, true));
  }
  std::string address = AddressText();
  if (address.empty()) return base::Err(Code(rpc::kCodeUnavailable, true));
  return rpc::ReplyWith(rpc::PairingAddress{std::move(address)});
}

std::string Transport::NewConnectionID(bool outgoing) {
  std::lock_guard<std::mutex> lock(mu_);
  return std::string(outgoing ? "out-" : "in-") + std::to_string(++next_conn_) + "-" +
         base::RandomHex(8);
}

base::Result<AuthResult> Transport::Establish(const base::Context& ctx, platform::TcpConn tcp,
                                              bool outgoing, DialPurpose purpose) {
  std::shared_ptr<TlsContext> tls;
  std::string self_name;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || !bind_) return base::Err(Code(rpc::kCodeUnavailable, true));
    tls = tls_;
    // The name as the engine last stated it: a device renamed since the bind says so at once.
    self_name = state_ ? state_->device_name : bind_->self_name;
  }
  const int64_t deadline =
      WallNowMs() +
      (outgoing ? opts_.handshake_ms : std::min(opts_.handshake_ms, kQuietHandshakeMs));
  ZUVI_ASSIGN_OR_RETURN(
      std::unique_ptr<TlsChannel> ch,
      TlsChannel::Open(ctx, std::move(tcp), tls, !outgoing, deadline, kWriteStallMs));
  auto session = std::make_shared<Session>(host_, std::move(ch), NewConnectionID(outgoing),
                                           outgoing, std::move(purpose), 3 * opts_.keepalive_ms);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return base::Err(Code(rpc::kCodeUnavailable, true));
    sessions_[session->connection_id()] = session;
  }
  auto forget = [this, id = session->connection_id(), session] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      sessions_.erase(id);
      activated_.erase(id);
      cv_.notify_all();
    }
    if (!session->peer_id().empty()) UpdateCurrent(session->peer_id());
  };
  base::Result<AuthResult> auth =
      session->Authenticate(ctx, SelfInfo{self_name, AddressText()}, opts_.handshake_ms);
  if (!auth || !auth->Allowed()) {
    forget();
    return auth;
  }
  if (base::Status st = session->Activate(ctx); !st) {
    forget();
    return base::Err(st.error());
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = dials_.find(session->peer_id()); it != dials_.end()) it->second.failures = 0;
    activated_[session->connection_id()] = ++next_activation_;
  }
  // The engine learns of the session before any control message read on it.
  UpdateCurrent(session->peer_id());
  Spawn([session, forget] { session->Run(forget); });
  return auth;
}

base::Result<AuthResult> Transport::Dial(const base::Context& ctx,
                                         const std::vector<Endpoint>& endpoints,
                                         const DialPurpose& purpose) {
  base::Error last = Code(rpc::kCodeUnavailable, true);
  for (const Endpoint& e : endpoints) {
    base::Result<platform::TcpConn> tcp =
        platform::DialTcp(ctx, "", e.host, e.port, WallNowMs() + kDialMs);
    if (!tcp) {
      last = Code(rpc::kCodeUnavailable, true);
      continue;
    }
    base::Result<AuthResult> r = Establish(ctx, std::move(*tcp), true, purpose);
    if (r) return r;
    // An answer from the engine ends the dial; a broken connection tries the next address.
    if (!rpc::CodeOf(r.error()).empty()) return r;
    last = r.error();
  }
  return base::Err(last);
}

rpc::Reply Transport::Connect(const base::Context& ctx, const rpc::Call& call) {
  rpc::Connect req;
  if (!rpc::DecodeValue(call.params, req) || !rpc::Validate(req)) {
    return base::Err(Code(rpc::kCodeInvalidArgument));
  }
  const std::vector<Endpoint> endpoints = ParseAddressList(req.address);
  if (endpoints.empty()) return base::Err(Code(rpc::kCodeInvalidArgument));
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_ || stopping_) return base::Err(Code(rpc::kCodeUnavailable, true));
  }
  ZUVI_ASSIGN_OR_RETURN(AuthResult auth, Dial(ctx, endpoints, {req.attempt_id, std::nullopt}));
  if (auth.local == "reject" || auth.remote == "reject") {
    return base::Err(Code(rpc::kCodePermissionDenied));
  }
  return rpc::ReplyWith(rpc::ConnectResult{auth.peer_id, auth.remote != "allow"});
}

bool Transport::HasSession(const std::string& peer_id) {
  for (auto& [id, s] : sessions_) {
    if (s->peer_id() == peer_id && !s->closed()) return true;
  }
  return false;
}

rpc::Reply Transport::Send(const base::Context& ctx, const rpc::Call& call) {
  rpc::Send send;
  if (!rpc::DecodeValue(call.params, send) || !rpc::Validate(send)) {
    return base::Err(Code(rpc::kCodeInvalidArgument));
  }
  std::shared_ptr<Session> session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(send.connection_id);
    if (it != sessions_.end() && it->second->peer_id() == send.peer_id &&
        it->second->token() == send.session_token) {
      session = it->second;
    }
  }
  if (!session || !session->active()) return base::Err(Code(rpc::kCodeUnavailable, true));
  ZUVI_ASSIGN_OR_RETURN(rpc::SendResult result, session->Send(ctx, call.id, send));
  return rpc::ReplyWith(result);
}

rpc::Reply Transport::SendLan(const rpc::Call& call) {
  rpc::LanControlMsg msg;
  if (!rpc::DecodeValue(call.params, msg) || !rpc::Validate(msg)) {
    return base::Err(Code(rpc::kCodeInvalidArgument));
  }
  std::shared_ptr<Session> session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(msg.session_id);
    if (it != sessions_.end() && it->second->peer_id() == msg.peer_id) session = it->second;
  }
  if (!session || !session->active()) return base::Err(Code(rpc::kCodeUnavailable, true));
  ZUVI_RETURN_IF_ERROR(session->SendLan(msg.control));
  return rpc::ReplyWith(rpc::Empty{});
}

void Transport::UpdateCurrent(const std::string& peer_id) {
  std::optional<rpc::LanSession> lan_notice;
  std::optional<rpc::RelaySessionMsg> relay_notice;
  std::optional<rpc::PeerFeaturesMsg> features_notice;
  std::shared_ptr<Session> offer_profiles;
  std::shared_ptr<rpc::Conn> host;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!bind_ || !host_) return;
    const std::string& self = bind_->self_id;
    const bool self_dials = self < peer_id;
    std::shared_ptr<Session> best;
    std::pair<bool, uint64_t> best_rank{false, 0};
    size_t live = 0;
    for (const auto& [id, s] : sessions_) {
      if (s->peer_id() != peer_id || !s->active() || s->closed()) continue;
      auto order = activated_.find(id);
      if (order == activated_.end()) continue;
      ++live;
      const std::pair<bool, uint64_t> rank{s->outgoing() == self_dials, order->second};
      if (best == nullptr || rank > best_rank) {
        best = s;
        best_rank = rank;
      }
    }
    std::pair<std::string, bool> now{"", false};
    if (best != nullptr) now = {best->connection_id(), best->lan_direct()};
    auto it = lan_.find(peer_id);
    const std::pair<std::string, bool> before =
        it == lan_.end() ? std::pair<std::string, bool>{"", false} : it->second;
    if (now != before) {
      if (now.first.empty()) {
        lan_.erase(peer_id);
      } else {
        lan_[peer_id] = now;
      }
      lan_notice = rpc::LanSession{peer_id, now.first, now.second, rpc::U64{++lan_sequence_}};
    }
    const PeerFeatures features_now = best != nullptr ? best->features() : PeerFeatures{};
    auto known = features_.find(peer_id);
    if (known == features_.end() ? features_now != PeerFeatures{} : known->second != features_now) {
      features_[peer_id] = features_now;
      features_notice =
          rpc::PeerFeaturesMsg{peer_id, features_now.large_files, features_now.original_images,
                               features_now.original_images_v2, rpc::U64{++features_sequence_}};
    }
    RelayCurrent relay_now;
    if (best != nullptr) {
      relay_now.session_id = best->connection_id();
      // Both ends pick the connection dialled by the lower device ID, or the only one there is.
      // This device announces relay traffic in every hello, so it goes both ways exactly when
      // the peer announced it too; either end may then start a P2P-first send on it.
      relay_now.flags = rpc::RelayFlags{true, best->relay(), best->relay() && kAnnouncesRelay,
                                        best_rank.first || live == 1};
    }
    RelayCurrent& relay_before = relay_[peer_id];
    if (!SameRelay(relay_now, relay_before)) {
      if (best != nullptr && best->relay() && relay_now.session_id != relay_before.session_id) {
        offer_profiles = best;
      }
      relay_before = relay_now;
      relay_notice = rpc::RelaySessionMsg{peer_id, relay_now.session_id, relay_now.flags,
                                          rpc::U64{++relay_sequence_}};
      if (relay_now.session_id.empty()) relay_.erase(peer_id);
    }
    host = host_;
  }
  auto notify = [&](std::string_view method, const auto& notice) {
    rpc::CallOptions o;
    o.method = std::string(method);
    o.timeout_ms = kTransportHostCallMs;
    base::Result<std::string> text = rpc::Encode(notice);
    if (!text) return;
    o.params = base::json::Raw{std::move(*text)};
    (void)host->Call(host->context(), nullptr, std::move(o));
  };
  if (features_notice) notify(rpc::kMethodPeerFeatures, *features_notice);
  if (lan_notice) notify(rpc::kMethodLanSession, *lan_notice);
  // The engine learns of the relay session before any relay frame read on it.
  if (relay_notice) notify(rpc::kMethodRelaySession, *relay_notice);
  if (offer_profiles) Spawn([this, offer_profiles] { OfferProfiles(offer_profiles); });
}

bool Transport::IsPeerHost(const std::string& host) const {
  if (!state_ || !state_->peers) return false;
  for (const rpc::StatePeer& p : *state_->peers) {
    for (const Endpoint& e : ParseAddressList(p.address)) {
      if (e.host == host) return true;
    }
  }
  return false;
}

void Transport::AcceptLoop() {
  for (;;) {
    base::Result<platform::TcpConn> tcp = listener_->Accept(ctx_);
    if (!tcp) {
      if (ctx_.Done() || tcp.error().Is(platform::kErrTcpClosed)) return;
      continue;
    }
    const std::string from = tcp->remote_address();
    bool peer_slot = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const bool peer = IsPeerHost(from);
      auto it = handshakes_from_.find(from);
      const int mine = it == handshakes_from_.end() ? 0 : it->second;
      // Dropped: too many strangers at once, or too many from one place.
      if (!peer && mine >= kMaxHandshakesPerSource) continue;
      if (handshakes_ >= kMaxHandshakes) {
        if (!peer || peer_handshakes_ >= kPeerHandshakes) continue;
        peer_slot = true;
      }
      ++(peer_slot ? peer_handshakes_ : handshakes_);
      ++handshakes_from_[from];
    }
    auto conn = std::make_shared<platform::TcpConn>(std::move(*tcp));
    Spawn([this, conn, from, peer_slot] {
      (void)Establish(ctx_, std::move(*conn), false, {});
      std::lock_guard<std::mutex> lock(mu_);
      --(peer_slot ? peer_handshakes_ : handshakes_);
      if (auto it = handshakes_from_.find(from);
          it != handshakes_from_.end() && --it->second <= 0) {
        handshakes_from_.erase(it);
      }
    });
  }
}

void Transport::DialLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    const int64_t now = WallNowMs();
    int64_t wake = now + 1000;
    bool again = false;
    const bool on = state_ && state_->runtime == "active" && state_->sync_enabled && bind_;
    if (on) {
      for (const rpc::StatePeer& p : *state_->peers) {
        if (p.id == bind_->self_id || HasSession(p.id)) continue;
        bool rejected = false;
        for (const rpc::StateRejected& r : *state_->rejected) rejected = rejected || r.id == p.id;
        if (rejected) continue;
        DialState& d = dials_[p.id];
        if (d.dialling) continue;
        std::vector<Endpoint> endpoints =
            discovery_ ? discovery_->Find(p.id) : std::vector<Endpoint>{};
        for (Endpoint& e : ParseAddressList(p.address)) {
          if (std::find(endpoints.begin(), endpoints.end(), e) == endpoints.end()) {
            endpoints.push_back(std::move(e));
          }
        }
        if (endpoints.empty()) continue;
        // A device seen where it was not looked for before (found again by discovery after its
        // address changed, or announced anew) is dialled at once; otherwise the back-off holds.
        const bool anywhere_new =
            std::any_of(endpoints.begin(), endpoints.end(), [&](const Endpoint& e) {
              return std::find(d.tried.begin(), d.tried.end(), e) == d.tried.end();
            });
        if (d.next_ms > now && !anywhere_new) {
          wake = std::min(wake, d.next_ms);
          continue;
        }
        d.dialling = true;
        d.tried = endpoints;
        const std::string id = p.id;
        lock.unlock();
        Spawn([this, id, endpoints] {
          base::Result<AuthResult> r = Dial(ctx_, endpoints, {std::nullopt, id});
          std::lock_guard<std::mutex> l(mu_);
          auto it = dials_.find(id);
          if (it == dials_.end()) return;
          it->second.dialling = false;
          if (r && r->Allowed() && r->peer_id == id) {
            it->second.failures = 0;
            it->second.next_ms = 0;
          } else {
            const size_t i = std::min(it->second.failures, opts_.backoff_ms.size() - 1);
            it->second.next_ms = WallNowMs() + opts_.backoff_ms[i];
            ++it->second.failures;
          }
          cv_.notify_all();
        });
        lock.lock();
        again = true;  // the tables may have changed meanwhile: look again
        break;
      }
    }
    if (again) continue;
    cv_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(1, wake - WallNowMs())));
  }
}

void Transport::KeepAliveLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, std::chrono::milliseconds(opts_.keepalive_ms), [&] { return stopping_; });
    if (stopping_) return;
    std::vector<std::shared_ptr<Session>> live;
    for (auto& [id, s] : sessions_) {
      if (s->active()) live.push_back(s);
    }
    lock.unlock();
    const int64_t now = WallNowMs();
    for (const std::shared_ptr<Session>& s : live) {
      if (!s->delivering() && now - s->last_received_ms() > 3 * opts_.keepalive_ms) {
        s->Close();  // silent too long: the reading side reports it gone
      } else {
        (void)s->Ping();
      }
    }
    lock.lock();
  }
}

}  // namespace zuvi::p2p
