// The clipboard component: observation of the host's clipboard states (observation.h), the apply
// tickets a host writes the clipboard under (apply.h) and the host's capabilities (capabilities.h).
// It owns the observation lock, the observation state, the live ticket, the last finished apply
// and the capture finishing tasks; the host capabilities and the automatic-apply sequences are
// its own small objects (HostCapabilityState, AutoAppliedSeqs), which the held received items
// read too. It reaches the rest of the engine only through ObserveGate and ObserveNeighbours
// (observe_gate.h).
//
// Thread safety: the public calls may be called from any thread. ObserveClipboard, the apply
// begins and ReportApplyResult take the observation lock, then the engine lock `mu`; the
// observation lock is "observation" (rank 20 in engine/core/lock_order.h), taken after the call
// gate and before the sync-state, history and engine locks. The observation state, the ticket and
// the last apply are guarded by the engine lock (admission and reports also hold the observation
// lock); methods ending in Locked REQUIRE the engine lock held. Hooks, the audit recorder and trace
// spans are called with no engine lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/hooks.h"
#include "engine/core/lock_order.h"
#include "engine/observe/apply.h"
#include "engine/observe/capabilities.h"
#include "engine/observe/observation.h"
#include "engine/observe/observe_gate.h"

namespace zuvi::engine {

class ContentStore;

class Clipboard {
 public:
  // Every reference must outlive the component; engine_mu is the engine lock `mu`.
  Clipboard(base::Clock& clock, const Hooks& hooks, ContentStore& content,
            base::RankedMutex& engine_mu, std::string instance_id, HostCapabilityState& host,
            AutoAppliedSeqs& auto_applied, ObserveGate& gate, ObserveNeighbours& nb);
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // ---- the public calls (the Engine forwards here; observation.h, apply.h, capabilities.h) ----
  // Admits one observation and, for a capture, waits for it (a folder capture answers "preparing"
  // at once). The capture holds its own reference on the content, so the host may release its
  // lease once the call returned. Errors: the entry guard's; invalid_argument "invalid
  // observation", "only the first observation of an epoch is a baseline", "a new epoch starts
  // with a baseline at sequence 1"; conflict "that sequence number was used for another
  // observation", "stale sequence number", "that apply token is not current", "that copy is
  // already being observed under another policy"; invalid_state "the engine is not running";
  // suspended; lease and submission errors; the context's end while waiting (the capture goes
  // on); the capture's own failure.
  base::Result<ObservationResult> ObserveClipboard(const base::Context& ctx,
                                                   const Observation& obs);
  // A ticket for a held received item. Errors: the entry guard's; invalid_state "the engine is
  // not running"; suspended "the host suspended networking"; unavailable (retryable) /
  // permission_denied / unsupported by the host's apply ability; sync_disabled "sync is paused";
  // in_use "another application is under way"; conflict "the clipboard changed since the last
  // observation"; not_found "no such received content (it may have expired)"; conflict "a newer
  // send from this device takes precedence" (automatic applies); unsupported "nothing in this
  // content can be applied here". A refused begin leaves no ticket and no lease.
  base::Result<ApplyTicket> BeginApply(const base::Context& ctx, const ApplyRequest& req);
  // A ticket for a stored history item. Errors: the entry guard's; invalid_argument "HistoryID
  // is required"; the history content and item errors; invalid_state "the engine is not
  // running"; suspended "the host suspended the engine"; unavailable (retryable) /
  // permission_denied / unsupported by the host's apply ability; in_use "another application is
  // under way"; conflict "the clipboard changed since the last observation"; unsupported
  // "nothing in this content can be applied here". A refused begin leaves no ticket and no lease.
  base::Result<ApplyTicket> BeginApplyHistory(const base::Context& ctx,
                                              const ApplyHistoryRequest& req);
  // Finishes the ticket named by the report. A repeat of the report that finished it succeeds
  // without effect. Errors: invalid_argument "unknown outcome" / "invalid apply result"; conflict
  // "that apply token is not current"; lease errors of the baseline lease (the ticket stays);
  // conflict "the clipboard changed while the content was being applied" (the ticket is finished
  // as failed).
  base::Status ReportApplyResult(const base::Context& ctx, const ApplyResult& r);
  // The capabilities as of now. Errors: the entry guard's.
  base::Result<Capabilities> GetCapabilities(const base::Context& ctx);
  // Replaces the host capabilities whole; an apply ability other than "available" ends the live
  // apply ticket. Publishes "capabilities" even when nothing changed. Errors: the entry guard's;
  // NormalizeHost's.
  base::Status UpdateHostCapabilities(const base::Context& ctx, const HostCapabilities& host);

  // ---- for the engine ----
  // The capabilities as of now. REQUIRES: engine lock held.
  Capabilities CapsLocked();
  // The ticket as the snapshot shows it. REQUIRES: engine lock held.
  std::optional<ActiveApply> ActiveApplyLocked() const;
  // Ends the live ticket early when there is one that is not dead yet; it stays in place until
  // the host reports on its token. The caller reports the cancelled apply on its way out
  // (EmitCancelledApply). REQUIRES: engine lock held.
  void KillTicketLocked();
  // The same for a ticket of a held received item only (a history apply goes on).
  // REQUIRES: engine lock held.
  void KillReceivedTicketLocked();
  // Gives the cancelled diagnostic and the audit end of a dead ticket once (no-op otherwise).
  // Call with no lock held.
  void EmitCancelledApply(const base::Context& ctx);
  // Back to the initial observation state (entering "suspended"): the host starts a new epoch.
  // REQUIRES: engine lock held.
  void ResetObservationLocked() { obs_.Reset(); }
  // The last finished apply, which a restore's send uses up. REQUIRES: engine lock held.
  ApplyDone& LastApplyLocked() { return last_apply_; }
  // The observation lock, for the lock-order tests.
  base::RankedMutex& observation_mutex() { return obs_mu_; }

 private:
  struct Looked;
  struct Made;
  struct Emissions;

  // Observation (observation.cpp).
  base::Result<ObservationResult> Observe(const base::Context& ctx, const Observation& o);
  base::Result<std::shared_ptr<ObsRecord>> CheckLocked(const Observation& o, const Digest& digest);
  base::Result<std::shared_ptr<ObsRecord>> AdmitLocked(const base::Context& ctx,
                                                       const Observation& o, const Looked& looked);
  base::Result<std::shared_ptr<ObsRecord>> StartCaptureLocked(const base::Context& ctx,
                                                              const ContentObj& content,
                                                              std::shared_ptr<ObsRecord> rec,
                                                              const Observation& o);
  void FinishObservation(const std::string& epoch, const std::shared_ptr<ObsRecord>& rec,
                         const std::shared_ptr<Capture>& capture);
  void TakeAsBaselineLocked(const Observation& o, std::string key, std::shared_ptr<ObsRecord> rec);
  void MarkTicketDirtyLocked();

  // Apply begins (apply_begin.cpp).
  base::Status CheckCanApplyLocked(const ObserveEngineState& state, std::string_view suspended);
  base::Status CheckFreeLocked(std::string_view epoch, uint64_t sequence);
  std::shared_ptr<LiveTicket> NewTicketLocked(const std::shared_ptr<ContentObj>& c, Made& made);
  base::Status BeginReceived(const ApplyRequest& req, Made& made);
  base::Status BeginHistory(const base::Context& ctx, const ApplyHistoryRequest& req, Made& made);
  ApplyTicket Launch(Made& made, const base::Context& span_parent);

  // Reports (apply.cpp).
  base::Status Report(const base::Context& ctx, const ApplyResult& r, Emissions* out);
  Emissions FinishTicketLocked(std::string_view outcome, std::string_view report_code,
                               const ApplyResult& r, const Digest& digest);
  void ReleaseHeldLocked(LiveTicket& t, std::string_view apply_state);

  base::Clock& clock_;
  const Hooks& hooks_;
  ContentStore& content_;
  base::RankedMutex& mu_;  // the engine lock
  const std::string instance_id_;
  HostCapabilityState& host_;
  AutoAppliedSeqs& auto_applied_;
  ObserveGate& gate_;
  ObserveNeighbours& nb_;

  // Serialises observations with apply begins and reports.
  base::RankedMutex obs_mu_{lock_rank::kObservation, "observation"};
  ObservationState obs_;                // guarded by mu_
  std::shared_ptr<LiveTicket> ticket_;  // guarded by mu_; null without an apply under way
  ApplyDone last_apply_;                // guarded by mu_

  // Kept last, so that it is destroyed first: joins the capture finishing tasks while everything
  // they touch still exists.
  ObservationTasks tasks_;
};

}  // namespace zuvi::engine
