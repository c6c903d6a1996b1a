#include "engine/relay/switch_watcher.h"

#include <algorithm>

#include "internal/relaycrypto/chunks.h"

namespace zuvi::engine::relay {

namespace {

constexpr int64_t kMinTimeNs = 100'000;
constexpr int64_t kProbeOverheadCapNs = 50'000'000;
constexpr double kNsPerSecond = 1e9;

// bytes at bytes_per_s, in whole nanoseconds.
int64_t TimeFor(int64_t bytes, double bytes_per_s) {
  return static_cast<int64_t>(static_cast<double>(bytes) / bytes_per_s * kNsPerSecond);
}

}  // namespace

bool ShouldSwitchToP2P(const SwitchInputs& in) {
  if (in.remaining < 2 || in.remaining_bytes < kSwitchMinBytes || in.probe_bytes <= 0) {
    return false;
  }
  const int64_t probe_ns = std::max(in.probe_ns, kMinTimeNs);
  const double probe_rate =
      static_cast<double>(in.probe_bytes) / (static_cast<double>(probe_ns) / kNsPerSecond);
  const int64_t session =
      TimeFor(in.remaining_bytes, probe_rate) + std::min(probe_ns, kProbeOverheadCapNs);
  const int64_t relay_time = std::max(in.now_ns - in.relay_start_ns, kMinTimeNs);
  const int64_t workers = std::max<int64_t>(in.workers, 1);
  auto spread = [&](int64_t ns) {
    return static_cast<int64_t>(static_cast<double>(ns) * static_cast<double>(in.remaining) /
                                static_cast<double>(workers));
  };
  int64_t relay = 0;
  if (in.delivered > 0 && in.delivered_bytes > 0) {
    const double relay_rate =
        static_cast<double>(in.delivered_bytes) / (static_cast<double>(relay_time) / kNsPerSecond);
    relay = TimeFor(in.remaining_bytes, relay_rate);
    const int64_t since_completion = in.now_ns - in.last_completion_ns;
    if (in.in_flight > 0 && since_completion > probe_ns) {
      relay = std::max(relay, spread(since_completion));
    }
  } else {
    if (relay_time < probe_ns) return false;
    relay = spread(relay_time);
  }
  return relay > session;
}

void PhaseOutcome::Decide(WatchResult result, std::optional<QualifiedHandoff> handoff) {
  {
    std::lock_guard lock(mu_);
    result_ = result;
    handoff_ = std::move(handoff);
    decided_.store(true, std::memory_order_release);
  }
  cancel_uploads_();
}

WatchResult PhaseOutcome::result() {
  std::lock_guard lock(mu_);
  return result_;
}

std::optional<QualifiedHandoff> PhaseOutcome::TakeHandoff() {
  std::lock_guard lock(mu_);
  return std::exchange(handoff_, std::nullopt);
}

namespace {

class Watcher {
 public:
  Watcher(HandoffSession& hs, const base::Context& upload_ctx, const base::Context& watcher_ctx,
          int64_t workers, PhaseOutcome& outcome)
      : hs_(hs),
        t_(hs.transfer()),
        upload_ctx_(upload_ctx),
        watcher_ctx_(watcher_ctx),
        workers_(workers),
        outcome_(outcome) {}

  void Run() {
    if (!WaitWorthTrying()) return;
    hs_.watcher_started = true;
    auto [hctx, cancel] = base::WithTimeout(watcher_ctx_, kHandoffAttemptMs);
    // Each pass is one offer; a session that ends under the probe starts another.
    while (Attempt(hctx) == Next::kOfferAgain) {
    }
    cancel();
  }

 private:
  enum class Next { kDone, kOfferAgain };

  bool Worthwhile() {
    if (!hs_.MayHandOff()) return false;
    const TransferTally tally = t_.Tally();
    if (tally.remaining < 2 || tally.remaining_bytes < kSwitchMinBytes) return false;
    return hs_.Ready(true);
  }

  bool WaitWorthTrying() {
    while (!Worthwhile()) {
      if (hs_.peer_up()->Wait(upload_ctx_, -1) == Woke::kDone) return false;
    }
    return true;
  }

  // A retry after the peer is ready again, while retries are left.
  bool Retry(const base::Context& ctx) {
    if (ctx.Done() || hs_.retries >= kMaxHandoffRetries || !hs_.WaitReady(ctx, true)) return false;
    ++hs_.retries;
    return true;
  }

  Next Attempt(const base::Context& hctx) {
    std::unique_ptr<ClipFeed> clip;
    base::Result<plugin::rpc::RelayHandoffAck> ack = base::Err(base::Error("no offer"));
    for (;;) {
      (void)hs_.peer_up()->TryTake();
      clip = hs_.RegisterClip();
      ack = hs_.Offer(hctx);
      if (ack) break;
      clip->Close();
      if (!Retry(hctx)) return Next::kDone;
    }
    if (!ack->accept) {
      clip->Close();
      if (DiscardingReason(ack->reason)) outcome_.Decide(WatchResult::kDiscarded);
      return Next::kDone;
    }
    if (clip->registered() && clip->SessionDone()) {
      switch (HandoffSession::CheckClip(clip.get())) {
        case ClipVerdict::kReceived:
          clip->Close();
          outcome_.Decide(WatchResult::kReceived);
          return Next::kDone;
        case ClipVerdict::kDiscarded:
          clip->Close();
          outcome_.Decide(WatchResult::kDiscarded);
          return Next::kDone;
        case ClipVerdict::kOther:
          clip->Close();
          return Next::kDone;
        case ClipVerdict::kNone:
          clip->Close();
          clip = hs_.RegisterClip();
      }
    }
    if (!clip->registered()) clip = hs_.RegisterClip();
    t_.MergeHave(ack->have_bitmap);
    if (t_.PeerHoldsAll()) {
      clip->Close();
      outcome_.Decide(WatchResult::kReceived);
      return Next::kDone;
    }
    auto want = relaycrypto::DecodeBitmap(ack->want_p2p_bitmap, t_.count());
    const int64_t probe = want ? t_.ChooseProbe(*want) : -1;
    if (probe < 0) {
      clip->Close();
      return Next::kDone;
    }

    // The probe goes over the session; a failed send or registration is retried once the peer
    // is ready again.
    std::unique_ptr<ChunkFeed> chunks;
    int64_t sent_ns = 0;
    for (;;) {
      chunks = hs_.RegisterChunks();
      sent_ns = t_.NowNs();
      base::Status st = chunks->registered()
                            ? t_.SendOverSession(hctx, *hs_.bridge(), probe)
                            : base::Status(base::Err(base::Error("no chunk waiter")));
      if (st && chunks->registered()) break;
      chunks->Close();
      if ((!st && hctx.Done()) || !Retry(hctx)) {
        clip->Close();
        return Next::kDone;
      }
      clip->Close();
      clip = hs_.RegisterClip();
    }

    // Waits for the probe's acknowledgement.
    for (;;) {
      if (hctx.Done()) return Stop(clip, chunks);
      if (auto a = chunks->TryTake()) {
        t_.MergeHave(a->have_bitmap);
        if (a->status == "completed") return Decide(WatchResult::kReceived, clip, chunks);
        if (a->status == "discarded") return Decide(WatchResult::kDiscarded, clip, chunks);
        if (a->index != probe) continue;
        if (a->status == "recorded") break;
        return Stop(clip, chunks);
      }
      if (chunks->SessionDone()) {
        Stop(clip, chunks);
        return Retry(hctx) ? Next::kOfferAgain : Next::kDone;
      }
      (void)hs_.wake()->Wait(hctx, -1);
    }

    const int64_t rtt = t_.NowNs() - sent_ns;
    t_.MarkHeld(probe);
    t_.SetHybrid();
    t_.Progress();
    const base::Context& uctx = upload_ctx_;
    const int64_t until = uctx.clock().Now() + kSwitchRecheckForMs;
    for (;;) {
      if (Switch(probe, rtt)) {
        QualifiedHandoff q;
        q.ack = std::move(*ack);
        q.clip = std::move(clip);
        q.chunks = std::move(chunks);
        outcome_.Decide(WatchResult::kQualified, std::move(q));
        return Next::kDone;
      }
      const int64_t left = until - uctx.clock().Now();
      if (left <= 0 || uctx.Done()) return Stop(clip, chunks);
      if (hs_.wake()->Wait(uctx, std::min(left, kSwitchRecheckMs)) == Woke::kDone) {
        return Stop(clip, chunks);
      }
      hs_.DrainChunkAcks(chunks.get());
      if (chunks->SessionDone()) {
        Stop(clip, chunks);
        if (uctx.Done() || !hs_.WaitReady(uctx, true)) return Next::kDone;
        clip = hs_.RegisterClip();
        chunks = hs_.RegisterChunks();
        if (!chunks->registered()) return Stop(clip, chunks);
      }
    }
  }

  bool Switch(int64_t probe, int64_t rtt) {
    const TransferTally tally = t_.Tally(probe);
    SwitchInputs in;
    in.probe_ns = rtt;
    in.probe_bytes = t_.Size(probe);
    in.remaining = tally.remaining;
    in.remaining_bytes = tally.remaining_bytes;
    in.relay_start_ns = t_.relay_start_ns();
    in.delivered = tally.delivered;
    in.delivered_bytes = tally.delivered_bytes;
    in.last_completion_ns = t_.last_completion_ns();
    in.in_flight = tally.in_flight;
    in.workers = workers_;
    in.now_ns = t_.NowNs();
    return ShouldSwitchToP2P(in);
  }

  static Next Stop(std::unique_ptr<ClipFeed>& clip, std::unique_ptr<ChunkFeed>& chunks) {
    if (clip) clip->Close();
    if (chunks) chunks->Close();
    return Next::kDone;
  }

  Next Decide(WatchResult r, std::unique_ptr<ClipFeed>& clip, std::unique_ptr<ChunkFeed>& chunks) {
    Stop(clip, chunks);
    outcome_.Decide(r);
    return Next::kDone;
  }

  HandoffSession& hs_;
  RelayTransfer& t_;
  const base::Context& upload_ctx_;
  const base::Context& watcher_ctx_;
  const int64_t workers_;
  PhaseOutcome& outcome_;
};

}  // namespace

void RunSwitchWatcher(HandoffSession& hs, const base::Context& upload_ctx,
                      const base::Context& watcher_ctx, int64_t workers, PhaseOutcome& outcome) {
  Watcher(hs, upload_ctx, watcher_ctx, workers, outcome).Run();
}

}  // namespace zuvi::engine::relay
