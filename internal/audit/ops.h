// The write operation: the record in which every audit write travels from the recorder through
// the routing to the applier.
//
// Thread safety: a plain value; a queued operation owns everything it refers to and is touched by
// one thread at a time (the caller until it is queued, then the writer task).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/sync.h"
#include "internal/audit/records.h"

namespace zuvi::audit {

enum class OpKind : uint8_t {
  kUpsertTrace = 1,
  kUpdateTrace = 2,
  kAppendStep = 3,
  kUpsertAttempt = 4,
  kUpsertTarget = 5,
  kMarkIncomplete = 6,
  kGap = 7,
  kFlush = 8,
  kPerfSample = 9,
  kPerfSession = 10,
};

struct TraceUpdateInput {
  std::string TraceID;
  TraceUpdate Update;
};

struct StepInput {
  std::string TraceID;
  StepRecord Step;
};

struct AttemptInput {
  std::string TraceID;
  AttemptRecord Attempt;
};

struct TargetInput {
  std::string AttemptID;
  std::string TraceID;
  TargetRecord Target;
};

struct PerfSampleWrite {
  PerfSample Sample;  // without its entries
  std::string EntriesJSON;
};

struct WriteOp {
  OpKind kind = OpKind::kFlush;
  int64_t generation = 0;
  bool ensureHistory = false;
  TraceSummary trace;
  TraceUpdateInput traceUpdate;
  StepInput step;
  AttemptInput attempt;
  TargetInput target;
  std::string traceID;
  std::string reason;
  int64_t atMs = 0;
  GapWindow gap;
  PerfSampleWrite perfSample;
  PerfSession perfSession;
  std::shared_ptr<base::Event> flushDone;

  // The trace the operation concerns (a plain ID or a reference), empty for the other kinds.
  const std::string& AssociatedTraceID() const;
};

}  // namespace zuvi::audit
