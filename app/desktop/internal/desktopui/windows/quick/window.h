// A panel session's window over the SDL host: frameless, always on top, 380 by 366 at the
// session's window zoom, drawing PanelView from the session's state. A window opened at a
// position starts hidden there until the opening shows it; without one the framework places it.
// Losing the focus arms the blur dismissal 100 ms later, never before 300 ms after creation, so
// a focus that settles while the window maps does not dismiss it.
//
//   std::unique_ptr<QuickWindow> w = OpenSdlQuickWindow(app, state, position, on_closed);
//
// Ownership: the app must outlive the window. The state must outlive the window or be detached
// from it by Destroy first. Thread safety: UI thread only (the app's thread); the live model wakes
// the window from its own threads through the window's thread-safe wake handle.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/windows/quick/quick_window.h"
#include "gui/sdl_host.h"

namespace zuvi::desktopui::quickpanel {

inline constexpr std::string_view kPanelTitle = "zuvi · 快捷面板";
// The panel's window title in the interface language.
std::string PanelTitle(const PanelState& state);
inline constexpr int64_t kBlurGraceMs = 100;
inline constexpr int64_t kOpenGraceMs = 300;

// Null when the window cannot be opened.
std::unique_ptr<QuickWindow> OpenSdlQuickWindow(gui::SdlApp& app, PanelState& state,
                                                std::optional<::zuvi::quickpanel::Point> position,
                                                std::function<void()> closed);

// Whether a suggestion flyout of height whose box top is flyout_top (screen) lies below the anchor
// (panel coordinates) of a panel whose content starts at panel_top.
bool SuggestionBelow(int flyout_top, int panel_top, PanelRect anchor, int height);

// The blur deadline of a focus loss at now_ms for a window created at created_ms.
int64_t BlurDeadline(int64_t now_ms, int64_t created_ms);

}  // namespace zuvi::desktopui::quickpanel
