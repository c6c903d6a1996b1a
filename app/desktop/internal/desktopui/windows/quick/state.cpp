#include "app/desktop/internal/desktopui/windows/quick/state.h"

#include "app/desktop/internal/desktopui/i18n.h"

namespace zuvi::desktopui::quickpanel {

PanelState::~PanelState() {
  // The live model's threads end before the state they report to goes away.
  if (live && live->desktop) live->desktop->Close();
}

void Update(PanelState& s) {
  if (s.panel_invalidate) s.panel_invalidate();
  if (s.satellite_invalidate) s.satellite_invalidate();
  if (s.suggest_invalidate && s.visible && s.suggest_open && s.menu.empty()) s.suggest_invalidate();
  if (s.on_update) s.on_update();
}

std::string Tr(const PanelState& s, std::string_view text) {
  if (!s.live) return std::string(text);
  return ::zuvi::desktopui::Tr(s.live->view(), text);
}

std::string CommandLabel(const PanelState& s) {
  return s.command_label_override.empty() ? "Ctrl+" : s.command_label_override;
}

}  // namespace zuvi::desktopui::quickpanel
