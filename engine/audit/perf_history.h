// The background performance history: what the resident desktop processes cost while no main
// window was open, over a time range. The persisted samples of the range are replayed through the
// same per-session accounting as the live tracker (perf_background.h); the result lists one window
// per background session and a summary over all of them. Without an audit store the tracker's own
// running or last completed session answers.
//
// Thread safety: every function may be called from any thread; the state of a call is its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/audit/perf_background.h"
#include "engine/audit/plugin_perf.h"
#include "internal/audit/audit.h"

namespace zuvi::engine::audittrail {

struct AuditBackgroundPerfQuery {
  int64_t since_ms = 0;  // both 0: the last 90 days
  int64_t until_ms = 0;
  int64_t limit = 0;  // session windows at most, 0..100; 0 takes 100
};

struct AuditBackgroundPerfResult {
  std::optional<AuditBackgroundPerfWindow> summary;
  std::vector<AuditBackgroundPerfWindow> sessions;  // newest session first
};

// Errors (engine errors): invalid_argument "invalid background performance limit" and "invalid
// performance time range"; unavailable "persistent performance history is disabled" for an
// explicit range without an audit store, "background performance history is unavailable" when
// the store cannot be read; closed once the tracker is stopped.
base::Result<AuditBackgroundPerfResult> GetAuditBackgroundPerf(const base::Context& ctx,
                                                               PluginPerfTracker& tracker,
                                                               const AuditBackgroundPerfQuery& q);

// The history over [since, until] with at most limit windows (store errors as they are).
base::Result<AuditBackgroundPerfResult> BackgroundPerfHistory(const base::Context& ctx,
                                                              PluginPerfTracker& tracker,
                                                              int64_t since, int64_t until,
                                                              int64_t limit);

// The background history of [since, until] gathered from samples handed over one at a time, in
// store order as ScanPerfHistory hands them (samples outside the range are skipped), so a caller
// scanning a wider range for another answer reads the store once.
class BackgroundHistoryScan {
 public:
  struct State;

  BackgroundHistoryScan(int64_t since, int64_t until);
  ~BackgroundHistoryScan();
  BackgroundHistoryScan(const BackgroundHistoryScan&) = delete;
  BackgroundHistoryScan& operator=(const BackgroundHistoryScan&) = delete;

  void Add(const audit::PerfSample& s);
  // The windows of markers (newest first, as QueryPerfSessions lists them), at most limit.
  AuditBackgroundPerfResult Result(const std::vector<audit::PerfSession>& markers,
                                   int64_t limit) const;

 private:
  std::unique_ptr<State> st_;
  int64_t since_, until_;
};

// Feeds every persisted sample of [since, until] to fn in store order (the sample is the scan's
// own: fn may take its entries); fn's error stops the scan and is returned. Memory read under
// another basis than the private working set is handed over as unsupported (basis "legacy"), so
// older readings never mix with current ones. With background_only, only the samples of background
// sessions (taken without the window) are read.
base::Status ScanPerfHistory(const base::Context& ctx, audit::Recorder& store, int64_t since,
                             int64_t until,
                             const std::function<base::Status(audit::PerfSample&)>& fn,
                             bool background_only = false);

}  // namespace zuvi::engine::audittrail

namespace zuvi::base::json {
template <>
struct Fields<zuvi::engine::audittrail::AuditBackgroundPerfResult> {
  using T = zuvi::engine::audittrail::AuditBackgroundPerfResult;
  static constexpr auto kList =
      FieldList{Field("summary", &T::summary, kOmitEmpty), Field("sessions", &T::sessions)};
};
}  // namespace zuvi::base::json
