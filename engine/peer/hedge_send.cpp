// The sending side of hedged delivery: the eligibility of a send job's target, the race of the
// peer-session copy against the relay copy, the receiver's queries and notices, and the one
// final report of the target.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "base/random.h"
#include "engine/core/diagnostics.h"
#include "engine/core/error.h"
#include "engine/peer/hedge.h"
#include "engine/peer/peer_backend.h"
#include "engine/peer/send_source.h"
#include "internal/store/store.h"

namespace zuvi::engine::peer {

namespace rpc = plugin::rpc;

// The events of one hedged send's loop, in arrival order. Control frames are bounded (a frame
// that finds kHedgeInbox waiting is dropped); each copy task leaves exactly one result.
struct HedgeLoop {
  enum class Kind { kFrame, kTick, kRelay, kPeer, kStall, kWindow, kBarrier };
  struct Event {
    Kind kind;
    int64_t at = 0;  // a tick's time
    std::string conn;
    wire::HedgeControl msg;
    uint64_t barrier = 0;
  };
  static Event Of(Kind kind, int64_t at = 0) {
    Event e{kind, at, {}, {}, 0};
    return e;
  }
  struct PeerResult {
    std::string stage;
    std::optional<base::Error> err;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> q;                 // guarded by mu
  size_t frames = 0;                   // guarded by mu
  bool stopped = false;                // guarded by mu: no more ticks or stall checks
  bool ended = false;                  // guarded by mu: the loop left
  bool done = false;                   // guarded by mu: the copy tasks may clean up
  bool timed_out = false;              // guarded by mu: the window's 12 s passed
  bool relay_delivered = false;        // guarded by mu: the relay copy settled the target
  bool superseded = false;             // guarded by mu: an explicit send superseded the hedge
  std::optional<PeerResult> peer;      // guarded by mu
  std::optional<bool> relay;           // guarded by mu: stored
  bool relay_begun = false;            // guarded by mu: the relay copy started
  bool relay_posted = false;           // guarded by mu: the relay copy left its result
  uint64_t barriers_posted = 0;        // guarded by mu
  uint64_t barriers_handled = 0;       // guarded by mu
  std::shared_ptr<base::Timer> tick;   // guarded by mu
  std::shared_ptr<base::Timer> stall;  // guarded by mu

  void Post(Event e) {
    std::lock_guard lock(mu);
    if (ended) return;
    q.push_back(std::move(e));
    cv.notify_all();
  }
  bool Offer(std::string conn, wire::HedgeControl msg) {
    std::lock_guard lock(mu);
    if (ended || frames >= kHedgeInbox) return false;
    ++frames;
    q.push_back(Event{Kind::kFrame, 0, std::move(conn), std::move(msg), 0});
    cv.notify_all();
    return true;
  }
  Event Next() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !q.empty(); });
    Event e = std::move(q.front());
    q.pop_front();
    if (e.kind == Kind::kFrame) --frames;
    if (e.kind == Kind::kBarrier) {
      barriers_handled = e.barrier;
      cv.notify_all();
    }
    return e;
  }
  std::optional<PeerResult> TakePeer() {
    std::lock_guard lock(mu);
    return std::exchange(peer, std::nullopt);
  }
  PeerResult WaitPeer() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return peer.has_value(); });
    return *std::exchange(peer, std::nullopt);
  }
  std::optional<bool> TakeRelay() {
    std::lock_guard lock(mu);
    return std::exchange(relay, std::nullopt);
  }
  bool WaitRelay() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return relay.has_value(); });
    return *std::exchange(relay, std::nullopt);
  }
  // Returns once a started relay copy left its result, or the loop left.
  void AwaitRelayPosted() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended || !relay_begun || relay_posted; });
  }
  // Returns once every event posted before the call was handled, or the loop left.
  void CatchUp() {
    std::unique_lock lock(mu);
    if (ended) return;
    const uint64_t n = ++barriers_posted;
    q.push_back(Event{Kind::kBarrier, 0, {}, {}, n});
    cv.notify_all();
    cv.wait(lock, [&] { return ended || barriers_handled >= n; });
  }
};

struct HedgeSend {
  std::string view;
  std::string progress_conn;  // empty for text
  int64_t progress_size = 0;
  int64_t consumed = 0;     // guarded by the backend's hedge_mu_
  int64_t progress_at = 0;  // guarded by the backend's hedge_mu_
  std::shared_ptr<HedgeLoop> loop;
};

bool PeerSessionBackend::HedgeAuthorized(const PeerSession& s) {
  if (bridge_ == nullptr || !bridge_->HedgeAvailable(s.peer_id, s.conn)) return false;
  PeerGate& gate = *cfg_.gate;
  auto b = gate.store().InstanceBinding(s.peer_id, cfg_.id);
  if (!b || !b->SyncEnabled) return false;
  std::optional<PeerSession> now = sessions_->Session(s.conn);
  if (!now || !now->Live() || now->peer_id != s.peer_id || now->trust_rev != s.trust_rev) {
    return false;
  }
  const std::optional<uint64_t> trust = sessions_->TrustRevision(s.peer_id);
  if (!trust || *trust != s.trust_rev) return false;
  std::lock_guard lock(gate.mu());
  return gate.LifecycleLocked() == Lifecycle::kRunning &&
         gate.RuntimeLocked() == RuntimeState::kActive && gate.SettingsLocked().sync.enabled;
}

void PeerSessionBackend::HandleHedgeControl(std::string peer_id, std::string conn,
                                            wire::HedgeControl control) {
  std::optional<PeerSession> s = sessions_->Session(conn);
  if (!s || s->peer_id != peer_id || !HedgeAuthorized(*s)) return;
  if (control.state == "query") {
    wire::HedgeControl answer = control;
    answer.state = hedges_->Result(peer_id, control.id, control.view);
    if (HedgeAuthorized(*s)) bridge_->SendHedgeControl(peer_id, conn, answer);
    return;
  }
  std::shared_ptr<HedgeLoop> loop;
  {
    std::lock_guard lock(hedge_mu_);
    auto it = hedge_sends_.find({peer_id, control.id});
    if (it == hedge_sends_.end()) return;
    HedgeSend& hs = *it->second;
    if (control.state == "progress") {
      if (conn != hs.progress_conn || control.consumed <= hs.consumed ||
          control.consumed > hs.progress_size) {
        return;
      }
      hs.consumed = control.consumed;
      hs.progress_at = cfg_.gate->clock().Now();
    } else if (control.view != hs.view) {
      return;
    }
    loop = hs.loop;
  }
  loop->Offer(std::move(conn), std::move(control));
}

void PeerSessionBackend::SendHedgeNotice(std::string_view peer_id,
                                         const wire::HedgeControl& control) {
  if (bridge_ == nullptr) return;
  for (const PeerSession& s : LiveTargets()) {
    if (s.peer_id == peer_id && HedgeAuthorized(s)) {
      bridge_->SendHedgeControl(s.peer_id, s.conn, control);
    }
  }
}

size_t PeerSessionBackend::HedgeSends() {
  std::lock_guard lock(hedge_mu_);
  return hedge_sends_.size();
}

void PeerSessionBackend::WaitHedgesCaughtUp() {
  std::vector<std::shared_ptr<HedgeLoop>> loops;
  {
    std::lock_guard lock(hedge_mu_);
    for (auto& [id, hs] : hedge_sends_) loops.push_back(hs->loop);
  }
  for (auto& l : loops) l->CatchUp();
}

void PeerSessionBackend::WaitHedgeRelaysPosted() {
  std::vector<std::shared_ptr<HedgeLoop>> loops;
  {
    std::lock_guard lock(hedge_mu_);
    for (auto& [id, hs] : hedge_sends_) loops.push_back(hs->loop);
  }
  for (auto& l : loops) l->AwaitRelayPosted();
}

PeerSessionBackend::HedgeOutcome PeerSessionBackend::RunHedge(
    const base::Context& job_ctx, const base::Context& send_ctx, rpc::PeerDispatcher& dispatcher,
    std::shared_ptr<sync::BackendHost> host, PeerSendLog& log, const PeerSession& s,
    const sync::BackendView& view, const rpc::Clip& clip, const sync::TargetKey& key,
    int64_t queued_ms) {
  base::Clock& clock = cfg_.gate->clock();

  // ---- eligibility ----
  if (bridge_ == nullptr || !view.set.c) return {};
  wire::Clip wc = WireClipOf(view, cfg_.gate->DeviceID());
  if (!wire::HedgeEligible(wc) || !HedgeAuthorized(s)) return {};
  std::optional<RelayPlan> plan = RelayPlanForPeer(s.peer_id, view);
  if (!plan || plan->view.set.hash != view.set.hash) return {};
  if (!hedges_->StartOnlineRelaySend(*view.set.c)) return {};

  // ---- set-up ----
  wc.hedged = true;
  const std::string hv = wire::HedgeView(wc);
  plan->hedged = true;
  plan->hedge_view = hv;
  auto loop = std::make_shared<HedgeLoop>();
  auto hs = std::make_shared<HedgeSend>();
  hs->view = hv;
  hs->loop = loop;
  if (wc.parts[0].name == "image/png") {
    hs->progress_conn = s.conn;
    hs->progress_size = view.set.total;
  }
  const std::pair<std::string, std::string> identity{s.peer_id, wc.id};
  {
    std::lock_guard lock(hedge_mu_);
    hedge_sends_[identity] = hs;
  }

  auto [window_ctx, cancel_window] = base::WithCancel(send_ctx);
  const int64_t started = clock.Now();
  const int64_t cutoff = started + kHedgeWindowMs - kHedgeRelayCutoffMs;
  std::shared_ptr<base::Timer> window_timer =
      clock.AfterFunc(kHedgeWindowMs, [loop, cancel = cancel_window] {
        {
          std::lock_guard lock(loop->mu);
          loop->timed_out = true;
        }
        cancel(base::Error(base::kDeadlineExceeded));
      });
  base::CallbackHandle window_watch =
      window_ctx.OnDone([loop] { loop->Post(HedgeLoop::Of(HedgeLoop::Kind::kWindow)); });
  auto [relay_ctx, cancel_relay] = base::WithCancel(window_ctx);
  std::shared_ptr<base::Timer> cutoff_timer =
      clock.AfterFunc(kHedgeWindowMs - kHedgeRelayCutoffMs,
                      [cancel = cancel_relay] { cancel(base::Error(base::kDeadlineExceeded)); });

  log.Route("p2p", "small_payload");

  // The ticker and the stall timer are armed before the peer-session copy starts, so that a
  // copy that is already under way always runs against them.
  base::Clock* clk = &clock;
  auto tick_fn = std::make_shared<std::function<void()>>();
  *tick_fn = [loop, clk, weak = std::weak_ptr<std::function<void()>>(tick_fn)] {
    std::lock_guard lock(loop->mu);
    if (loop->stopped) return;
    loop->q.push_back(HedgeLoop::Of(HedgeLoop::Kind::kTick, clk->Now()));
    loop->cv.notify_all();
    if (auto fn = weak.lock()) loop->tick = clk->AfterFunc(kHedgeTickMs, *fn);
  };
  auto arm_stall = [loop, clk](int64_t delay) {
    std::lock_guard lock(loop->mu);
    if (loop->stopped) return;
    loop->stall = clk->AfterFunc(delay, [loop] {
      std::lock_guard l(loop->mu);
      if (loop->stopped) return;
      loop->q.push_back(HedgeLoop::Of(HedgeLoop::Kind::kStall));
      loop->cv.notify_all();
    });
  };
  arm_stall(kHedgeStallMs);
  {
    std::lock_guard lock(loop->mu);
    loop->tick = clock.AfterFunc(kHedgeTickMs, *tick_fn);
  }

  TaskGroup copies;
  copies.Go([this, loop, &dispatcher, host, view, s, key, clip, hv, ctx = window_ctx] {
    PeerSendSource source(*this, view, s.conn, s.token, host, key);
    base::Context hedged = base::WithValue(ctx, kHedgeContextKey, hv);
    auto r = SendOver(hedged, dispatcher, source, s, view, clip);
    {
      std::lock_guard lock(loop->mu);
      loop->peer = r ? HedgeLoop::PeerResult{r->receipt_stage, std::nullopt}
                     : HedgeLoop::PeerResult{"", r.error()};
    }
    loop->Post(HedgeLoop::Of(HedgeLoop::Kind::kPeer));
    source.Close();
  });

  // ---- the race ----
  PeerSession cur = s;
  std::string outstanding;
  int64_t next_query = 0;
  int64_t interval = kHedgeFirstQueryMs;
  int queries = 0;
  bool peer_finished = false;
  bool relay_started = false;
  bool relay_finished = false;
  bool relay_stored = false;

  auto start_relay = [&](std::string_view reason) {
    if (relay_started || window_ctx.Done() || clock.Now() >= cutoff) return;
    relay_started = true;
    {
      std::lock_guard lock(loop->mu);
      loop->relay_begun = true;
    }
    log.Route("relay", reason);
    copies.Go([this, loop, host, queued_ms, plan = *plan, ctx = relay_ctx]() mutable {
      struct Kept {
        std::mutex mu;
        std::function<void()> cleanup;  // guarded by mu
      };
      auto kept = std::make_shared<Kept>();
      plan.reservation_handover = [kept](std::function<void()> fn) {
        std::lock_guard lock(kept->mu);
        kept->cleanup = std::move(fn);
      };
      auto r = relay_->Send(ctx, host, queued_ms, plan);
      const bool stored = r && (r->receipt_stage.empty() ? std::string("relay_stored")
                                                         : r->receipt_stage) == "relay_stored";
      {
        std::lock_guard lock(loop->mu);
        loop->relay = stored;
        loop->relay_posted = true;
      }
      loop->Post(HedgeLoop::Of(HedgeLoop::Kind::kRelay));
      bool delivered, superseded;
      {
        std::unique_lock lock(loop->mu);
        loop->cv.wait(lock, [&] { return loop->done; });
        delivered = loop->relay_delivered;
        superseded = loop->superseded;
      }
      // The reserved relay transfer goes unless it is the copy that settled the target; a
      // superseded hedge keeps a relay copy that is stored or fully uploaded.
      std::function<void()> cleanup;
      {
        std::lock_guard lock(kept->mu);
        cleanup = std::move(kept->cleanup);
      }
      const bool uploaded = r && r->upload_complete;
      if (cleanup && (!delivered || !r) && (!superseded || (!stored && !uploaded))) cleanup();
    });
  };

  auto report = [&](std::string_view state, std::string_view stage, std::string_view route,
                    const base::Error* cause) -> Outcome {
    if (state == "failed" && SupersededByExplicit(job_ctx)) {
      {
        std::lock_guard lock(loop->mu);
        loop->superseded = true;
      }
      host->Report(key, "superseded", nullptr);
      return {"superseded", ""};
    }
    if (!route.empty()) host->ReportRoute(key, route);
    if (stage == "remote_received") log.FirstProgress(route, "remote_receipt");
    host->ReportReceipt(key, state, stage, cause);
    if (state == "sent") return {"succeeded", ""};
    if (state == "discarded") return {"discarded", ""};
    const base::Error classified = ToStatus(SendFailure(cause));
    return DiagnosticOutcome(&classified);
  };
  auto relay_delivered = [&] {
    {
      std::lock_guard lock(loop->mu);
      loop->relay_delivered = true;
    }
    return report("sent", "relay_stored", "relay", nullptr);
  };
  auto window_err = [&] {
    bool timed_out;
    {
      std::lock_guard lock(loop->mu);
      timed_out = loop->timed_out;
    }
    return timed_out ? CtxErr(base::Error(base::kDeadlineExceeded))
                     : CtxErr(window_ctx.Err().error());
  };
  // The peer-session copy's receipt settles the target.
  auto receipt = [&](const HedgeLoop::PeerResult& pr) -> std::optional<Outcome> {
    if (pr.err || !HedgeAuthorized(s)) return std::nullopt;
    if (pr.stage == "remote_received") return report("sent", "remote_received", "p2p", nullptr);
    if (pr.stage == "remote_discarded") {
      return report("discarded", "remote_discarded", "p2p", nullptr);
    }
    return std::nullopt;
  };

  Outcome outcome;
  for (bool settled = false; !settled;) {
    HedgeLoop::Event ev = loop->Next();
    switch (ev.kind) {
      case HedgeLoop::Kind::kBarrier:
        break;
      case HedgeLoop::Kind::kFrame: {
        if (ev.conn != cur.conn || window_ctx.Done() || !HedgeAuthorized(cur)) break;
        const wire::HedgeControl& m = ev.msg;
        if (m.state == "progress") {
          log.FirstProgress("p2p", "receiver_bytes");
          break;
        }
        if (m.nonce.empty()) {
          if (cur.conn != s.conn) break;
        } else {
          if (outstanding.empty() || m.nonce != outstanding) break;
          outstanding.clear();
        }
        if (m.state == "committed") {
          outcome = report("sent", "remote_received", m.nonce.empty() ? "relay" : "", nullptr);
          settled = true;
        } else if (m.state == "discarded") {
          outcome = report("discarded", "remote_discarded", "", nullptr);
          settled = true;
        }
        break;
      }
      case HedgeLoop::Kind::kTick: {
        if (!PeerDeliveryAuthorized(s)) {
          const base::Error e =
              NewErr(codes::kPermissionDenied, "peer binding no longer allows this transfer");
          outcome = report("failed", "", "", &e);
          settled = true;
          break;
        }
        if (!HedgeAuthorized(cur)) {
          if (std::optional<PeerSession> other = Survivor(cur); other && HedgeAuthorized(*other)) {
            cur = *other;
            outstanding.clear();
            next_query = 0;
          }
        }
        if (queries < kHedgeMaxQueries && (peer_finished || cur.conn != s.conn) &&
            ev.at >= next_query && HedgeAuthorized(cur) && !window_ctx.Done()) {
          wire::HedgeControl q;
          q.id = wc.id;
          q.view = hv;
          q.nonce = base::RandomHex(16);
          q.state = "query";
          if (bridge_->SendHedgeControl(cur.peer_id, cur.conn, q)) {
            outstanding = q.nonce;
            next_query = ev.at + interval;
            ++queries;
            interval = std::min(interval * 2, kHedgeMaxQueryMs);
          }
        }
        break;
      }
      case HedgeLoop::Kind::kRelay:
        if (std::optional<bool> stored = loop->TakeRelay()) relay_stored = *stored;
        relay_finished = true;
        break;
      case HedgeLoop::Kind::kPeer: {
        std::optional<HedgeLoop::PeerResult> pr = loop->TakePeer();
        if (!pr) break;
        const bool superseded = SupersededByExplicit(job_ctx);
        if (!window_ctx.Done() || superseded) {
          if (auto o = receipt(*pr)) {
            outcome = *o;
            settled = true;
            break;
          }
        }
        // Once the window has ended its own event settles the target (with the relay copy when
        // that was stored): the peer copy's error is then only the window's end cancelling it.
        if (superseded || window_ctx.Done()) {
          peer_finished = true;
          break;
        }
        if (pr->err && !RecoverablePeerSendError(*pr->err)) {
          outcome = report("failed", "", "", &*pr->err);
          settled = true;
          break;
        }
        start_relay("p2p_failed");
        peer_finished = true;
        break;
      }
      case HedgeLoop::Kind::kStall: {
        if (relay_started) break;
        int64_t at;
        {
          std::lock_guard lock(hedge_mu_);
          at = hs->progress_at;
        }
        const int64_t now = clock.Now();
        if (at != 0 && at + kHedgeStallMs > now) {
          arm_stall(at + kHedgeStallMs - now);
        } else {
          start_relay("progress_stall");
        }
        break;
      }
      case HedgeLoop::Kind::kWindow: {
        settled = true;
        const base::Error err = window_err();
        if (SupersededByExplicit(job_ctx)) {
          if (!peer_finished) {
            peer_finished = true;
            if (auto o = receipt(loop->WaitPeer())) {
              outcome = *o;
              break;
            }
          }
          if (relay_started && !relay_finished) {
            relay_stored = loop->WaitRelay();
            relay_finished = true;
          }
          if (relay_stored && PeerDeliveryAuthorized(s)) {
            outcome = relay_delivered();
          } else {
            outcome = report("failed", "", "", &err);
          }
        } else if (relay_started) {
          if (std::optional<bool> stored = loop->TakeRelay()) relay_stored = *stored;
          if (relay_stored && !send_ctx.Done() && PeerDeliveryAuthorized(s)) {
            outcome = relay_delivered();
          } else {
            outcome = report("failed", "", "", &err);
          }
        } else {
          outcome = report("failed", "", "", &err);
        }
        break;
      }
    }
  }

  // ---- way out ----
  std::shared_ptr<base::Timer> tick, stall;
  {
    std::lock_guard lock(loop->mu);
    loop->stopped = true;
    tick = std::move(loop->tick);
    stall = std::move(loop->stall);
  }
  if (tick) tick->Stop();
  if (stall) stall->Stop();
  window_timer->Stop();
  cutoff_timer->Stop();
  window_watch.Stop();
  cancel_window();
  {
    std::lock_guard lock(loop->mu);
    loop->done = true;
    loop->cv.notify_all();
  }
  copies.Join();
  {
    std::lock_guard lock(loop->mu);
    loop->ended = true;
    loop->cv.notify_all();
  }
  {
    std::lock_guard lock(hedge_mu_);
    auto it = hedge_sends_.find(identity);
    if (it != hedge_sends_.end() && it->second == hs) hedge_sends_.erase(it);
  }
  hedges_->FinishOnlineRelaySend(*view.set.c);
  return {true, outcome};
}

}  // namespace zuvi::engine::peer
