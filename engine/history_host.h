// The engine's side of the history calls: the call gate over its lifecycle with the "history"
// change over its events (HistoryGate), and the plugin observers, the audit recorder and the
// enrichers as the history's neighbours (HistoryNeighbours); for the writing side the send
// operations (HistorySyncOperations), the audit recorder (HistoryAuditTrail) and the sweep
// timer's lifecycle, events and neighbours (HistorySweepHost), the restore's apply report,
// commit gate and send (HistoryRestoreHost), and the lifecycle and pipeline of enrichment on
// request (HistoryEnrichHost). Creation builds one of each.
//
// Thread safety: as engine/history/history_gate.h, history_write_gate.h, history_audit.h,
// history_cleanup_timer.h, history_restore.h and history_enrich.h state for the interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/history/history_audit.h"
#include "engine/history/history_cleanup_timer.h"
#include "engine/history/history_enrich.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_restore.h"
#include "engine/history/history_write_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EngineHistoryGate final : public HistoryGate {
 public:
  // core and life must outlive the gate's calls.
  EngineHistoryGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Result<CallGuard> Enter(const base::Context& ctx, HistoryAccess access) override;
  void Changed(std::span<const std::string> ids) override;
  void Damaged() override;
  void DiskFull() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineHistoryNeighbours final : public HistoryNeighbours {
 public:
  // core must outlive the neighbours' calls; its neighbours are set before the first one.
  explicit EngineHistoryNeighbours(Core& core) : core_(core) {}

  void NotifyObservers(std::string_view notice, const std::vector<std::string>& ids) override;
  uint64_t AuditGeneration() override;
  void AuditDeleted(uint64_t generation, std::string_view id) override;
  std::vector<std::string> EnricherIDs() override;

 private:
  Core& core_;
};

class EngineHistorySyncOperations final : public HistorySyncOperations {
 public:
  // core must outlive the calls.
  explicit EngineHistorySyncOperations(Core& core) : core_(core) {}

  std::vector<TargetStatus> LinkItem(std::string_view history_id, std::string_view operation_id,
                                     const std::vector<BackendSubmissionResult>& results) override;

 private:
  Core& core_;
};

class EngineHistorySweepHost final : public HistorySweepHost {
 public:
  // core and life must outlive the calls.
  EngineHistorySweepHost(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  bool BeginTick() override;
  void PublishSweep(std::span<const std::string> expired,
                    const std::function<void()>& rearm) override;
  void SweepLanResume() override;
  void RetryPairing() override;
  void EndTick() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineHistoryRestoreHost final : public HistoryRestoreHost {
 public:
  // core and life must outlive the calls.
  EngineHistoryRestoreHost(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  std::shared_lock<std::shared_mutex> ShareCommits() override;
  base::Result<RestoreToSend> TakeRestore(std::string_view apply_token) override;
  base::Result<RestoreSent> SendRestored(const base::Context& ctx, const RestoreToSend& restore,
                                         const std::shared_ptr<ContentObj>& c,
                                         std::string_view apply_token, bool sync_blocked) override;

 private:
  Core& core_;
  LifecycleController& life_;
};

// Reads the core's recorder at every call: creation replaces it once the audit store is open.
class EngineHistoryAuditTrail final : public HistoryAuditTrail {
 public:
  // core must outlive the calls.
  explicit EngineHistoryAuditTrail(Core& core) : core_(core) {}

  uint64_t Generation() override;
  std::string TraceRef(uint64_t generation, std::string_view id, std::string_view prefix) override;
  std::string HistoryTrace(uint64_t generation, std::string_view history_id) override;
  void HistoryRemoval(std::string_view trace_ref, std::string_view reason) override;
  void ExpiredHistory(uint64_t generation, const std::vector<std::string>& ids) override;
  void RecordRemovedCount(uint64_t generation, std::string_view kind, std::string_view reason,
                          int64_t removed) override;

 private:
  Core& core_;
};

class EngineHistoryEnrichHost final : public HistoryEnrichHost {
 public:
  // core must outlive the calls; its neighbours are set before the first one.
  explicit EngineHistoryEnrichHost(Core& core) : core_(core) {}

  HistoryRunState RunState() override;
  base::Status RequestEnrichment(uint64_t audit_generation, std::string_view history_id,
                                 std::string_view kind, const std::vector<std::string>& tags,
                                 std::string_view plugin_id, bool force) override;

 private:
  Core& core_;
};

}  // namespace zuvi::engine
