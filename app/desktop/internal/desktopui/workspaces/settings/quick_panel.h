// The quick panel page's select items and its registration pill.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::settings {

std::vector<desktopkit::SelectItem> QuickPanelShortcutItems(const ViewState& v);
// 3, 5, 8, 10 and 15 seconds, valued in milliseconds.
std::vector<desktopkit::SelectItem> CueDurationItems(const ViewState& v);

struct PillText {
  std::string key;
  std::string label;
  desktopkit::StatusTone tone;
};
// The registration status: a conflict warns (naming the shortcut still in effect), a registered
// shortcut succeeds, none reads "已关闭".
PillText ShortcutPill(const ViewState& v, const ShortcutStatus& st);

}  // namespace zuvi::desktopui::settings
