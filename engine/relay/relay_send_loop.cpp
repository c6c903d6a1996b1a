#include "engine/relay/relay_send_loop.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/core/error.h"
#include "engine/peer/send_queue.h"
#include "engine/peer/tasks.h"
#include "engine/relay/outage_wait.h"
#include "engine/relay/switch_watcher.h"
#include "internal/relaycrypto/chunks.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::relay {

namespace {

namespace rpc = plugin::rpc;

using SendResult = base::Result<peer::RelaySendOutcome>;

// What one phase leaves for the loop: an ending, or the state to go on with.
struct Step {
  std::optional<SendResult> end;
  static Step Continue() { return {}; }
  static Step End(SendResult r) { return Step{std::move(r)}; }
};

class ChunkedSend {
 public:
  explicit ChunkedSend(HandoffSession& hs)
      : hs_(hs),
        t_(hs.transfer()),
        ctx_(t_.ctx()),
        outage_(ctx_, [this] { return t_.expires_at_ms(); }) {}

  SendResult Run() {
    for (;;) {
      if (ctx_.Done()) {
        if (held_) held_->Close();
        if (peer::SupersededByExplicit(ctx_) && t_.AllCommitted()) return Stored();
        t_.Cleanup();
        return CtxFailure();
      }
      if (t_.Pending().empty() && !held_) return Stored();
      Step step = !held_ && !recovery_ && !retry_handoff_ ? RelayPhase() : HandoffPhase();
      if (step.end) return std::move(*step.end);
    }
  }

 private:
  SendResult Stored() {
    return Outcome("sent", "relay_stored", t_.hybrid() ? "hybrid" : "relay", t_.AllStored());
  }
  static SendResult Received() { return Outcome("sent", "remote_received", "hybrid"); }
  SendResult Discarded() {
    t_.DeleteAsSender();
    return Outcome("discarded", "remote_discarded", "hybrid");
  }
  SendResult CtxFailure() { return base::Err(CtxErr(ctx_.Err().error())); }
  SendResult CleanedUp(base::Error err) {
    t_.Cleanup();
    return base::Err(std::move(err));
  }
  bool SessionUsable() { return hs_.MayHandOff() && hs_.Ready(false); }

  // ---- relay phase ----

  Step RelayPhase() {
    std::vector<int64_t> pending = t_.Pending();
    const size_t pending_before = pending.size();
    auto [upload_ctx, cancel_upload] = base::WithCancel(ctx_);
    auto [watcher_ctx, cancel_watcher] = base::WithCancel(ctx_);
    t_.MarkRelayStart();
    const int64_t workers = std::min<int64_t>(kUploadWorkers, static_cast<int64_t>(pending.size()));
    PhaseOutcome outcome(cancel_upload);
    std::mutex fail_mu;
    std::optional<base::Error> failure;
    // Set by a failure the phase ends on: no worker starts another chunk, and the uploads still
    // moving go on to their end.
    std::atomic<bool> stop{false};
    std::atomic<size_t> next{0};
    // A session to turn to takes over from a failing relay; the counts it is judged by are the
    // loop's, read before the workers start.
    const bool may_hand_off = hs_.MayHandOff();
    auto worker = [&, uctx = upload_ctx] {
      std::vector<uint8_t> buffer;  // one chunk read from a staging file, reused
      for (;;) {
        if (stop.load() || uctx.Done()) return;
        const size_t at = next.fetch_add(1);
        if (at >= pending.size()) return;
        const int64_t index = pending[at];
        if (!t_.BeginUpload(index)) continue;
        base::Status st = UploadAlone(uctx, index, buffer, stop, may_hand_off);
        t_.EndUpload(index);
        if (!st) {
          if (outcome.decided() && !ctx_.Done()) return;  // the session took over
          {
            std::lock_guard lock(fail_mu);
            if (!failure) failure = st.error();
          }
          stop = true;
          return;
        }
        t_.Progress();
      }
    };
    {
      peer::TaskGroup tasks;
      peer::TaskGroup watcher;
      if (hs_.bridge() != nullptr && !hs_.watcher_started && hs_.MayHandOff()) {
        watcher.Go([&, uctx = upload_ctx, wctx = watcher_ctx] {
          RunSwitchWatcher(hs_, uctx, wctx, workers, outcome);
        });
      }
      for (int64_t i = 0; i < workers; ++i) tasks.Go(worker);
      tasks.Join();
      cancel_upload();
      bool failed = false;
      {
        std::lock_guard lock(fail_mu);
        failed = failure.has_value();
      }
      if (!failed) cancel_watcher();
      watcher.Join();
      cancel_watcher();
    }
    switch (outcome.result()) {
      case WatchResult::kQualified:
        held_ = outcome.TakeHandoff();
        return Step::Continue();
      case WatchResult::kDiscarded:
        return Step::End(Discarded());
      case WatchResult::kReceived:
        return Step::End(Received());
      case WatchResult::kNone:
        break;
    }
    if (!failure) return Step::Continue();
    if (!ctx_.Done() && SessionUsable()) {
      recovery_ = true;
      return Step::Continue();
    }
    // A relay that went away (restarted, briefly unreachable, too slow to answer) keeps what was
    // committed: the pending chunks go again once it is back, the wait growing only while nothing
    // is committed between two failures.
    if (t_.Pending().size() < pending_before) outage_.Reset();
    if (outage_.Wait(*failure)) return Step::Continue();
    return Step::End(CleanedUp(*failure));
  }

  // One chunk's upload, tried again by itself while the relay is unavailable or busy, with the
  // waits of outage_wait.h (never sooner than the relay's Retry-After, as for a chunk whose
  // earlier upload the relay still holds open) while the transfer lives. The other workers' uploads
  // go on meanwhile. Tried once only when the phase is ending (stop) or a live session can take
  // over from the relay.
  base::Status UploadAlone(const base::Context& uctx, int64_t index, std::vector<uint8_t>& buffer,
                           const std::atomic<bool>& stop, bool may_hand_off) {
    RelayOutageWait wait(uctx, [this] { return t_.expires_at_ms(); });
    for (;;) {
      base::Status st = t_.UploadChunk(uctx, index, buffer);
      if (st || stop.load() || uctx.Done()) return st;
      if (may_hand_off && hs_.Ready(false)) return st;
      if (!wait.Wait(st.error())) return st;
      t_.LogChunkRetry(uctx, index, st.error());
    }
  }

  // ---- handoff phase ----

  void LeaveHandoff() { recovery_ = retry_handoff_ = false; }

  Step HandoffPhase() {
    QualifiedHandoff h;
    if (held_) {
      h = std::move(*held_);
      held_.reset();
    } else {
      if (!SessionUsable()) {
        if (recovery_) {
          return Step::End(CleanedUp(Unavailable("relay failed and p2p recovery unavailable")));
        }
        LeaveHandoff();
        return Step::Continue();
      }
      if (std::optional<Step> refused = OfferOnce(h)) return std::move(*refused);
    }
    return HandOver(h);
  }

  static base::Error Unavailable(std::string_view message) {
    return NewErr(codes::kUnavailable, message);
  }

  // Sends an offer; a refusal or failure gives the loop's next step, acceptance fills h.
  std::optional<Step> OfferOnce(QualifiedHandoff& h) {
    h.clip = hs_.RegisterClip();
    auto ack = hs_.Offer(ctx_);
    if (!ack) {
      h.clip->Close();
      if (recovery_ && !ctx_.Done() && hs_.retries < kMaxHandoffRetries &&
          rpc::CodeOf(ack.error()) == rpc::kCodeUnavailable) {
        ++hs_.retries;
        if (hs_.WaitReady(ctx_, false)) return Step::Continue();
      }
      if (ctx_.Done()) {
        t_.Cleanup();
        return Step::End(CtxFailure());
      }
      if (!recovery_) {
        LeaveHandoff();
        return Step::Continue();
      }
      return Step::End(CleanedUp(ack.error()));
    }
    if (!ack->accept) {
      h.clip->Close();
      if (DiscardingReason(ack->reason)) return Step::End(Discarded());
      if (ack->reason == "resource_exhausted" && recovery_ && hs_.retries < kMaxHandoffRetries) {
        ++hs_.retries;
        if (!ctx_.SleepFor(hs_.retries * kRecoveryBackoffMs)) {
          t_.Cleanup();
          return Step::End(CtxFailure());
        }
        return Step::Continue();
      }
      if (recovery_) return Step::End(CleanedUp(Unavailable("peer rejected recovery handoff")));
      LeaveHandoff();
      return Step::Continue();
    }
    if (!h.clip->registered()) h.clip = hs_.RegisterClip();
    h.chunks = hs_.RegisterChunks();
    h.ack = std::move(*ack);
    return std::nullopt;
  }

  // The clip acknowledgement waiting now, as the send's ending.
  std::optional<SendResult> ClipEnding(QualifiedHandoff& h) {
    switch (HandoffSession::CheckClip(h.clip.get())) {
      case ClipVerdict::kNone:
        return std::nullopt;
      case ClipVerdict::kReceived:
        h.Close();
        return Received();
      case ClipVerdict::kDiscarded:
        h.Close();
        return Discarded();
      case ClipVerdict::kOther:
        break;
    }
    h.Close();
    return base::Err(Unavailable("peer failed to receive handoff transfer"));
  }

  Step HandOver(QualifiedHandoff& h) {
    ++hs_.accepted;
    t_.SetHybrid();
    t_.host().ReportRoute(t_.plan().key, "hybrid");
    t_.MergeHave(h.ack.have_bitmap);
    hs_.DrainChunkAcks(h.chunks.get());
    t_.ClearHanded();
    t_.Progress();

    auto want = relaycrypto::DecodeBitmap(h.ack.want_p2p_bitmap, t_.count());
    relaycrypto::Bitmap wanted = want ? *want : relaycrypto::NewBitmap(t_.count());
    for (int64_t i = 0; i < t_.count(); ++i) {
      if (!relaycrypto::HasBit(wanted, i) || t_.IsHeld(i) || t_.IsCommitted(i)) continue;
      hs_.DrainChunkAcks(h.chunks.get());
      if (t_.IsHeld(i)) continue;
      if (auto end = ClipEnding(h)) return Step::End(std::move(*end));
      if (auto st = t_.SendOverSession(ctx_, *hs_.bridge(), i); !st) {
        return SessionSendFailed(h, st.error());
      }
      t_.MarkHanded(i);
      t_.Progress();
    }

    // What the session was not asked for goes to the relay, one chunk after the other.
    std::vector<uint8_t> buffer;
    for (int64_t i = 0; i < t_.count(); ++i) {
      if (t_.IsCommitted(i) || t_.IsHeld(i) || t_.IsHanded(i)) continue;
      if (auto st = t_.UploadChunk(ctx_, i, buffer); !st) {
        h.Close();
        return Step::End(CleanedUp(st.error()));
      }
      t_.Progress();
    }
    if (!h.clip || !h.clip->registered()) {
      h.Close();
      return Step::End(Outcome("sent", "local_written", "hybrid"));
    }
    t_.ReportDone("local_written");
    return AwaitConfirmation(h);
  }

  Step SessionSendFailed(QualifiedHandoff& h, const base::Error& err) {
    hs_.DrainChunkAcks(h.chunks.get());
    if (auto end = ClipEnding(h)) return Step::End(std::move(*end));
    h.Close();
    if (ctx_.Done()) {
      t_.Cleanup();
      return Step::End(CtxFailure());
    }
    if (recovery_) return Step::End(CleanedUp(err));
    recovery_ = false;
    retry_handoff_ = hs_.accepted < kMaxAcceptedHandoffs && hs_.WaitReady(ctx_, false);
    return Step::Continue();
  }

  Step AwaitConfirmation(QualifiedHandoff& h) {
    const int64_t until = ctx_.clock().Now() + kConfirmationWaitMs;
    for (;;) {
      if (auto status = h.clip->TryTake()) {
        h.Close();
        switch (HandoffSession::VerdictOf(*status)) {
          case ClipVerdict::kReceived:
            return Step::End(Received());
          case ClipVerdict::kDiscarded:
            return Step::End(Discarded());
          default:
            return Step::End(base::Err(Unavailable("peer failed to commit handoff transfer")));
        }
      }
      if (h.clip->SessionDone()) {
        hs_.DrainChunkAcks(h.chunks.get());
        if (auto end = ClipEnding(h)) return Step::End(std::move(*end));
        h.Close();
        if (recovery_) {
          return Step::End(CleanedUp(Unavailable("peer disconnected during recovery handoff")));
        }
        retry_handoff_ = hs_.accepted < kMaxAcceptedHandoffs && hs_.WaitReady(ctx_, false);
        recovery_ = false;
        return Step::Continue();
      }
      const int64_t left = until - ctx_.clock().Now();
      if (left <= 0) {
        h.Close();
        return Step::End(
            base::Err(NewErr(codes::kTimeout, "timed out waiting for peer handoff confirmation")));
      }
      if (hs_.wake()->Wait(ctx_, left) == Woke::kDone) {
        h.Close();
        t_.Cleanup();
        return Step::End(CtxFailure());
      }
    }
  }

  HandoffSession& hs_;
  RelayTransfer& t_;
  const base::Context& ctx_;
  RelayOutageWait outage_;
  std::optional<QualifiedHandoff> held_;
  bool recovery_ = false;
  bool retry_handoff_ = false;
};

}  // namespace

base::Result<peer::RelaySendOutcome> RunChunkedSend(HandoffSession& hs) {
  return ChunkedSend(hs).Run();
}

}  // namespace zuvi::engine::relay
