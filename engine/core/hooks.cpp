#include "engine/core/hooks.h"

#include <utility>

namespace zuvi::engine {

void NoopTraceEnd(const TraceSpanFinish&) {}

std::string_view EventNameOf(std::string_view message) {
  struct Name {
    std::string_view message;
    std::string_view event;
  };
  static constexpr Name kNames[] = {
      {"engine created", "engine.created"},
      {"engine started", "engine.started"},
      {"engine stopped", "engine.stopped"},
      {"engine closed", "engine.closed"},
      {"peer runtime generation unavailable", "sync.runtime_generation_unavailable"},
      {"pipeline.completed", "pipeline.completed"},
      {"history item lost", "history.item_lost"},
      {"history derived rows rebuilt", "history.derived_rebuilt"},
      {"sync.peer_send", "sync.peer_send"},
      {"pairing.unreachable", "pairing.unreachable"},
      {"peer.reconnect_refused", "peer.reconnect_refused"},
      {"peer backend state not applied", "peer backend state not applied"},
      {"audit store unavailable; continuing without local audit log",
       "audit store unavailable; continuing without local audit log"},
  };
  for (const Name& n : kNames) {
    if (n.message == message) return n.event;
  }
  return "pipeline.failed";
}

Hooks::Hooks(base::Logger* logger, std::shared_ptr<Tracer> tracer, ProductEventsHook product_events,
             DiagnosticsHook diagnostics)
    : logger_(logger),
      tracer_(std::move(tracer)),
      product_events_(std::move(product_events)),
      diagnostics_(std::move(diagnostics)) {}

std::pair<base::Context, TraceEnd> Hooks::StartSpan(const base::Context& ctx,
                                                    const TraceSpanSpec& spec) const {
  if (!tracer_) return {ctx, NoopTraceEnd};
  SpanStart start;
  try {
    start = tracer_->StartSpan(ctx, spec);
  } catch (...) {
    return {ctx, NoopTraceEnd};
  }
  if (!start.end) return {start.ctx.value_or(ctx), NoopTraceEnd};
  TraceEnd guarded = [end = std::move(start.end)](const TraceSpanFinish& finish) {
    try {
      end(finish);
    } catch (...) {
      // The host's span end failing changes nothing for the engine.
    }
  };
  return {start.ctx.value_or(ctx), std::move(guarded)};
}

base::Context Hooks::InheritTrace(const base::Context& target, const base::Context& source) const {
  if (!tracer_) return target;
  try {
    return tracer_->InheritTrace(target, source).value_or(target);
  } catch (...) {
    return target;
  }
}

std::string Hooks::TraceParent(const base::Context& ctx) const {
  if (!tracer_) return {};
  try {
    return tracer_->TraceParent(ctx);
  } catch (...) {
    return {};
  }
}

void Hooks::EmitProductEvent(const base::Context& ctx, ProductEvent event) const {
  if (!product_events_) return;
  try {
    product_events_(ctx, event);
  } catch (...) {
  }
}

void Hooks::Diagnostic(const base::Context& ctx, const DiagnosticRecord& record) const {
  if (!diagnostics_) return;
  try {
    diagnostics_(ctx, record);
  } catch (...) {
  }
}

void Hooks::Logf(base::LogLevel level, std::string_view message,
                 std::initializer_list<base::LogAttr> attrs) const {
  if (logger_ == nullptr || !logger_->Enabled(level)) return;
  try {
    logger_->Log(level, EventNameOf(message),
                 std::span<const base::LogAttr>(attrs.begin(), attrs.size()));
  } catch (...) {
  }
}

void Hooks::LogPipelineFailure(std::string_view stage, std::string_view result,
                               std::string_view backend, std::string_view content_kind,
                               std::string_view code) const {
  if (logger_ == nullptr) return;
  const std::string_view logged_code = code.empty() ? std::string_view("internal") : code;
  const base::LogAttr attrs[] = {{"stage", stage},
                                 {"result", result},
                                 {"backend", backend},
                                 {"content_kind", content_kind},
                                 {"code", logged_code}};
  try {
    if (logger_->Enabled(base::LogLevel::kWarn))
      logger_->Log(base::LogLevel::kWarn, "pipeline.failed", attrs);
  } catch (...) {
  }
}

}  // namespace zuvi::engine
