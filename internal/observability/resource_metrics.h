// The metric instruments of resource samples and how one valid sample is recorded in them, for
// the metrics generation (export_metrics.cpp). The instruments are those a desktop role's
// sample feeds: CPU and window time, CPU utilisation, memory footprint and heap, wake-ups,
// context switches, and the count of figures a probe could not take.
//
// Thread safety: as Meter (the generation's task only).
#pragma once

#include "internal/observability/meter.h"
#include "internal/observability/resource.h"

namespace zuvi::observability {

struct ResourceInstruments {
  size_t cpu_time, window_time, cpu_utilization, memory_footprint, heap, probe_status, wakeups,
      context_switches;
};

// Registers the instruments on m, in a fixed order.
ResourceInstruments RegisterResourceMetrics(Meter& m);

// Records a sample that passed ValidateResourceSample.
void RecordResource(Meter& m, const ResourceInstruments& inst, const ResourceSample& s);

}  // namespace zuvi::observability
