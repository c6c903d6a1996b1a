// The management of the device's audit store: export to a file through the injected exporter (on
// a thread of its own), retention of 7, 30 or 90 days and clearing (one audit write at a time on
// the live model's worker), the menu that offers them and their three dialogs.
//
// Thread safety: UI thread only. The export thread gets copies of the exporter, the format and
// the query and hands its answer back through the live model's result queue.
#pragma once

#include <memory>
#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/audit/data.h"
#include "gui/ui.h"

namespace zuvi::desktopui::audit {

inline constexpr int64_t kWriteTimeoutMs = 15'000;
inline constexpr int64_t kExportTimeoutMs = 300'000;

struct ManagementStatus {
  bool unavailable = false;  // no list answer yet, or collection unavailable
  bool write_busy = false;   // a write has run for more than 120 ms
  bool export_busy = false;  // an export has run for more than 120 ms
};

ManagementStatus Status(const ViewState& v, const WorkspaceState& s);

void OpenExport(WorkspaceState& s, const std::string& scope);
void OpenRetention(const ViewState& v, WorkspaceState& s, int64_t days);
void OpenClear(const ViewState& v, WorkspaceState& s);

// The export of the current filter (no limit, no cursor) or of the selected trace alone.
ListQuery ExportQuery(ViewState& v, WorkspaceState& s);
void ExportAudit(ViewState& v, const std::shared_ptr<AuditModel>& m);
void SaveRetention(ViewState& v, const std::shared_ptr<AuditModel>& m);
void ClearAudit(ViewState& v, const std::shared_ptr<AuditModel>& m);

// What a write job gives back for the UI thread after success.
using WriteApply = std::function<void(ViewState&, AuditModel&)>;
using WriteJob = std::function<base::Result<WriteApply>(const base::Context&)>;
void RunWrite(ViewState& v, const std::shared_ptr<AuditModel>& m, WriteJob job,
              std::string failure_key);

// The toolbar's icon-only menu.
void ManagementMenu(gui::Ui& ui, const desktopkit::Kit& kit, ViewState& v,
                    const std::shared_ptr<AuditModel>& m);
// The three dialogs, each drawn while its flag is set.
void ManagementDialogs(gui::Ui& ui, const desktopkit::Kit& kit, ViewState& v,
                       const std::shared_ptr<AuditModel>& m);

}  // namespace zuvi::desktopui::audit
