// The records the run of a submission exchanges with the content pipeline, sync dispatch and the
// audit trail: what processing decided and what each processor did, what an action produced, what
// the run hands to dispatch and what dispatch gives back, and the audit records of processing and
// of an action's run. The pipeline, dispatch and the audit recorder (engine/neighbours.h,
// engine/audit_neighbour.h) take and give them too.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/digest.h"
#include "engine/core/error.h"
#include "engine/core/sync_results.h"
#include "engine/submit/submission_types.h"

namespace zuvi::engine {

struct ContentObj;        // engine/content/content_store.h
struct ProcessedContent;  // engine/history/persist.h

// What one processor did to an item, as processing reports it.
struct ProcessorAudit {
  std::string plugin_id;
  std::string stage;  // the processor stage: "guard" or another stage name
  int64_t duration_ms = 0;
  bool failed = false;     // the processor returned an error
  bool timed_out = false;  // the processor ran out of time
  bool block_sync = false;  // its failure policy blocks syncing
  bool persist_after = true;
  bool sync_before = true;
  bool sync_after = true;
  int64_t expire_seconds = 0;
  std::string reason_code;  // the processor's own reason; may be empty

  // The processor kept the item out of the history or turned syncing off.
  bool Blocked() const { return !persist_after || (sync_before && !sync_after); }
};

// What processing decided, for the trace's processing stage.
struct ProcessingAudit {
  const std::vector<ProcessorAudit>* processors = nullptr;  // may be null: none ran
  bool persist = true;
  bool sync = true;
  const std::vector<std::string>* tags = nullptr;  // may be null
  int64_t expire_after_ms = 0;
};

// The outcome of an action run, for the action's trace.
struct ActionAuditFinish {
  uint64_t generation = 0;     // read when the submission was admitted
  int64_t admitted_ms = 0;     // the submission's start
  std::string trace_id;        // the action's own trace
  std::string attempt_id;      // the "use_" attempt of the invocation; empty when never invoked
  bool invoked = false;        // the plugin's action was called
  std::string plugin_id;
  std::string action_id;
  bool host_owned = false;     // the host, not a plugin, implements the action
  std::string source_history;  // the history item the action ran on
  std::string child_trace_id;  // the trace of the item the action's output became, or empty
  std::optional<Error> error;  // set when no history item came out
};

// The action's side of a run's audit trail: the submission fills in the generation and admission
// time, the action's producer the trace it records the action under and the invocation.
struct ActionAuditRecord {
  uint64_t generation = 0;
  int64_t admitted_ms = 0;
  std::string trace_id;    // set by ProduceAction; may stay empty
  std::string attempt_id;  // set at invocation
  bool invoked = false;
};

// What processing decided beyond the processed content itself.
struct PipelineVerdict {
  bool persist = true;                     // store the item in history
  bool blocked = false;                    // a processor blocked storing or syncing
  std::vector<ProcessorAudit> processors;  // one per processor that ran, in order
};

// What an action produced: content (holding one reference the caller now owns) or an effect.
struct ActionOutput {
  std::shared_ptr<ContentObj> content;
  std::optional<ActionEffect> effect;
};

// What the submission run hands to sync dispatch. The pointers live for the call.
struct DispatchInput {
  const ProcessedContent* pc = nullptr;
  const SubmitRequest* req = nullptr;
  Digest hash{};           // lets the send operation answer later replays
  std::string history_id;  // the stored or sent item, or empty
  bool persisted = false;
  bool policy_sync = true;
  std::string trace_id;
  std::string attempt_id;
  bool cross_network_file_blocked = false;  // barred from cross-network file sync
  // A directory preparation the run carried on past (the admitted reference went on instead).
  std::optional<Error> directory_preparation_err;
};

struct DispatchOutcome {
  std::string operation_id;  // empty when no send operation was started
  std::string disposition;
  std::vector<BackendSubmissionResult> results;
  std::optional<Error> sync_error;
  bool cross_network_file_blocked = false;  // dispatch barred the content itself
};

}  // namespace zuvi::engine
