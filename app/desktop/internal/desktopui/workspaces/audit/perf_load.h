// The performance page's requests: when one is due, the job that asks the service for the plugin
// figures and then the background sessions, how its answer lands, the busy indicator, and the
// selection operations that ask again at once.
//
//   auto m = std::make_shared<PerfModel>(service);
//   LoadAuditPerf(v, m, false);  // every frame: costs a key comparison
//
// One request is in flight at a time. After a failure automatic requests wait 2 s, doubling up to
// 30 s until one succeeds; a forced request goes at once.
//
// Thread safety: UI thread only. Jobs capture copies of what they need and hold the model weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_service.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_state.h"

namespace zuvi::desktopui::audit {

struct PerfModel {
  explicit PerfModel(std::shared_ptr<PerfService> svc) : service(std::move(svc)) {}
  PerfState s;
  std::shared_ptr<PerfService> service;
  // Answers that reached the UI thread, applied or dropped as stale (for waiting in tests).
  uint64_t answers = 0;
};

void LoadAuditPerf(ViewState& v, const std::shared_ptr<PerfModel>& m, bool force);
void SelectAuditPerfWindow(ViewState& v, const std::shared_ptr<PerfModel>& m,
                           const std::string& window);
void SelectAuditPerfRuntime(ViewState& v, const std::shared_ptr<PerfModel>& m,
                            const std::string& runtime);
void ApplyAuditPerfCustomRange(ViewState& v, const std::shared_ptr<PerfModel>& m);
// A request has been in flight for at least 120 ms.
bool AuditPerfShowBusy(const PerfState& s, int64_t now_ms);
// Forgets what was loaded (after the audit store was cleared).
void ResetAuditPerf(PerfState& s);
// The nearest moment (Unix ms, 0 for none) at which the page looks different or asks again
// without input: the busy threshold or the end of a back-off wait.
int64_t PerfNextDeadline(const PerfState& s, int64_t now_ms);

}  // namespace zuvi::desktopui::audit
