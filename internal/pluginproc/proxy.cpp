#include "internal/pluginproc/proxy.h"

#include <algorithm>
#include <utility>

#include "plugin/rpc/error.h"
#include "plugin/rpc/messages_plugin.h"

namespace zuvi::pluginproc {
namespace {

namespace rpc = plugin::rpc;

base::Error Unavail() { return rpc::MakeError(rpc::kCodeUnavailable); }

rpc::CapabilityHostOptions CapOptions(const Options& o) {
  rpc::CapabilityHostOptions c;
  c.on_notice = o.notify;
  c.clock = o.clock;
  c.max_action_result = static_cast<uint64_t>(o.max_action_bytes);
  return c;
}

}  // namespace

bool Revokes(const rpc::SyncState& previous, const rpc::SyncState& next) {
  static const std::vector<rpc::StatePeer> kNoPeers;
  static const std::vector<rpc::StateRejected> kNoRejected;
  const auto& prev_peers = previous.peers ? *previous.peers : kNoPeers;
  const auto& next_peers = next.peers ? *next.peers : kNoPeers;
  const auto& prev_rejected = previous.rejected ? *previous.rejected : kNoRejected;
  const auto& next_rejected = next.rejected ? *next.rejected : kNoRejected;
  for (const rpc::StatePeer& p : prev_peers) {
    auto it = std::find_if(next_peers.begin(), next_peers.end(),
                           [&](const rpc::StatePeer& n) { return n.id == p.id; });
    if (it == next_peers.end() || it->address != p.address ||
        it->trust_revision.value != p.trust_revision.value) {
      return true;
    }
  }
  for (const rpc::StateRejected& r : next_rejected) {
    if (std::none_of(prev_rejected.begin(), prev_rejected.end(),
                     [&](const rpc::StateRejected& p) { return p.id == r.id; })) {
      return true;
    }
  }
  if (previous.runtime == "active" && next.runtime != "active") return true;
  auto off = [](bool before, bool after) { return before && !after; };
  if (off(previous.sync_enabled, next.sync_enabled) ||
      off(previous.policy.text, next.policy.text) ||
      off(previous.policy.images, next.policy.images) ||
      off(previous.policy.files, next.policy.files)) {
    return true;
  }
  if (next.policy.auto_file_max_bytes.value < previous.policy.auto_file_max_bytes.value ||
      next.limits.max_file_bytes.value < previous.limits.max_file_bytes.value ||
      next.limits.max_total_bytes.value < previous.limits.max_total_bytes.value) {
    return true;
  }
  return next.network_generation.value != previous.network_generation.value;
}

int64_t ApplyStateLimitMs(int64_t process_timeout_ms, uint64_t encoded_bytes) {
  constexpr uint64_t kBytesPerMs = 2000;  // 2 MB/s
  const uint64_t extra = encoded_bytes / kBytesPerMs;
  return std::max<int64_t>(process_timeout_ms, 200) + static_cast<int64_t>(extra);
}

Proxy::Proxy(Spec spec, Options options)
    : spec_(std::move(spec)),
      opts_(FillOptions(std::move(options))),
      clock_(opts_.clock),
      caps_(CapOptions(opts_)),
      peer_(
          rpc::PeerHostOptions{.clock = opts_.clock,
                               .takes_away =
                                   [](const rpc::SyncState* previous, const rpc::SyncState& next) {
                                     return previous == nullptr || Revokes(*previous, next);
                                   },
                               .end_process =
                                   [this] {
                                     if (std::shared_ptr<Session> s = CurrentSession())
                                       s->Terminate();
                                   }}) {
  caps_.AddHandlers(router_);
  backend_.AddHandlers(router_);
  peer_.AddHandlers(router_);
  lan_.AddHandlers(router_);
  features_.AddHandlers(router_);
  device_info_.AddHandlers(router_);
  if (spec_.relay_bridges) relay_.AddHandlers(router_);
  std::tie(stop_ctx_, stop_) = base::WithCancel(base::Context::Background());
}

Proxy::~Proxy() { (void)Close(base::Context::Background()); }

State Proxy::state() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

std::shared_ptr<Session> Proxy::CurrentSession() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ == State::kRunning ? sess_ : nullptr;
}

std::shared_ptr<rpc::Conn> Proxy::Current() const {
  std::shared_ptr<Session> s = CurrentSession();
  return s ? s->conn() : nullptr;
}

int Proxy::ProcessPID() const {
  std::shared_ptr<Session> s = CurrentSession();
  return s ? s->pid() : 0;
}

std::string Proxy::RuntimeStatus() const {
  switch (state()) {
    case State::kRunning:
      return "running";
    case State::kRestarting:
      return "restarting";
    case State::kUnavailable:
      return "unavailable";
    case State::kCreated:
    case State::kClosed:
      break;
  }
  return "stopped";
}

bool Proxy::Unavailable() const { return state() == State::kUnavailable; }

Replacement Proxy::ReplacementSource() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Replacement{spec_, opts_, cfg_};
}

void Proxy::Track(std::shared_ptr<Session> s) {
  std::lock_guard<std::mutex> lock(threads_mu_);
  sessions_.push_back(std::move(s));
}

void Proxy::Spawned(std::thread t) {
  std::lock_guard<std::mutex> lock(threads_mu_);
  threads_.push_back(std::move(t));
}

base::Result<std::shared_ptr<Session>> Proxy::SpawnInit(const base::Context& ctx) {
  base::Result<std::shared_ptr<Session>> s =
      Session::Launch(ctx, spec_, opts_, router_.AsHandler(),
                      [this](const std::shared_ptr<Session>& ended) { OnExit(ended); });
  if (!s) return s;
  Track(*s);
  plugin::Config cfg;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cfg = cfg_;
  }
  base::Status init = caps_.Init(ctx, *(*s)->conn(), cfg, spec_.events, opts_.start_timeout_ms);
  if (!init) {
    (*s)->Terminate();
    return base::Err(init.error());
  }
  return s;
}

base::Status Proxy::Init(const base::Context& ctx, plugin::Host& host,
                         const plugin::Config& config) {
  caps_.SetHost(&host);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != State::kCreated) return base::Err(rpc::MakeError(rpc::kCodeInvalidState));
    cfg_ = config;
  }
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<Session> s, SpawnInit(ctx));
  std::unique_lock<std::mutex> lock(mu_);
  if (state_ != State::kCreated) {
    lock.unlock();
    s->Terminate();
    return base::Err(Unavail());
  }
  InstallLocked(std::move(s));
  return {};
}

base::Status Proxy::Start(const base::Context& ctx) {
  std::shared_ptr<Session> s = CurrentSession();
  if (!s) return base::Err(Unavail());
  base::Status st = caps_.Start(ctx, *s->conn(), opts_.start_timeout_ms);
  if (st || !opts_.restart_failed_start) return st;
  // As a crash: the process's end schedules the restart after the back-off.
  if (opts_.on_start_failure) opts_.on_start_failure(spec_.expected.id, st.error(), true);
  s->Terminate();
  return {};
}

void Proxy::InstallLocked(std::shared_ptr<Session> s) {
  sess_ = std::move(s);
  state_ = State::kRunning;
  // A process that ended before it became current was ignored by OnExit: count it now.
  if (sess_->Exited()) {
    sess_.reset();
    FailLocked();
  }
}

base::Result<std::shared_ptr<Session>> Proxy::LaunchLocked(const base::Context& ctx,
                                                           std::unique_lock<std::mutex>& lock) {
  if (lock.owns_lock()) lock.unlock();
  base::Result<std::shared_ptr<Session>> s = SpawnInit(ctx);
  if (!s) {
    lock.lock();
    return s;
  }
  for (;;) {
    uint64_t changes;
    {
      std::lock_guard<std::mutex> g(mu_);
      changes = want_changes_;
    }
    uint64_t state_bytes = 0;
    if (std::optional<rpc::SyncState> cur = peer_.Current()) {
      if (base::Result<std::string> enc = rpc::Canonical(*cur)) state_bytes = enc->size();
    }
    base::Status replay = peer_.Replay(
        ctx, *(*s)->conn(), opts_.start_timeout_ms,
        std::max(opts_.start_timeout_ms, ApplyStateLimitMs(opts_.process_timeout_ms, state_bytes)));
    if (!replay) {
      (*s)->Terminate();
      lock.lock();
      return base::Err(replay.error());
    }
    lock.lock();
    if (want_changes_ == changes) break;
    lock.unlock();  // a binding or state arrived meanwhile: send it too
  }
  base::Status start = caps_.Start(ctx, *(*s)->conn(), opts_.start_timeout_ms);
  if (!start) {
    lock.unlock();
    (*s)->Terminate();
    lock.lock();
    return base::Err(start.error());
  }
  return s;
}

void Proxy::FailLocked() {
  const int64_t now = clock_->Now();
  while (!crashes_.empty() && now - crashes_.front() > opts_.restart_window_ms) {
    crashes_.pop_front();
  }
  crashes_.push_back(now);
  if (static_cast<int64_t>(crashes_.size()) > opts_.max_restarts) {
    state_ = State::kUnavailable;
    return;
  }
  state_ = State::kRestarting;
  const size_t at = std::min(crashes_.size() - 1, opts_.backoff_ms.size() - 1);
  const int64_t delay = opts_.backoff_ms[at];
  wg_.Add(1);
  // The timer starts now, with the crash, whenever the task gets to run.
  auto due = std::make_shared<base::Event>();
  std::shared_ptr<base::Timer> timer = clock_->AfterFunc(delay, [due] { due->Set(); });
  Spawned(std::thread([this, due, timer] { RestartTask(due, timer); }));
}

void Proxy::RestartTask(const std::shared_ptr<base::Event>& due,
                        const std::shared_ptr<base::Timer>& timer) {
  if (!due->Wait(stop_ctx_)) {
    timer->Stop();
    wg_.Done();
    return;
  }
  auto [ctx, cancel] = base::WithTimeout(stop_ctx_, 3 * opts_.start_timeout_ms);
  std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
  base::Result<std::shared_ptr<Session>> s = LaunchLocked(ctx, lock);
  if (state_ == State::kClosed) {
    lock.unlock();
    if (s) (*s)->Terminate();
  } else if (!s) {
    FailLocked();
    const bool retrying = state_ == State::kRestarting;
    lock.unlock();
    if (opts_.on_start_failure) opts_.on_start_failure(spec_.expected.id, s.error(), retrying);
  } else {
    InstallLocked(std::move(*s));
    lock.unlock();
  }
  cancel();
  wg_.Done();
}

base::Status Proxy::Restart(const base::Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  if (state_ != State::kUnavailable) return base::Err(rpc::MakeError(rpc::kCodeInvalidState));
  state_ = State::kRestarting;
  wg_.Add(1);
  struct Done {
    base::WaitGroup& wg;
    ~Done() { wg.Done(); }
  } done{wg_};
  base::Result<std::shared_ptr<Session>> s = LaunchLocked(ctx, lock);
  if (state_ == State::kClosed) {
    lock.unlock();
    if (s) (*s)->Terminate();
    return base::Err(rpc::MakeError(rpc::kCodeInvalidState));
  }
  if (!s) {
    state_ = State::kUnavailable;
    return base::Err(s.error());
  }
  crashes_.clear();
  InstallLocked(std::move(*s));
  return {};
}

void Proxy::OnExit(const std::shared_ptr<Session>& s) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ == State::kClosed || sess_ != s) return;
    sess_.reset();
    FailLocked();
  }
  // Targets still pending get their final report now rather than never.
  backend_.FailAll();
  peer_.ProcessEnded();
  lan_.ProcessEnded();
  features_.ProcessEnded();
  relay_.ProcessEnded();
}

base::Status Proxy::Close(const base::Context& ctx) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ == State::kClosed) return {};
    state_ = State::kClosed;
    s = std::move(sess_);
  }
  stop_();
  if (s) {
    auto [cctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx), opts_.stop_timeout_ms);
    (void)caps_.Close(cctx, *s->conn(), opts_.stop_timeout_ms);
    (void)s->conn()->Close();
    if (!s->WaitExited(cctx)) s->Terminate();
    cancel();
  }
  (void)wg_.Wait(base::Context::Background());
  lan_.ProcessEnded();
  features_.ProcessEnded();
  relay_.ProcessEnded();
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(threads_mu_);
    threads.swap(threads_);
    sessions.swap(sessions_);
  }
  for (std::thread& t : threads) t.join();
  for (const std::shared_ptr<Session>& old : sessions) {
    old->Terminate();
    old->Join();
  }
  backend_.FailAll();
  return {};
}

// ---- capabilities ----

base::Status Proxy::Process(const base::Context& ctx, plugin::ProcessContext& pc) {
  std::shared_ptr<rpc::Conn> conn = Current();
  if (!conn) return base::Err(Unavail());
  return caps_.Process(ctx, *conn, pc, opts_.process_timeout_ms);
}

base::Status Proxy::Run(const base::Context& ctx, plugin::ActionContext& ac) {
  std::shared_ptr<rpc::Conn> conn = Current();
  if (!conn) return base::Err(Unavail());
  const std::string id = ac.Action();
  std::string effect = "commit_text";
  int64_t limit = opts_.action_timeout_ms;
  for (const plugin::ActionSpec& a : spec_.expected.actions) {
    if (a.id != id) continue;
    if (!a.effect.empty()) effect = a.effect;
    if (a.timeout_ms >= 1) limit = a.timeout_ms;
    break;
  }
  return caps_.RunAction(ctx, *conn, ac, effect, limit);
}

base::Status Proxy::OnEvent(const base::Context& ctx, const plugin::Event& event) {
  std::shared_ptr<rpc::Conn> conn = Current();
  if (!conn) return base::Err(Unavail());
  return caps_.OnEvent(ctx, *conn, event, opts_.process_timeout_ms);
}

base::Status Proxy::Enrich(const base::Context& ctx, plugin::EnrichContext& ec) {
  std::shared_ptr<rpc::Conn> conn = Current();
  if (!conn) return base::Err(Unavail());
  int64_t limit = rpc::kDefaultEnrichLimitMs;
  if (spec_.expected.enricher && spec_.expected.enricher->timeout_ms > 0) {
    limit = spec_.expected.enricher->timeout_ms;
  }
  return caps_.Enrich(ctx, *conn, ec, limit);
}

base::Result<bool> Proxy::Submit(const base::Context& ctx, const plugin::SyncView& view,
                                 plugin::SyncHost& host) {
  std::shared_ptr<rpc::Conn> conn = Current();
  if (!conn) return base::Err(Unavail());
  return backend_.Submit(ctx, *conn, view, host, opts_.process_timeout_ms);
}

void Proxy::SetReceiver(plugin::Receiver* receiver) { backend_.SetReceiver(receiver); }

base::Result<plugin::ChannelPairing> Proxy::PairChannel(const base::Context& ctx,
                                                        std::string_view code) {
  std::shared_ptr<rpc::Conn> conn = Current();
  if (!conn) return base::Err(Unavail());
  return backend_.PairChannel(ctx, *conn, code);
}

base::Status Proxy::LeaveChannel(const base::Context& ctx, std::string_view channel_id) {
  std::shared_ptr<rpc::Conn> conn = Current();
  if (!conn) return base::Err(Unavail());
  return backend_.LeaveChannel(ctx, *conn, channel_id, opts_.process_timeout_ms);
}

base::Status Proxy::Bind(const base::Context& ctx, const rpc::Bind& bind) {
  std::shared_ptr<rpc::Conn> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ == State::kRunning) conn = sess_->conn();
    if (!conn) {
      // Without a process the binding is only stored; a launch in progress sees the change.
      ++want_changes_;
      return peer_.Bind(ctx, nullptr, bind, opts_.process_timeout_ms);
    }
  }
  return peer_.Bind(ctx, conn.get(), bind, opts_.process_timeout_ms);
}

base::Status Proxy::ApplyState(const base::Context& ctx, const rpc::SyncState& state) {
  uint64_t bytes = 0;
  if (base::Result<std::string> enc = rpc::Canonical(state)) bytes = enc->size();
  const int64_t limit = ApplyStateLimitMs(opts_.process_timeout_ms, bytes);
  std::shared_ptr<rpc::Conn> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ == State::kRunning) conn = sess_->conn();
    if (!conn) {
      ++want_changes_;
      return peer_.ApplyState(ctx, nullptr, state, limit);
    }
  }
  return peer_.ApplyState(ctx, conn.get(), state, limit);
}

base::Result<rpc::ConnectResult> Proxy::Connect(const base::Context& ctx,
                                                const rpc::Connect& connect) {
  std::shared_ptr<rpc::Conn> conn = Current();
  return peer_.Connect(ctx, conn.get(), connect, opts_.send_timeout_ms);
}

base::Result<std::string> Proxy::PairingAddress(const base::Context& ctx,
                                                std::string_view purpose) {
  std::shared_ptr<rpc::Conn> conn = Current();
  return peer_.PairingAddress(ctx, conn.get(), purpose, opts_.process_timeout_ms);
}

base::Result<rpc::SendResult> Proxy::Send(const base::Context& ctx, const rpc::Send& send,
                                          rpc::SendSource& source) {
  std::shared_ptr<rpc::Conn> conn = Current();
  return peer_.Send(ctx, conn.get(), send, source, opts_.send_timeout_ms);
}

void Proxy::SetPeerAuthority(rpc::PeerAuthority* authority) { peer_.SetPeerAuthority(authority); }
void Proxy::SetPeerReceiver(rpc::PeerReceiver* receiver) { peer_.SetPeerReceiver(receiver); }

std::pair<std::string, bool> Proxy::LanSession(std::string_view peer_id) {
  return lan_.Session(peer_id);
}

base::Context Proxy::LanSessionDone(std::string_view peer_id, std::string_view session_id) {
  return lan_.SessionDone(peer_id, session_id);
}

base::Status Proxy::SendLanControl(const base::Context& ctx, std::string_view peer_id,
                                   std::string_view session_id, std::string_view control) {
  std::shared_ptr<rpc::Conn> conn = Current();
  return lan_.Send(ctx, conn.get(), peer_id, session_id, control, opts_.process_timeout_ms);
}

void Proxy::SetLanHandler(rpc::PeerLanBridge::Handler handler) {
  lan_.SetHandler(std::move(handler));
}

void Proxy::SetRelayCallbacks(rpc::RelayProvide provide, rpc::RelayRecord record) {
  relay_.SetCallbacks(std::move(provide), std::move(record));
}

void Proxy::SetRelayFleetCallbacks(rpc::RelayHost::FleetProvide provide,
                                   rpc::RelayHost::FleetRecord record) {
  relay_.SetFleetCallbacks(std::move(provide), std::move(record));
}

void Proxy::PushRelayProfiles() { relay_.Push(Current().get(), opts_.process_timeout_ms); }

void Proxy::WakePeer(std::string_view peer_id) {
  relay_.Wake(Current().get(), peer_id, opts_.process_timeout_ms);
}

void Proxy::SetRelayHandoffCallbacks(rpc::RelayHost::OnOffer on_offer,
                                     rpc::RelayHost::OnChunk on_chunk,
                                     rpc::RelayHost::OnConnected on_connected) {
  relay_.SetHandoffCallbacks(std::move(on_offer), std::move(on_chunk), std::move(on_connected));
}

base::Result<rpc::RelayHandoffAck> Proxy::SendRelayHandoffOffer(
    const base::Context& ctx, std::string_view peer_id, const rpc::RelayHandoffOffer& offer) {
  std::shared_ptr<rpc::Conn> conn = Current();
  return relay_.SendOffer(ctx, conn.get(), peer_id, offer);
}

base::Status Proxy::SendRelayChunk(const base::Context& ctx, std::string_view peer_id,
                                   std::string_view transfer_id, int64_t index,
                                   std::span<const uint8_t> bytes) {
  std::shared_ptr<rpc::Conn> conn = Current();
  return relay_.SendChunk(ctx, conn.get(), peer_id, transfer_id, index, bytes);
}

bool Proxy::SendRelayClipAck(std::string_view peer_id, std::string_view transfer_id,
                             std::string_view status) {
  std::shared_ptr<rpc::Conn> conn = Current();
  return relay_.SendClipAck(conn.get(), peer_id, transfer_id, status, opts_.process_timeout_ms);
}

rpc::AckWaiter<rpc::RelayChunkAck> Proxy::RegisterRelayChunkAckWaiter(
    std::string_view peer_id, std::string_view transfer_id) {
  return relay_.RegisterChunkWaiter(peer_id, transfer_id);
}

rpc::AckWaiter<std::string> Proxy::RegisterRelayClipAckWaiter(std::string_view peer_id,
                                                              std::string_view transfer_id) {
  return relay_.RegisterClipWaiter(peer_id, transfer_id);
}

rpc::HandoffCaps Proxy::PeerHandoffCaps(std::string_view peer_id) { return relay_.Caps(peer_id); }

void Proxy::SetTimedRelayHandoffChunkReceiver(rpc::RelayHost::OnTimedChunk on_chunk) {
  relay_.SetTimedChunkReceiver(std::move(on_chunk));
}

}  // namespace zuvi::pluginproc
