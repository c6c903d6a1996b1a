#include "internal/observability/export_traces.h"

#include "base/random.h"
#include "internal/observability/batch_export.h"
#include "internal/observability/otlp/otlp.pb.h"

namespace zuvi::observability {

namespace {

constexpr int64_t kDefaultTraceIntervalMs = 5000;
constexpr size_t kSpanAttributeChars = 64;

std::string EncodeSpans(const std::vector<FinishedSpan>& batch) {
  otlp::ExportTraceServiceRequest req;
  otlp::ScopeSpans* scope = req.add_resource_spans()->add_scope_spans();
  scope->mutable_scope()->set_name("zuvi.observability");
  scope->mutable_scope()->set_version("1");
  for (const FinishedSpan& s : batch) {
    otlp::Span* out = scope->add_spans();
    out->set_trace_id(s.sc.trace_id.data(), s.sc.trace_id.size());
    out->set_span_id(s.sc.span_id.data(), s.sc.span_id.size());
    bool root = std::all_of(s.parent_span_id.begin(), s.parent_span_id.end(),
                            [](uint8_t b) { return b == 0; });
    if (!root) out->set_parent_span_id(s.parent_span_id.data(), s.parent_span_id.size());
    out->set_flags(s.sc.flags);
    out->set_name(s.name);
    out->set_kind(static_cast<otlp::Span::SpanKind>(s.kind));
    out->set_start_time_unix_nano(static_cast<uint64_t>(s.start_nanos));
    out->set_end_time_unix_nano(static_cast<uint64_t>(s.end_nanos));
    for (const auto& [k, v] : s.attrs) {
      otlp::KeyValue* kv = out->add_attributes();
      kv->set_key(k);
      kv->mutable_value()->set_string_value(v.substr(0, kSpanAttributeChars));
    }
    if (s.error) out->mutable_status()->set_code(otlp::Status::STATUS_CODE_ERROR);
  }
  std::string bytes;
  req.SerializeToString(&bytes);
  return bytes;
}

class Traces final : public TraceGeneration {
 public:
  Traces(Controller& c, GenerationSetup setup, double ratio)
      : ratio_(ratio),
        setup_(std::move(setup)),
        task_(c, setup_,
              {Signal::kTraces, "/v1/traces", kSpanQueue, 128,
               c.options().trace_interval_ms > 0 ? c.options().trace_interval_ms
                                                 : kDefaultTraceIntervalMs,
               EncodeSpans}) {}

  bool credential() const override { return setup_.credential; }
  void Stop(bool flush, const base::Context& ctx) override { task_.Stop(flush, ctx); }
  TraceGeneration* traces() override { return this; }
  bool active() override { return task_.active(); }

  std::optional<SpanContext> Start(const std::optional<SpanContext>& parent) override {
    std::optional<SpanContext> out;
    task_.WhileActive([&] {
      SpanContext sc;
      if (parent && parent->Valid()) {
        sc.trace_id = parent->trace_id;
        sc.flags = parent->flags & 1;
      } else {
        do {
          base::RandomBytes(sc.trace_id);
        } while (!std::any_of(sc.trace_id.begin(), sc.trace_id.end(), [](uint8_t b) { return b; }));
        sc.flags = SampleRoot(sc.trace_id, ratio_) ? 1 : 0;
      }
      do {
        base::RandomBytes(sc.span_id);
      } while (!std::any_of(sc.span_id.begin(), sc.span_id.end(), [](uint8_t b) { return b; }));
      out = sc;
    });
    return out;
  }

  void End(FinishedSpan span) override {
    if (!span.sc.sampled()) return;
    task_.Offer(std::move(span));
  }

 private:
  double ratio_;
  GenerationSetup setup_;
  BatchExport<FinishedSpan> task_;
};

}  // namespace

base::Result<std::unique_ptr<Generation>> NewTraceGeneration(Controller& c, GenerationSetup setup,
                                                             std::string_view ratio) {
  std::optional<double> r = ParseSamplingRatio(ratio);
  if (!r) {
    setup.cancel();
    return base::Err("initialization_failed");
  }
  return std::unique_ptr<Generation>(new Traces(c, std::move(setup), *r));
}

}  // namespace zuvi::observability
