// The panel's frame, drawn immediate-mode from the panel state every frame: the search row with
// its chips, field, count and buttons; the result rows or the empty view with its offers; the
// failure banner and the footer. The action menu and the preview draw in the detail satellite
// (satellite_view.h).
//
//   window view: PanelView(ui, desktopkit::For(dark), state, waker);
//
// Thread safety: UI thread only (inside the window's view function).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui::quickpanel {

inline constexpr float kPanelWidth = 380;
inline constexpr float kPanelHeight = 366;

void PanelView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, std::weak_ptr<Waker> waker);

// The suggestion flyout's content: the offers for the word being typed. shadow_margin: the
// transparent band around the box that its shadow falls into (0: none).
void SuggestionFlyoutView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s,
                          float shadow_margin = 0);

// The root of a flyout window: a rounded, bordered box holding content, inset by shadow_margin
// with its shadow around it when that is positive (a window with a transparent background).
void FlyoutRoot(gui::Ui& ui, const desktopkit::Kit& kit, float shadow_margin,
                const std::function<void()>& content);

// A key hint in the panel's keycap style.
gui::El Keycap(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view text);

// The failure line: the controller's message of a failed action, else the carried failure.
std::string FailureBanner(const PanelState& s);
// "粘贴到 <target>" (prefix translated) with a captured target, else "复制到剪贴板" translated.
std::string PasteTargetLabel(const PanelState& s);
// The empty view's line without filters: "随时唤起  " (translated) and the panel's configured
// shortcut.
std::string SummonHint(const PanelState& s);
// The empty view's title and subtitle (translated).
std::pair<std::string, std::string> EmptyTexts(PanelState& s);

}  // namespace zuvi::desktopui::quickpanel
