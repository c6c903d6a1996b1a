// The performance page of the audit workspace: its toolbar items, the error and gap banners, the
// range controls with the custom range fields, the empty state and the sections in their order;
// and the seams through which the audit workspace draws and loads it.
//
//   auto perf = std::make_shared<PerfModel>(NewApiPerfService(client));
//   NewAuditWorkspace({..., .perf = NewPerfHooks(perf)});
//
// Thread safety: UI thread.
#pragma once

#include <memory>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_load.h"
#include "app/desktop/internal/desktopui/workspaces/audit/workspace.h"

namespace zuvi::desktopui::audit {

void PerfToolbar(WorkspaceFrame& f, const std::shared_ptr<PerfModel>& m, bool narrow);
void PerfView(WorkspaceFrame& f, const std::shared_ptr<PerfModel>& m, float width);

PerfHooks NewPerfHooks(std::shared_ptr<PerfModel> m);

}  // namespace zuvi::desktopui::audit
