// The menus of history entries: the plugin actions declared for an entry at a set of
// placements, the display label of an action's plugin, and the whole context menu of history
// rows and cards (copy, favourite, send to, the plugin actions, delete).
//
//   hooks.item_menu = [](const ViewState& v, const std::vector<std::string>& ids) {
//     return itemmenu::HistoryItemMenu(v, ids, send_rows);
//   };
//
// Thread safety: UI thread only (reads the view state and its live model).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/menu.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::itemmenu {

// Where plugins place their actions.
inline constexpr std::string_view kActionbarMore = "history.actionbar_more";
inline constexpr std::string_view kToolbar = "history.toolbar";
inline constexpr std::string_view kContextMenu = "history.context_menu";
inline constexpr std::string_view kItemMenu = "history.item_menu";

// Whether a plugin-given icon name may be drawn.
bool AllowedActionIcon(std::string_view icon);

// A built-in plugin's display name, translated; any other plugin shows its ID.
std::string ActionPluginLabel(const ViewState& v, std::string_view plugin_id);

// One row per action (first of each key) that accepts the entry's kind and is placed at one of
// placements, in the service's order; ID prefix + key. Empty for an entry the live model does
// not hold or for no placements.
std::vector<desktopkit::MenuEntry> HistoryActionsFor(
    const ViewState& v, std::string_view history_id, std::string_view prefix,
    std::initializer_list<std::string_view> placements);

// The plugin actions of the entry's own menu of further actions (the dock's "..."): those placed
// in the action bar's more menu, the toolbar and the item menu, IDs "action:" + key.
std::vector<desktopkit::MenuEntry> EntryMenuActions(const ViewState& v,
                                                    std::string_view history_id);

// The send submenu's rows for one entry, "all" first (the dock's device list).
using SendRows =
    std::function<std::vector<desktopkit::MenuEntry>(const ViewState& v, std::string_view id)>;

// The context menu for the rows it was opened on (one ID or the multi-selection). Without
// send rows the "发送到" row stays disabled.
std::vector<desktopkit::MenuEntry> HistoryItemMenu(const ViewState& v,
                                                   const std::vector<std::string>& ids,
                                                   const SendRows& send_rows = nullptr);

}  // namespace zuvi::desktopui::itemmenu
