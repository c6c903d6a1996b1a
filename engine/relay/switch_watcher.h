// The switch watcher of a multi-chunk relay send: during a relay phase it offers the transfer to
// the peer over its live session, hands one probe chunk over, times its round trip and decides
// with ShouldSwitchToP2P whether the session would finish the rest sooner than the relay. Its
// outcome ends the relay phase.
//
// Thread safety: the watcher runs on a thread of the relay phase beside the upload workers;
// PhaseOutcome may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "engine/relay/handoff_session.h"

namespace zuvi::engine::relay {

inline constexpr int64_t kSwitchMinBytes = int64_t{2} << 20;
inline constexpr int64_t kHandoffAttemptMs = 3'000;
inline constexpr int64_t kSwitchRecheckMs = 25;
inline constexpr int64_t kSwitchRecheckForMs = 3'000;

// Times in nanoseconds; now_ns is the moment of the evaluation.
struct SwitchInputs {
  int64_t probe_ns = 0;
  int64_t probe_bytes = 0;
  int64_t remaining = 0;
  int64_t remaining_bytes = 0;
  int64_t relay_start_ns = 0;
  int64_t delivered = 0;
  int64_t delivered_bytes = 0;
  int64_t last_completion_ns = 0;
  int64_t in_flight = 0;
  int64_t workers = 0;
  int64_t now_ns = 0;
};

// Whether the projected relay time of the remaining bytes exceeds the projected session time.
bool ShouldSwitchToP2P(const SwitchInputs& in);

enum class WatchResult { kNone, kQualified, kDiscarded, kReceived };

// The watcher's outcome of one relay phase. Deciding cancels the phase's uploads.
class PhaseOutcome {
 public:
  explicit PhaseOutcome(base::CancelFunc cancel_uploads) : cancel_uploads_(cancel_uploads) {}
  void Decide(WatchResult result, std::optional<QualifiedHandoff> handoff = std::nullopt);
  // Set together with the outcome: a worker failing after it was cancelled by a decision.
  bool decided() const { return decided_.load(std::memory_order_acquire); }
  WatchResult result();
  std::optional<QualifiedHandoff> TakeHandoff();

 private:
  base::CancelFunc cancel_uploads_;
  std::atomic<bool> decided_{false};
  std::mutex mu_;
  WatchResult result_ = WatchResult::kNone;  // guarded by mu_
  std::optional<QualifiedHandoff> handoff_;  // guarded by mu_
};

// Runs until it decides, gives up or upload_ctx ends (before its probe, watcher_ctx bounds its
// offer and probe, each attempt to 3 s).
void RunSwitchWatcher(HandoffSession& hs, const base::Context& upload_ctx,
                      const base::Context& watcher_ctx, int64_t workers, PhaseOutcome& outcome);

}  // namespace zuvi::engine::relay
