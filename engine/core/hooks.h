// The host's optional observability hooks: span tracing, structured logging, product events and
// pipeline diagnostics. The engine only calls them; a hook that throws never disturbs the engine:
// its exception is caught here and replaced by the neutral result.
//
// Thread safety: Hooks is immutable after construction and may be used from many threads at once;
// the host's implementations must accept concurrent calls and must not call back into the engine.
// Call no hook with an engine lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/json.h"
#include "base/log.h"

namespace zuvi::engine {

struct TraceSpanSpec {
  std::string name;
  std::string kind;           // "" internal, "client", "server"
  std::string remote_parent;  // a trace-parent value from another device, or empty
  std::string backend;        // diagnostic backend label
  std::string content_kind;   // diagnostic content kind
};

struct TraceSpanFinish {
  std::string result;  // a diagnostic result word
  std::string code;    // the failure's engine code, or empty
  std::string backend;
  std::string content_kind;
  std::string action_category;
};

using TraceEnd = std::function<void(const TraceSpanFinish&)>;

struct SpanStart {
  std::optional<base::Context> ctx;  // nullopt keeps the caller's context
  TraceEnd end;                      // empty means nothing to end
};

// Distributed tracing, supplied by the host.
class Tracer {
 public:
  virtual ~Tracer() = default;
  // The target context carrying the trace of source (nullopt: keep target).
  virtual std::optional<base::Context> InheritTrace(const base::Context& target,
                                                    const base::Context& source) = 0;
  virtual SpanStart StartSpan(const base::Context& ctx, const TraceSpanSpec& spec) = 0;
  // The trace-parent header value of the span in ctx.
  virtual std::string TraceParent(const base::Context& ctx) = 0;
};

struct ProductEvent {
  std::string name;
  std::string product;
  std::string result;
  std::string code;
  std::string content_kind;
  std::string action_category;
  std::string source_kind;
};

// One pipeline stage's outcome.
struct DiagnosticRecord {
  std::string stage;         // "observe", "apply", "commit", "process", "enrich", "send_queue", ...
  std::string result;        // "succeeded", "failed", "cancelled", "rejected", or a stage's word
  std::string backend;       // "none" for stages without a sync backend
  std::string content_kind;  // "text", "image", "files", "mixed", "unknown"
  std::string code;          // engine code of a failure, empty on success
  int64_t duration = 0;      // nanoseconds; 0 where the stage has none
  bool operator==(const DiagnosticRecord&) const = default;
};

using ProductEventsHook = std::function<void(const base::Context&, const ProductEvent&)>;
using DiagnosticsHook = std::function<void(const base::Context&, const DiagnosticRecord&)>;

// The engine's wrappers around the hooks. Holds no lock and no state beyond the hooks.
class Hooks {
 public:
  Hooks() = default;
  // logger (may be null) must outlive the Hooks; tracer is shared with the host.
  Hooks(base::Logger* logger, std::shared_ptr<Tracer> tracer, ProductEventsHook product_events,
        DiagnosticsHook diagnostics);

  // Without a tracer, or when the tracer throws: ctx itself and an end that does nothing. The end
  // handed out swallows exceptions of the tracer's own end.
  std::pair<base::Context, TraceEnd> StartSpan(const base::Context& ctx,
                                               const TraceSpanSpec& spec) const;
  // target unless a tracer moves source's trace onto it.
  base::Context InheritTrace(const base::Context& target, const base::Context& source) const;
  // Empty without a tracer or when it throws.
  std::string TraceParent(const base::Context& ctx) const;
  // Hands a copy to the product-events hook, if any.
  void EmitProductEvent(const base::Context& ctx, ProductEvent event) const;
  // Hands the record to the diagnostics hook, if any.
  void Diagnostic(const base::Context& ctx, const DiagnosticRecord& record) const;
  // One log record whose message is the event name chosen for `message` (EventNameOf).
  void Logf(base::LogLevel level, std::string_view message,
            std::initializer_list<base::LogAttr> attrs = {}) const;
  // The "pipeline.failed" warning with stage, result, backend, content_kind and code (an empty code
  // is logged as "internal").
  void LogPipelineFailure(std::string_view stage, std::string_view result, std::string_view backend,
                          std::string_view content_kind, std::string_view code) const;

  bool has_logger() const { return logger_ != nullptr; }
  // The host's logger, for clients that write their own step records; may be null.
  base::Logger* logger() const { return logger_; }

 private:
  base::Logger* logger_ = nullptr;
  std::shared_ptr<Tracer> tracer_;
  ProductEventsHook product_events_;
  DiagnosticsHook diagnostics_;
};

// The log event name of an engine message ("engine created" -> "engine.created", ...; any other
// message -> "pipeline.failed"; the audit-store warning keeps its own words).
std::string_view EventNameOf(std::string_view message);

// A trace end that does nothing.
void NoopTraceEnd(const TraceSpanFinish&);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::DiagnosticRecord> {
  using D = zuvi::engine::DiagnosticRecord;
  static constexpr auto kList =
      FieldList{Field("Stage", &D::stage),     Field("Result", &D::result),
                Field("Backend", &D::backend), Field("ContentKind", &D::content_kind),
                Field("Code", &D::code),       Field("Duration", &D::duration)};
};
