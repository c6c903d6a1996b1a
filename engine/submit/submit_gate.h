// What the submission and operation calls ask of the engine around them: the call gate, the
// lifecycle state admission reads and the "operations" change (SubmitGate), and the parts of the
// engine not in this folder that they use: the audit recorder, the devices, the history's sync
// state and the run of an admitted submission (SubmitNeighbours). The engine implements both in
// engine/submit_host.h.
//
// Thread safety: every method may be called from any thread. Methods ending in Locked REQUIRE the
// engine lock `mu` held and must not take it; the others are called without it, except where a
// method says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/core/call_guard.h"
#include "engine/core/sync_results.h"
#include "engine/submit/submission_types.h"

namespace zuvi::engine {

struct ContentObj;
struct SubmissionEntry;

// What admission reads of the lifecycle under the engine lock.
struct SubmitRunState {
  bool running = false;                  // the lifecycle is "running"
  bool suspended = false;                // the host suspended networking
  std::optional<base::Context> run_ctx;  // the running engine's context; nullopt when not running
};

class SubmitGate {
 public:
  virtual ~SubmitGate() = default;
  // The engine's entry guard; keep it until the call returns.
  virtual base::Result<CallGuard> Enter(const base::Context& ctx) = 0;
  // True once Close began.
  virtual bool Closing() = 0;
  // The lifecycle as admission sees it. REQUIRES: mu held.
  virtual SubmitRunState RunStateLocked() = 0;
  // Counts one more operation in flight (a teardown waits for them), and ends one.
  virtual void AddOperation() = 0;
  virtual void OperationDone() = 0;
  // Publishes one "operations" change naming the operation. REQUIRES: mu held.
  virtual void OperationChangedLocked(std::string_view operation_id) = 0;
};

class SubmitNeighbours {
 public:
  virtual ~SubmitNeighbours() = default;
  // The audit recorder's generation now; admission stamps each submission with it.
  virtual uint64_t AuditGeneration() = 0;
  // Hands a completed send operation to the audit trail.
  virtual void AuditOpFinished(std::string_view trace_id, std::string_view attempt_id,
                               const Operation& op) = 0;
  // Records an item's final per-target sync state. Call with no engine lock held.
  virtual void RecordSync(std::string_view history_id,
                          const std::vector<BackendSubmissionResult>& results,
                          const std::vector<TargetStatus>& targets) = 0;
  // Whether a target state is final ("sent", "discarded", "failed", "superseded", "interrupted").
  virtual bool TargetFinished(std::string_view state) = 0;
  // The trust word of a known device, or nullopt for an unknown one (or one that cannot be read).
  // Called under mu.
  virtual std::optional<std::string> DeviceTrust(std::string_view device_id) = 0;
  // Starts the run of an admitted submission on a task of its own (submission_run.h). The caller
  // counted it in the operations in flight; content carries the reference admission took (nullptr
  // for a history send or an action). Called under mu.
  virtual void StartRun(base::Context ctx, std::shared_ptr<SubmissionEntry> entry,
                        std::shared_ptr<ContentObj> content, SubmitRequest req) = 0;
};

}  // namespace zuvi::engine
