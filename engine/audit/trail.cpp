// Opening and closing the engine's audit trail, references and the records every hook writes.
#include "engine/audit/trail.h"

#include <utility>

#include "engine/audit/plugin_perf.h"
#include "internal/audit/vocab.h"

namespace zuvi::engine::audittrail {

base::Result<std::unique_ptr<Trail>> Trail::Open(const std::string& dir,
                                                 const AuditOptions& options,
                                                 std::function<void()> changed,
                                                 base::Clock& clock) {
  audit::Options o;
  o.MaxQueueLen = options.max_queue_len;
  o.MaxEventMetaBytes = options.max_event_meta_bytes;
  o.MaxStepsPerTrace = options.max_steps_per_trace;
  o.MaxDiskBytes = options.max_disk_bytes;
  o.RetentionMs = options.retention_ms;
  o.OnChange = std::move(changed);
  o.BeforeWrite = options.before_write;
  o.Clock = &clock;
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<audit::Recorder> rec, audit::Recorder::Open(dir, o));
  return std::unique_ptr<Trail>(new Trail(std::move(rec), clock));
}

Trail::Trail(std::unique_ptr<audit::Recorder> rec, base::Clock& clock)
    : rec_(std::move(rec)), clock_(clock) {}

Trail::~Trail() = default;

uint64_t Trail::Generation() const {
  const int64_t g = rec_->Generation();
  return g > 0 ? static_cast<uint64_t>(g) : 0;
}

base::Status Trail::Close() { return rec_->Close(); }

std::string Trail::TraceRef(uint64_t generation, std::string_view id,
                            std::string_view prefix) const {
  const auto g = static_cast<int64_t>(generation);
  if (prefix.starts_with(audit::kHistoryRefPrefix)) return rec_->HistoryRef(g, id);
  return rec_->TraceRef(g, id);
}

void Trail::SetParentTrace(std::string_view trace_id, std::string_view parent_trace_id) {
  if (trace_id.empty()) return;
  Update(trace_id, [&](audit::TraceUpdate& u) { u.ParentTraceID = std::string(parent_trace_id); });
}

void Trail::Step(std::string_view ref, audit::StepRecord s) {
  if (ref.empty()) return;
  if (s.AtMs == 0) s.AtMs = Now();
  rec_->AppendStep(ref, std::move(s));
}

void Trail::Update(std::string_view ref, const std::function<void(audit::TraceUpdate&)>& fill) {
  if (ref.empty()) return;
  const int64_t now = Now();
  rec_->UpdateTrace(ref, [&](audit::TraceUpdate& u) {
    fill(u);
    if (u.UpdatedMs == 0) u.UpdatedMs = now;
  });
}

Trail::NewRef Trail::NewTraceRef(int64_t g) const {
  NewRef r;
  r.trace_id = audit::NewID("trc_");
  r.ref = rec_->TraceRef(g, r.trace_id);
  return r;
}

std::string Trail::PeerTransportPath(std::string_view, std::string_view) const { return {}; }

std::function<base::Result<std::unique_ptr<AuditRecorder>>(const std::string& data_dir,
                                                           std::function<void()> changed)>
NewTrailOpener(AuditOptions options, base::Clock& clock, PluginPerfTracker* perf) {
  return [options = std::move(options), &clock, perf](
             const std::string& data_dir,
             std::function<void()> changed) -> base::Result<std::unique_ptr<AuditRecorder>> {
    if (options.disabled) return std::unique_ptr<AuditRecorder>();
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Trail> t,
                          Trail::Open(data_dir, options, std::move(changed), clock));
    if (perf) perf->AttachStore(&t->store());
    return std::unique_ptr<AuditRecorder>(std::move(t));
  };
}

}  // namespace zuvi::engine::audittrail
