// The records every audit hook starts from: a step, the step that ends a stopped trace, a new
// trace, and the content summary both carry.
#include <utility>

#include "engine/audit/trail.h"

namespace zuvi::engine::audittrail {

audit::StepRecord NewStep(std::string_view stage, std::string_view type, std::string_view status,
                          int64_t at_ms, std::string_view reason) {
  audit::StepRecord s;
  s.Stage = std::string(stage);
  s.Type = std::string(type);
  s.Status = std::string(status);
  s.AtMs = at_ms;
  s.ReasonCode = std::string(reason);
  return s;
}

audit::StepRecord TerminatedStep(std::string_view reason, int64_t at_ms) {
  return NewStep("end", "end.terminated", "blocked", at_ms, reason);
}

audit::TraceSummary NewTrace(int64_t generation, std::string trace_id, std::string_view origin,
                             std::string_view entry_type, int64_t at_ms) {
  audit::TraceSummary t;
  t.Generation = generation;
  t.TraceID = std::move(trace_id);
  t.Kind = "copy";
  t.Origin = std::string(origin);
  t.EntryType = std::string(entry_type);
  t.CreatedMs = at_ms;
  t.UpdatedMs = at_ms;
  return t;
}

void SetContent(audit::TraceSummary& t, const ContentSummary& s) {
  t.ContentType = s.type;
  t.SizeBytes = s.size;
  t.ItemCount = s.count;
}

void SetContent(audit::StepMeta& m, const ContentSummary& s) {
  m.ContentType = s.type;
  m.SizeBytes = s.size;
  m.ItemCount = s.count;
}

}  // namespace zuvi::engine::audittrail
