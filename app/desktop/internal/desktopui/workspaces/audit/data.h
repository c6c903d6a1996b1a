// The data side of the audit workspace: the filters turned into a list query, the list, paging
// and reload rules, the detail of the selected trace with its history check, and the detail
// cache. Every service call is a job on the live model's worker; its answer comes back as an
// apply function that checks, before it changes anything, that the question it answers is still
// the current one (read revision, query key, request number, selection).
//
//   auto m = std::make_shared<AuditModel>(service);
//   LoadAudit(v, m, false, "");                 // every frame: costs a key comparison
//   LoadAuditDetail(v, m, m->s.selected_id, false);
//
// Thread safety: UI thread only. Jobs capture copies of what they need and hold the model weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/service.h"
#include "app/desktop/internal/desktopui/workspaces/audit/state.h"

namespace zuvi::gui {
class Ui;
}

namespace zuvi::desktopui::audit {

// Copies text to the clipboard and shows success as a toast (a failure as an error toast).
using CopyText = std::function<void(gui::Ui& ui, ViewState& v, const std::string& text,
                                    const std::string& success)>;

inline constexpr int64_t kCallTimeoutMs = 10'000;
inline constexpr int64_t kPageSize = 50;
inline constexpr size_t kDetailCacheSize = 64;
inline constexpr int64_t kBusyShowMs = 120;

struct AuditModel {
  explicit AuditModel(std::shared_ptr<AuditService> svc) : service(std::move(svc)) {}
  WorkspaceState s;
  std::shared_ptr<AuditService> service;
  // The inspector's actions that other workspaces provide; each may be empty.
  std::function<void(ViewState&, const std::string& history_id)> resend;
  CopyText copy_text;
  std::function<void(ViewState&, const std::string& history_id)> open_history;
  // Called once the service confirmed that the audit store was cleared; may be empty.
  std::function<void(ViewState&)> on_cleared;
  // Answers that reached the UI thread, applied or dropped as stale (for waiting in tests).
  uint64_t answers = 0;
};

// The navigation value, "all" written back when empty.
std::string NavValue(WorkspaceState& s);
// The time range, "7d" written back when empty.
std::string TimeRange(WorkspaceState& s);
// "perf", "system" or "copy".
std::string TabValue(WorkspaceState& s);
// The list query of the current filters; SinceMs from now_ms, no cursor.
ListQuery BuildQuery(WorkspaceState& s, int64_t now_ms);
// Navigation, time range, search and target joined by "|": the same key is the same question.
std::string QueryKey(WorkspaceState& s);

void RefreshAudit(ViewState& v, const std::shared_ptr<AuditModel>& m);
void LoadAudit(ViewState& v, const std::shared_ptr<AuditModel>& m, bool force,
               const std::string& cursor);
void LoadAuditDetail(ViewState& v, const std::shared_ptr<AuditModel>& m, const std::string& id,
                     bool force);
void SelectTrace(WorkspaceState& s, const std::string& id);
void CacheDetail(WorkspaceState& s, const std::string& id, HistoryState history,
                 const TraceDetail& detail);
void ClearDetailLoading(WorkspaceState& s);
void ClearDetailCache(WorkspaceState& s);
// Makes every read in flight stale and marks the list for reloading.
void InvalidateReads(ViewState& v, WorkspaceState& s);

// The nearest moment (Unix ms, 0 for none) at which the workspace looks different without input:
// a busy or dimming threshold still ahead, or the end of the stage highlight.
int64_t NextDeadline(const WorkspaceState& s, int64_t now_ms);

}  // namespace zuvi::desktopui::audit
