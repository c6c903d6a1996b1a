// The action menu of the active entry (or of the multi-selection), the dispatch of its actions,
// the apply through the paste controller, the hand-over to the main window, and Esc.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "internal/desktopkeys/desktopkeys.h"

namespace zuvi::desktopui::quickpanel {

std::vector<PanelAction> Actions(const PanelState& s);
// The favourites toggle's tooltip: "仅看已收藏" and, when the favourites filter has keys, them in
// brackets ("仅看已收藏 (Ctrl+F)").
std::string FavoritesToggleTooltip(const PanelState& s);
void OpenActions(PanelState& s);
void RunAction(PanelState& s, std::string_view id);
// The item actions, the plugin actions ("action:" + key) among them.
void LiveAction(PanelState& s, std::string_view id);
// Once a plugin action the menu started has ended: a failure or warning of its outcome becomes
// the panel's failure line. Called every frame.
void FollowPluginAction(PanelState& s);
// Applies the active entry through the paste controller.
void Restore(PanelState& s, bool paste, bool plain, bool keep_open);
// Hides the panel and opens the main window at route.
void Host(PanelState& s, std::string_view route);
// One press of Esc: closes the innermost thing open, the panel last.
void Escape(PanelState& s);

}  // namespace zuvi::desktopui::quickpanel
