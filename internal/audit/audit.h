// The audit trail store: the asynchronous Recorder of per-clip audit traces (traces, steps,
// attempts, targets, gap windows) and of performance samples and sessions, written by one writer
// task into a catalog database and daily segment files under a disk cap, with retention, clearing
// and restart recovery.
//
//   audit::Options options;
//   options.OnChange = notify;  // told after trace writes, clears and retention changes
//   ZUVI_ASSIGN_OR_RETURN(auto rec, audit::Recorder::Open(data_dir, options));
//   const int64_t gen = rec->Generation();
//   audit::TraceSummary trace;
//   trace.Generation = gen;
//   trace.TraceID = audit::NewID("trc_");
//   rec->UpsertTrace(trace);
//   rec->AppendStep(rec->TraceRef(gen, trace.TraceID), step);
//
// Thread safety: every method may be called from any thread at the same time. Write operations
// never block and never fail (a loss is counted and reported by Availability); Flush, the queries
// and the management calls (Clear, SetRetention, PruneNow) block. OnChange and BeforeWrite run on
// the writer task. The engine holds no recorder in migration mode: callers test the pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/audit/errors.h"
#include "internal/audit/records.h"
#include "internal/audit/vocab.h"

namespace zuvi::audit {

// A value of 0 or less takes the default.
struct Options {
  int64_t MaxQueueLen = 0;        // 1024 operations
  int64_t MaxEventMetaBytes = 0;  // 2048 bytes of encoded step metadata
  int64_t MaxStepsPerTrace = 0;   // 128
  int64_t MaxDiskBytes = 0;       // 512 MiB for all audit files together
  int64_t RetentionMs = 0;        // 30 days, used when the catalog stores none
  // Told after writes that change trace data, after a clear and after a retention change.
  std::function<void()> OnChange;
  // Run before each batch write (with a context cancelled when the recorder stops) and before a
  // clear (with the caller's context); its error fails that batch or clear.
  std::function<base::Status(const base::Context&)> BeforeWrite;
  // Wall clock and timers; the real clock when null. Must outlive the recorder.
  base::Clock* Clock = nullptr;
};

class SegmentedStore;
struct WriteOp;

class Recorder {
 public:
  // Opens (or creates) the audit files in dir and starts the writer task.
  static base::Result<std::unique_ptr<Recorder>> Open(const std::string& dir, Options options);
  // Close(), then waits for the writer task to end.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Stops the writer task (which writes what is queued), waits for it up to 3 s, then closes the
  // audit files and returns their close result. The files stay owned by the recorder until it is
  // destroyed, so a writer task still busy after the grace period only meets closed files.
  base::Status Close();
  // Returns once every operation queued before the call was written or accounted as lost.
  base::Status Flush(const base::Context& ctx);

  int64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  // "@trace:<gen>:<id>" / "@history:<gen>:<id>" for the current generation, else empty.
  std::string TraceRef(int64_t generation, std::string_view trace_id) const;
  std::string HistoryRef(int64_t generation, std::string_view history_id) const;
  // Queues a trace for the history item that is written only if the item has none yet; returns
  // the item's "@history:" reference (empty when the generation is stale).
  std::string ResolveHistory(int64_t generation, TraceSummary summary);

  void UpsertTrace(TraceSummary summary);
  void UpdateTrace(std::string_view ref, const std::function<void(TraceUpdate&)>& fill);
  void AppendStep(std::string_view ref, StepRecord step);
  void UpsertAttempt(std::string_view ref, AttemptRecord attempt);
  void UpsertTarget(std::string_view ref, std::string_view attempt_id, TargetRecord target);

  // The trace ID of the history item's first trace, and whether one was found.
  std::pair<std::string, bool> FindTraceByHistoryID(const base::Context& ctx,
                                                    std::string_view history_id);
  audit::Availability Availability(const base::Context& ctx);
  // The page and the health report; on a store error an empty page together with the error.
  std::pair<ListResult, base::Status> ListTraces(const base::Context& ctx, const ListQuery& q);
  // nullopt when not found (an empty ID is never found).
  base::Result<std::optional<TraceDetail>> GetTrace(const base::Context& ctx,
                                                    std::string_view trace_id);
  // Prunes on the writer task; returns the number of records removed.
  base::Result<int64_t> PruneNow(int64_t now_ms);
  // Clears the trail under a new generation; returns the receipt trace.
  base::Result<TraceDetail> Clear(const base::Context& ctx);
  // days must be 7, 30 or 90.
  base::Status SetRetention(const base::Context& ctx, int64_t days);
  // At most 8 trace details of generation and the next cursor (empty at the end).
  base::Result<std::pair<std::vector<TraceDetail>, std::string>> ExportBatch(
      const base::Context& ctx, int64_t generation, const ListQuery& q);

  // Performance samples and sessions; the writers return whether the record was queued.
  bool RecordPerfSample(PerfSample sample);
  bool RecordPerfSession(PerfSession session);
  // With background_only, only the samples taken without the window inside a background session.
  base::Result<std::pair<std::vector<PerfSample>, std::string>> QueryPerfSamples(
      const base::Context& ctx, int64_t since_ms, int64_t until_ms, std::string_view cursor,
      int64_t limit, bool background_only = false);
  base::Result<std::optional<PerfSample>> QueryPerfSampleBefore(const base::Context& ctx,
                                                                int64_t before_ms);
  base::Result<std::optional<PerfSample>> QueryPerfRunSampleBeforeElapsed(const base::Context& ctx,
                                                                          std::string_view run_id,
                                                                          int64_t elapsed_ns,
                                                                          bool boot_clock);
  base::Result<std::vector<PerfSession>> QueryPerfSessions(const base::Context& ctx,
                                                           int64_t since_ms, int64_t until_ms,
                                                           int64_t limit);

  // Implementation details of the writer task (recorder.cpp).
  struct Shared;
  struct Mgmt;

 private:
  Recorder(std::unique_ptr<SegmentedStore> store, const Options& options, int64_t generation,
           int64_t retention_ms);

  bool Enqueue(WriteOp op);
  void RecordOverflow(int64_t now, const WriteOp& op);
  void RecordWriteFailure(std::span<const WriteOp> ops, int64_t now, const base::Error& err);
  // REQUIRES: state_mu_ held.
  void RecordDroppedLocked(std::span<const WriteOp> ops, int64_t now, std::string_view reason);
  std::vector<WriteOp> DrainRecoveryOps(int64_t now);
  void RestoreRecoveryOps(std::span<const WriteOp> ops);
  void RejectPerfMetadata();
  int64_t QueueDepth() const;
  void Run();
  void WriteBatch(std::vector<WriteOp>& batch);
  void Prune(int64_t now);
  base::Status Manage(const base::Context& ctx, const std::function<base::Status()>& fn);
  void QueueUpsertTrace(bool ensure_history, TraceSummary summary);
  std::string MakeRef(int64_t generation, std::string_view id, std::string_view prefix) const;
  int64_t Now() const { return clock_.Now(); }

  std::unique_ptr<SegmentedStore> st_;
  std::shared_ptr<Shared> shared_;  // queue, management hand-over and signals
  const int64_t queue_cap_;
  const int64_t max_disk_;
  base::Clock& clock_;
  std::function<void()> on_change_;
  std::function<base::Status(const base::Context&)> before_write_;
  std::atomic<int64_t> generation_;
  std::atomic<bool> closed_{false};
  std::once_flag stop_once_;

  mutable std::mutex state_mu_;
  int64_t retention_ms_;                  // GUARDED_BY(state_mu_) for writes
  bool degraded_ = false;                 // GUARDED_BY(state_mu_)
  std::string last_error_reason_;         // GUARDED_BY(state_mu_)
  int64_t dropped_total_ = 0;             // GUARDED_BY(state_mu_)
  std::optional<GapWindow> pending_gap_;  // GUARDED_BY(state_mu_)
  std::vector<std::pair<std::string, std::string>> pending_incomplete_;  // GUARDED_BY(state_mu_)
  int64_t writes_since_prune_ = 0;                                       // GUARDED_BY(state_mu_)

  std::thread writer_;
};

}  // namespace zuvi::audit
