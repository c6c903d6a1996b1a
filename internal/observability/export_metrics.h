// The metrics generation: pipeline, health and sync metrics aggregated on the generation's task
// and exported as OTLP/HTTP protobuf to <base>/v1/metrics on every tick (the metrics interval,
// 60 s by default) and on a flush; delta temporality for the analytics ingestion endpoint,
// cumulative otherwise. It also pulls sync diagnostics from the controller's sync collector when
// woken, and again 10 s after a collection that reported more.
//
// Thread safety: see generation.h.
#pragma once

#include <memory>

#include "internal/observability/export_logs.h"

namespace zuvi::observability {

inline constexpr size_t kMetricQueueRecords = 1024;
inline constexpr int64_t kSyncRetryMs = 10'000;

std::unique_ptr<Generation> NewMetricsGeneration(Controller& c, GenerationSetup setup);

}  // namespace zuvi::observability
