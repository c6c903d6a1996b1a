// Per-target delivery reports of send operations: how a backend's reports change a target (state,
// receipt stage, route, progress, error), how the operation's phase and outcome follow, how
// transport failures become engine errors, and the dispatch host that creates the operation on
// the first registration and carries it until the dispatch is finished.
//
// Thread safety: every function takes the engine lock itself unless it ends in Locked; content
// release and the operation's end (OpFinished) run after the lock is released. A terminal target
// state is final: later receipts and progress for that target are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/core.h"
#include "engine/sync/backend.h"

namespace zuvi::engine::sync {

// Operations publish progress events at most this often, except on a receipt-stage change.
inline constexpr int64_t kProgressEventIntervalMs = 200;

// What a failed send's error depends on besides its cause.
struct SendConditions {
  bool sync_enabled = true;  // the settings' sync switch now
  bool suspended = false;    // the host suspended networking
};

// The engine error a failed or discarded target records for cause (null: no cause).
Error SendFailure(const base::Error* cause, const SendConditions& now);
// The same over the engine's settings and runtime state. REQUIRES: core.mu() held.
Error SendFailureLocked(const Core& core, const base::Error* cause);

// A new state (and, when not empty, receipt stage) for the last target of the operation matching
// key. Unknown operations and targets, and targets already terminal, are ignored.
void ReportTargetReceipt(Core& core, std::string_view op_id, std::string_view state,
                         std::string_view receipt_stage, const base::Error* cause,
                         const TargetKey& key);
// The transport route of the first matching target; an unchanged or empty route changes nothing.
void ReportTargetRoute(Core& core, std::string_view op_id, std::string_view route,
                       const TargetKey& key);
// Forward-only progress of the last matching target; invalid numbers are ignored.
void ReportTargetProgress(Core& core, std::string_view op_id, std::string_view receipt_stage,
                          int64_t bytes_sent, int64_t total_bytes, int64_t part_index,
                          int64_t part_count, const TargetKey& key);
// Fails every target of backend that is not terminal yet with err, in every send operation (the
// backend went away and will report no more). Completed operations end as usual.
void FailPendingTargets(Core& core, std::string_view backend, const Error& err);

// The host of one dispatch. Reports before the first registration do nothing. The first
// registration starts the send's attempt in the audit trail, and every target reaching a final
// state is recorded there (both with no engine lock held).
class DispatchHost final : public BackendHost {
 public:
  struct Request {
    std::string request_id;
    std::string history_id;
    Digest hash{};
    bool manual = false;  // explicit, no action, not restored
    std::string trace_id;
    std::string attempt_id;
    SubmitRequest submit;  // what the audit trail reads the send's trigger from
  };
  // c is the content the operation holds once created: the host owns one reference on it (taken
  // by the caller), passed to the operation or dropped by Finish.
  DispatchHost(Core& core, Request req, std::shared_ptr<ContentObj> c);
  ~DispatchHost() override;

  base::Status Register(const std::vector<TargetKey>& targets) override;
  void Report(const TargetKey& key, std::string_view state, const base::Error* cause) override;
  void ReportReceipt(const TargetKey& key, std::string_view state, std::string_view receipt_stage,
                     const base::Error* cause) override;
  void ReportProgress(const TargetKey& key, std::string_view receipt_stage, int64_t bytes_sent,
                      int64_t total_bytes, int64_t part_index, int64_t part_count) override;
  void ReportRoute(const TargetKey& key, std::string_view route) override;

  // Called once after every backend was called: the operation stops being open and is refreshed
  // (and ends when every target is terminal). Without an operation of its own the host drops its
  // content reference.
  void Finish();
  // The operation's ID, or empty before the first registration.
  std::string OperationID();

 private:
  std::string OpIDLocked() const;
  // The operation this host reports into: empty before the first registration and for an adopted
  // operation.
  std::string ReportingID();
  // REQUIRES: mu held. Sets started to the operation's ID when this call created it.
  base::Status RegisterLocked(const std::vector<TargetKey>& targets, std::string& started);

  Core& core_;
  const Request req_;
  std::shared_ptr<ContentObj> c_;  // guarded by mu; the host's reference until handed over
  std::shared_ptr<OpEntry> op_;    // guarded by mu
  // Guarded by mu. The operation is an identical earlier request's: it answers for this dispatch
  // but is not this host's to change (no targets added, no reports, not closed by Finish).
  bool adopted_ = false;
  bool finished_ = false;  // guarded by mu
};

}  // namespace zuvi::engine::sync
