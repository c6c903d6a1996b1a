#include "app/desktop/internal/desktopui/quickpanel/merge.h"

#include "app/desktop/internal/desktopui/quickpanel/multi.h"

namespace zuvi::desktopui::quickpanel {

bool CanMerge(const PanelState& s) { return static_cast<bool>(s.merge_start); }

void MergeAndApply(PanelState& s, bool paste, bool keep_open) {
  if (s.merge_busy || s.query_due != 0) return;
  std::string reason = MergeEligibility(s);
  if (!reason.empty()) {
    s.paste_failure = reason;
    Update(s);
    return;
  }
  if (s.merge_start) s.merge_start(s, paste, keep_open);
}

}  // namespace zuvi::desktopui::quickpanel
