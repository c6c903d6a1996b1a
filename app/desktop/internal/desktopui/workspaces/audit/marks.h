// What the audit workspace keeps in the view beside its model: whether the trail changed since
// its list was read, and whether its commands are registered. Only the audit workspace names it;
// the live model reports a change through cmd::AuditChanged.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::audit {

struct AuditMarks {
  bool dirty = true;
  bool bound = false;  // AuditChanged and the page's deadline are registered
};

inline AuditMarks& Marks(ViewState& v) { return v.states.Of<AuditMarks>(); }

}  // namespace zuvi::desktopui::audit
