#include "app/desktop/internal/desktopui/workspaces/history/sidebar.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::history {
namespace {

TEST(SidebarDeviceItem, IconByKindAndSystem) {
  struct Case {
    const char* name;
    std::optional<DeviceInfo> info;
    const char* id;
    const char* icon;
  } cases[] = {
      {"android phone", DeviceInfo{"phone", "android"}, "d1", "phone"},
      {"tablet", DeviceInfo{"tablet", "ios"}, "d1", "tablet"},
      {"mac computer", DeviceInfo{"computer", "macos"}, "d1", "osMacOS"},
      {"computer of unknown system", DeviceInfo{"computer", "unknown"}, "d1", "desktop"},
      {"unknown kind, known system", DeviceInfo{"watch", "windows"}, "d1", "osWindows"},
      {"odd system counts as unknown", DeviceInfo{"computer", "beos"}, "d1", "desktop"},
      {"nothing known", DeviceInfo{"unknown", "unknown"}, "d1", "devices"},
      {"no information", std::nullopt, "d1", "devices"},
      {"this machine without information", std::nullopt, "local", "osLinux"},
  };
  for (const Case& c : cases) {
    Device d{.id = c.id, .name = "Box", .device_info = c.info};
    desktopkit::SidebarNavItem item = SidebarDeviceItem(d);
    EXPECT_EQ(item.Icon, c.icon) << c.name;
    EXPECT_EQ(item.ID, std::string("device:") + c.id) << c.name;
    EXPECT_FALSE(desktopkit::IconGlyph(item.Icon).empty()) << c.name << ": " << item.Icon;
  }
}

TEST(SidebarDeviceItem, Status) {
  ViewState v;
  DeviceBinding connecting{.state = "authorized", .sync_enabled = true, .connection = "connecting"};
  DeviceBinding disabled = connecting;
  disabled.sync_enabled = false;
  struct Case {
    const char* name;
    bool online;
    std::vector<DeviceBinding> bindings;
    const char* label;
  } cases[] = {
      {"online wins over connecting", true, {connecting}, "已连接"},
      {"connecting", false, {disabled, connecting}, "连接中"},
      {"sync disabled", false, {disabled}, "离线"},
      {"no binding", false, {}, "离线"},
  };
  for (const Case& c : cases) {
    Device d{.id = "d", .online = c.online, .bindings = c.bindings};
    EXPECT_EQ(DeviceStatus(v, d).Label, c.label) << c.name;
  }
}

// The sidebar shows the counts its loader asked the service for.
TEST(SidebarCounts, AreTheLoadedSidebarCounts) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  EXPECT_EQ(FavoritesCount(v), "");
  v.live->sidebar.counts = {{SearchQueryKey(AllHistoryQuery()), 12},
                            {SearchQueryKey(FavoriteHistoryQuery()), 4},
                            {SearchQueryKey(TagHistoryQuery("work")), 2}};
  EXPECT_EQ(HistoryCountLabel(v), "12");
  EXPECT_EQ(FavoritesCount(v), "4");
  EXPECT_EQ(TagCount(v, "work"), "2");
  EXPECT_EQ(TagCount(v, "home"), "");
}

TEST(HistoryCountLabel, KnownLoadedOrMore) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  EXPECT_EQ(HistoryCountLabel(v), "") << "nothing loaded yet";
  v.live->history_rows.entries.resize(3);
  v.live->cursor = "next";
  EXPECT_EQ(HistoryCountLabel(v), "3+");
  v.live->cursor.clear();
  v.live->loaded = true;
  EXPECT_EQ(HistoryCountLabel(v), "3");
}

TEST(ApplySidebarChoice, ScopesSetTheFilters) {
  struct Case {
    const char* value;
    bool compact;
    const char* tag;
    const char* source;
  } cases[] = {
      {"tag:t1", false, "t1", "all"},
      {"device:d1", true, "all", "d1"},
      {"pinned", false, "all", "all"},
      {"all", true, "all", "all"},
  };
  for (const Case& c : cases) {
    ViewState v;
    v.compact = c.compact;
    history::State(v).tag = "x";
    history::State(v).source = "y";
    history::State(v).search.favorite = true;
    history::State(v).nav.Value.clear();  // no scope yet: each case's pick is a change
    history::State(v).nav.pick(c.value);
    ApplySidebarChoice(v, {});
    EXPECT_EQ(history::State(v).tag, c.tag) << c.value;
    EXPECT_EQ(history::State(v).source, c.source) << c.value;
    EXPECT_EQ(v.sidebar_hidden, c.compact) << c.value;
    EXPECT_EQ(history::State(v).search.favorite, std::string_view(c.value) != "pinned") << c.value;
  }
}

TEST(FollowShownScope, MarksTheScopeAFilterSet) {
  struct Case {
    const char* before;
    const char* tag;
    const char* source;
    const char* after;
  } cases[] = {
      {"all", "work", "all", "tag:work"},  // a tag filter from the filter panel
      {"all", "all", "d1", "device:d1"},
      {"tag:work", "all", "all", "all"},  // the filter cleared elsewhere
      {"tag:work", "home", "all", "tag:home"},
      {"pinned", "work", "all", "pinned"},  // the favourites, narrowed by a tag
      {"all", "all", "all", "all"},
  };
  for (const Case& c : cases) {
    ViewState v;
    history::State(v).nav.Value = c.before;
    history::State(v).tag = c.tag;
    history::State(v).source = c.source;
    FollowShownScope(v);
    EXPECT_EQ(history::State(v).nav.Value, c.after) << c.before << " " << c.tag << " " << c.source;
  }
}

TEST(ApplySidebarChoice, Commands) {
  ViewState v;
  history::State(v).nav.Value = "all";
  bool tags_open = false;
  history::State(v).nav.issue(desktopkit::NavCommandMore, "tags");
  ApplySidebarChoice(v, {.tags_open = &tags_open});
  EXPECT_TRUE(tags_open);
  EXPECT_EQ(v.page, "history");

  history::State(v).nav.clearEvents();
  history::State(v).nav.issue(desktopkit::NavCommandAction, "devices");
  ApplySidebarChoice(v, {});
  EXPECT_EQ(v.page, "devices");

  ViewState w;
  w.live = std::make_unique<LiveState>();
  w.live->roster.pending.resize(1);
  bool opened = false;
  w.commands.Handle<cmd::OpenPendingDevice>([&](ViewState&) { opened = true; });
  history::State(w).nav.issue(desktopkit::NavCommandAction, "devices");
  ApplySidebarChoice(w, {});
  EXPECT_TRUE(opened) << "a pending device opens the queue";
  EXPECT_EQ(w.page, "history");
}

}  // namespace
}  // namespace zuvi::desktopui::history
