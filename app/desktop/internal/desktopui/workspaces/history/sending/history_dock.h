// The action dock of the history detail (pane and drawer): copy, favourite, send and further
// actions for the shown entry, or the running send's stage, progress and cancel.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/menu.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
struct Entry;
}  // namespace zuvi::desktopui

namespace zuvi::desktopui::sending {

inline constexpr int64_t kCopiedRedrawSlackMs = 16;
// How long the dock shows an entry copied.
inline constexpr int64_t kDockCopiedMs = 1'500;

struct DockHooks {
  // The entry's plugin actions for the dock's menu, with IDs "action:<key>"; empty: none.
  std::function<std::vector<desktopkit::MenuEntry>(const ViewState&, const Entry&)> plugin_actions;
};

// The menu of further actions: the plugin actions and a separator when there are any, "tags",
// "delete".
std::vector<desktopkit::MenuEntry> DockMoreMenu(const ViewState& v, const Entry& entry,
                                                const DockHooks& hooks);
// Draws the dock for the entry into the current parent and acts on what the user did; nothing
// for an absent entry.
void HistoryDock(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const Entry* entry,
                 const DockHooks& hooks = {});
// The dock's device picker: the send shortcut toggles it, leaving the history closes it.
void ToggleDockPicker(ViewState& v);
void CloseDockPicker(ViewState& v);
bool DockPickerOpen(const ViewState& v);
// Registers the dock's commands (cmd::EntryCopied).
void InstallDockCommands(ViewState& v);

}  // namespace zuvi::desktopui::sending
