// The plugin performance report built from the persisted samples, so that earlier runs of the
// service count as well as the current one: the samples of the range are read back, the current
// run's samples are placed on today's wall clock through its monotonic clocks, the range is cut
// into at most 1024 chart points with gaps marked, per-process statistics and call counts are
// accumulated, the live host processes are carried into the table and the background window is
// attached.
//
// Thread safety: one build per call, private to it; the tracker's lock is taken briefly.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/audit/perf_report.h"
#include "engine/audit/plugin_perf.h"
#include "internal/audit/audit.h"

namespace zuvi::engine::audittrail {

// Fills r (which holds window, sample interval and generated time) for [since, until] and runtime
// ("all" or one runtime). Errors (engine errors): invalid_argument "invalid performance time
// range"; unavailable "performance history is unavailable" when the store cannot be read.
base::Status BuildPersistedPerfResult(const base::Context& ctx, PluginPerfTracker& tracker,
                                      audit::Recorder& store, int64_t since, int64_t until,
                                      std::string_view runtime, AuditPluginPerfResult& r);

}  // namespace zuvi::engine::audittrail
