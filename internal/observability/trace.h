// Span tracing: span contexts, the W3C trace-parent text that carries them across devices, the
// outcome normalisation of ended spans, and the sampler. The controller's StartSpan,
// StartSubmission, InheritTrace and TraceParent (controller.h) record spans only while a trace
// generation runs; otherwise they hand back the caller's context and an end function that does
// nothing.
//
// Thread safety: pure functions and plain values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zuvi::observability {

struct SpanContext {
  std::array<uint8_t, 16> trace_id{};
  std::array<uint8_t, 8> span_id{};
  uint8_t flags = 0;  // bit 0: sampled
  bool remote = false;

  // Neither the trace ID nor the span ID is all zero.
  bool Valid() const;
  bool sampled() const { return (flags & 1) != 0; }
};

// The end function of a span: (result, code, backend, content kind, action category). Only the
// first call acts; any thread may call it.
using SpanEnd = std::function<void(std::string_view, std::string_view, std::string_view,
                                   std::string_view, std::string_view)>;
// The end function of a submission: (result, code).
using SubmissionEnd = std::function<void(std::string_view, std::string_view)>;

// "00-<32 hex>-<16 hex>-<2 hex>" with lower-case hex only, non-zero IDs; the flags keep only
// the sampled bit and the context is remote. nullopt otherwise.
std::optional<SpanContext> ParseTraceParent(std::string_view text);
// The trace-parent text of a span context ("-01" flags).
std::string FormatTraceParent(const SpanContext& sc);

// (outcome, code) of an ended span's result and code.
std::pair<std::string, std::string> NormalizeTraceOutcome(std::string_view result,
                                                          std::string_view code);

// The sampling ratio of new traces in this build, and its reading (nullopt unless a number
// from 0 to 1).
inline constexpr std::string_view kTraceSamplingRatio = "0.01";
std::optional<double> ParseSamplingRatio(std::string_view text);
// The trace-ID ratio decision for a root span.
bool SampleRoot(const std::array<uint8_t, 16>& trace_id, double ratio);

}  // namespace zuvi::observability
