// The trace generation: spans sampled at start (parent-based, new traces by a trace-ID ratio),
// queued when they end (256) and exported in batches of up to 128 as OTLP/HTTP protobuf to
// <base>/v1/traces on every tick (the trace interval, 5 s by default), when a batch fills and on
// a flush.
//
// Thread safety: Start, End and TraceParent may be called from any thread and never wait for
// export.
#pragma once

#include <memory>
#include <optional>

#include "internal/observability/export_logs.h"
#include "internal/observability/trace.h"

namespace zuvi::observability {

inline constexpr size_t kSpanQueue = 256;

// A span as it ended.
struct FinishedSpan {
  SpanContext sc;
  std::array<uint8_t, 8> parent_span_id{};  // zero for a root
  std::string name;
  int kind = 1;  // OTLP span kind
  int64_t start_nanos = 0;
  int64_t end_nanos = 0;
  Attributes attrs;
  bool error = false;
};

class TraceGeneration : public Generation {
 public:
  // Starts a span under parent (none: a new trace); nullopt once the generation stops.
  virtual std::optional<SpanContext> Start(const std::optional<SpanContext>& parent) = 0;
  // Queues an ended span when it was sampled and the generation is active.
  virtual void End(FinishedSpan span) = 0;
  virtual bool active() = 0;
};

// Fails with "initialization_failed" when the sampling ratio does not read.
base::Result<std::unique_ptr<Generation>> NewTraceGeneration(Controller& c, GenerationSetup setup,
                                                             std::string_view ratio);

}  // namespace zuvi::observability
