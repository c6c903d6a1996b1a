#include "app/desktop/internal/desktopui/workspaces/history/sidebar.h"

#include <algorithm>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/narrowing.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::history {
namespace {

std::string Known(const ViewState& v, const HistorySearchQuery& q) {
  if (!v.live) return {};
  auto [n, known] = CountFor(*v.live, q);
  return known ? std::to_string(n) : std::string();
}

std::string OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? std::string(value)
                                                                           : "unknown";
}

}  // namespace

desktopkit::SidebarNavItem SidebarDeviceItem(const Device& d) {
  std::string kind = "unknown", os = "unknown";
  if (d.device_info) {
    kind = OneOf(d.device_info->kind, {"phone", "tablet", "computer", "unknown"});
    os = OneOf(d.device_info->os, {"ios", "android", "linux", "macos", "windows", "unknown"});
  } else if (d.id == "local") {
    // This machine: the desktop application runs on Linux here.
    kind = "computer";
    os = "linux";
  }
  std::string icon = kind == "phone"      ? "phone"
                     : kind == "tablet"   ? "tablet"
                     : kind == "computer" ? "desktop"
                                          : "unknown";
  if (os != "unknown" && kind != "phone" && kind != "tablet") {
    icon = os == "ios"       ? "osIOS"
           : os == "linux"   ? "osLinux"
           : os == "macos"   ? "osMacOS"
           : os == "android" ? "osAndroid"
                             : "osWindows";
  } else if (kind == "unknown") {
    icon = "devices";
  }
  return desktopkit::SidebarNavItem{
      .ID = std::string(kDeviceScope) + d.id, .Label = d.DisplayName(), .Icon = std::move(icon)};
}

desktopkit::NavStatusIcon DeviceStatus(const ViewState& v, const Device& d) {
  if (d.online) return {Tr(v, "已连接"), "check", desktopkit::ToneSuccess};
  bool connecting = std::any_of(d.bindings.begin(), d.bindings.end(), [](const DeviceBinding& b) {
    return b.state == "authorized" && b.sync_enabled && b.connection == "connecting";
  });
  if (connecting) return {Tr(v, "连接中"), "more", desktopkit::ToneWarning};
  return {Tr(v, "离线"), "remove", desktopkit::ToneNeutral};
}

std::string HistoryCountLabel(const ViewState& v) {
  std::string known = Known(v, AllHistoryQuery());
  if (!known.empty()) return known;
  size_t loaded = LiveHistoryRows(v).entries.size();
  if (v.live && !v.live->cursor.empty()) return std::to_string(loaded) + "+";
  if (!v.live || !v.live->loaded) return {};
  return std::to_string(loaded);
}

// Counts are looked up by their query's key: each one asks with the very query the live model's
// sidebar count loader sends.
std::string FavoritesCount(const ViewState& v) { return Known(v, FavoriteHistoryQuery()); }

std::string TagCount(const ViewState& v, const std::string& tag_id) {
  return Known(v, TagHistoryQuery(tag_id));
}

void ApplySidebarChoice(ViewState& v, const SidebarHooks& hooks) {
  desktopkit::NavState& nav = history::State(v).nav;
  auto [cmd, section] = nav.Command();
  if (cmd != desktopkit::NavCommandNone && section == "tags" && hooks.tags_open) {
    *hooks.tags_open = true;
  }
  bool devices_action = cmd == desktopkit::NavCommandAction && section == "devices";
  if (!nav.Changed() && !devices_action) return;
  if (devices_action) {
    if (!LiveRoster(v).pending.empty() && v.commands.Has<cmd::OpenPendingDevice>()) {
      v.commands.Get<cmd::OpenPendingDevice>()(v);
    } else {
      v.page = "devices";
      nav.Value = "all";
    }
  } else {
    std::string_view value = nav.Value;
    if (value.starts_with(kTagScope)) {
      history::State(v).tag = std::string(value.substr(kTagScope.size()));
      history::State(v).source = "all";
    } else if (value.starts_with(kDeviceScope)) {
      history::State(v).source = std::string(value.substr(kDeviceScope.size()));
      history::State(v).tag = "all";
    } else {
      history::State(v).tag = "all";
      history::State(v).source = "all";
      if (value == "pinned") history::State(v).search.favorite = false;
    }
  }
  if (v.compact) v.sidebar_hidden = true;
}

void FollowShownScope(ViewState& v) {
  HistoryViewState& h = history::State(v);
  std::string& value = h.nav.Value;
  // The favourites are a scope of their own, which a tag or device filter narrows.
  if (value == "pinned") return;
  if (!h.tag.empty() && h.tag != "all") {
    value = std::string(kTagScope) + h.tag;
  } else if (!h.source.empty() && h.source != "all") {
    value = std::string(kDeviceScope) + h.source;
  } else {
    value = "all";
  }
}

void HistorySidebar(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v,
                    const SidebarHooks& hooks) {
  FollowShownScope(v);
  using desktopkit::SidebarNavItem;
  using desktopkit::SidebarNavSection;
  std::vector<SidebarNavSection> sections;
  sections.push_back(SidebarNavSection{.ID = "library",
                                       .Items = {SidebarNavItem{.ID = "all",
                                                                .Label = Tr(v, "全部项目"),
                                                                .Icon = "history",
                                                                .Count = HistoryCountLabel(v)},
                                                 SidebarNavItem{.ID = "pinned",
                                                                .Label = Tr(v, "已收藏"),
                                                                .Icon = "pin",
                                                                .Count = FavoritesCount(v)}}});

  desktopkit::NavAction manage_tags{Tr(v, "管理标签"), "add"};
  desktopkit::NavAction all_tags{
      TrFormat(v, "全部标签 · %d", std::to_string(LiveHistoryRows(v).tags.size())), ""};
  SidebarNavSection tags{
      .ID = "tags", .Title = Tr(v, "标签"), .Action = &manage_tags, .More = &all_tags};
  for (const TagInfo& t : LiveHistoryRows(v).tags) {
    if (!t.sidebar) continue;
    tags.Items.push_back(SidebarNavItem{.ID = std::string(kTagScope) + t.id,
                                        .Label = TagLabel(v, t.id),
                                        .Count = TagCount(v, t.id)});
  }
  sections.push_back(std::move(tags));

  desktopkit::NavAction devices_page{Tr(v, "设备管理"), "chevronRight"};
  SidebarNavSection devices{.ID = "devices", .Title = Tr(v, "设备"), .Action = &devices_page};
  std::vector<desktopkit::NavStatusIcon> statuses;
  statuses.reserve(LiveRoster(v).devices.size());
  for (const Device& d : LiveRoster(v).devices) {
    if (d.id == "local") continue;
    statuses.push_back(DeviceStatus(v, d));
    SidebarNavItem item = SidebarDeviceItem(d);
    item.StatusIcon = &statuses.back();
    devices.Items.push_back(std::move(item));
  }
  sections.push_back(std::move(devices));

  desktopkit::SidebarNavProps props{.Label = Tr(v, "资料库"), .Sections = std::move(sections)};
  if (hooks.announcement) {
    props.Announcement = [&ui, &hooks]() -> std::pair<gui::El, bool> {
      gui::El el = ui.Box("sidebar-announcement");
      el.Children([&] { hooks.announcement(); });
      return {el, true};
    };
  }
  desktopkit::SidebarNav(kit, ui, &history::State(v).nav, props);
  ApplySidebarChoice(v, hooks);
}

}  // namespace zuvi::desktopui::history
