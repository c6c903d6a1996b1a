// The history sidebar: the scopes of the history page (everything, favourites, one tag, one
// device) with their counts, and the ways to the tag manager and the devices page. The choice is
// applied to the view state in the frame it is made.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopui/live/device_roster.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// The device's row without its status icon (DeviceStatus), which the row points to.
desktopkit::SidebarNavItem SidebarDeviceItem(const Device& d);
desktopkit::NavStatusIcon DeviceStatus(const ViewState& v, const Device& d);
// The count beside "全部项目".
std::string HistoryCountLabel(const ViewState& v);
// The count of favourites and of one tag (empty while not known).
std::string FavoritesCount(const ViewState& v);
std::string TagCount(const ViewState& v, const std::string& tag_id);

struct SidebarHooks {
  bool* tags_open = nullptr;  // the tag manager
  std::function<void()> announcement;
};

void HistorySidebar(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v,
                    const SidebarHooks& hooks);
// The sidebar marks the scope the history shows however it was set (the filter panel, a tag's
// "show entries"): a tag or device filter, else everything; the favourites stay marked.
void FollowShownScope(ViewState& v);
// What a choice in the sidebar does to the view (after the navigation has reported it).
void ApplySidebarChoice(ViewState& v, const SidebarHooks& hooks);

}  // namespace zuvi::desktopui::history
