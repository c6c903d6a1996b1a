#include "app/desktop/internal/desktopui/devices/workspace.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/devices/sidebar.h"
#include "app/desktop/internal/desktopui/devices/workspace_test_util.h"

namespace zuvi::desktopui::devices {
namespace {

TEST_F(DevicesWorkspaceTest, SubtitleFollowsSyncAndChannels) {
  EXPECT_EQ(DevicesSubtitle(v()), "1 台在线 · 共 2 台");
  v().devices.devices.resize(1);
  EXPECT_EQ(DevicesSubtitle(v()), "0 台在线 · 共 1 台") << "this device never counts as online";
  v().devices.sync_channels[0].state = "disabled";
  EXPECT_EQ(DevicesSubtitle(v()), "仅本地模式");
  v().live->config.config.sync.enabled = false;
  EXPECT_EQ(DevicesSubtitle(v()), "仅本地模式") << "before the first load the channels decide";
  v().live->loaded = true;
  v().devices.sync_channels[0].state = "running";
  EXPECT_EQ(DevicesSubtitle(v()), "全局同步已关闭");
}

TEST_F(DevicesWorkspaceTest, DispatchOfEveryKeyForm) {
  v().devices.pending = {PendingDevice{.id = "req-1", .name = "Tablet", .fingerprint = "AB"}};
  v().devices.candidates = {DeviceCandidate{.id = "cand-1", .name = "Laptop"}};
  struct Case {
    const char* key;
    const char* drawn;
  } cases[] = {
      {"pending:queue", "approval-workspace"},
      {"pending:req-1", "pending-detail-req-1"},
      {"candidate:cand-1", "cand-detail"},
  };
  for (const Case& c : cases) {
    v().device_list = c.key;
    Show(1100);
    EXPECT_TRUE(Drawn(c.drawn)) << c.key;
    EXPECT_EQ(v().device_list, c.key);
  }
  v().devices.devices.clear();
  v().device_list = "nobody";
  Show(1100);
  EXPECT_TRUE(Drawn("invite")) << "an unknown device key shows the empty state";
  ClickKey("invite");
  EXPECT_EQ(actions_.log.back(), "pair-sheet  ");
}

TEST_F(DevicesWorkspaceTest, NarrowRosterAndEscapeOrder) {
  v().device_list = "pending:queue";
  Show(759);
  EXPECT_TRUE(Drawn("devices-roster")) << "narrow with the detail closed shows the roster";
  EXPECT_FALSE(Drawn("approval-workspace"));
  Show(760);
  EXPECT_FALSE(Drawn("devices-roster"));
  EXPECT_TRUE(Drawn("approval-workspace"));

  v().devices.detail_open = true;
  v().devices.renaming = true;
  EXPECT_TRUE(workspace_->Escape(v(), 759));
  EXPECT_FALSE(v().devices.renaming);
  EXPECT_TRUE(v().devices.detail_open) << "a rename is ended first";
  EXPECT_EQ(v().page, "devices");
  workspace_->Escape(v(), 759);
  EXPECT_FALSE(v().devices.detail_open);
  EXPECT_EQ(v().page, "devices");
  v().compact = true;
  workspace_->Escape(v(), 759);
  EXPECT_EQ(v().page, "history");
  EXPECT_TRUE(v().sidebar_hidden);

  v().page = "devices";
  v().devices.detail_open = true;
  v().compact = false;
  v().sidebar_hidden = false;
  workspace_->Escape(v(), 760);
  EXPECT_EQ(v().page, "history") << "wide: the detail stays and the history comes back";
  EXPECT_FALSE(v().sidebar_hidden);
}

TEST_F(DevicesWorkspaceTest, SidebarRowsSelect) {
  v().devices.channels = {ExternalChannel{.id = "ch-1", .name = "Team", .backend_id = "p"}};
  v().device_list = "local";
  v().compact = true;
  ShowPages(1100);
  struct Case {
    const char* row;
    const char* key;
  } cases[] = {{"peer-1", "peer-1"},
               {"channel:ch-1", "channel:ch-1"},
               {"channels:overview", "channels:overview"},
               {"pending:queue", "pending:queue"}};
  for (const Case& c : cases) {
    v().sidebar_hidden = false;
    v().devices.detail_open = false;
    v().devices.renaming = true;
    v().devices.note = "x";
    v().device_list = "local";
    ShowPages(1100);
    ClickKey(c.row);
    EXPECT_EQ(v().device_list, c.key) << c.row;
    EXPECT_TRUE(v().devices.detail_open) << c.row;
    EXPECT_FALSE(v().devices.renaming) << c.row;
    EXPECT_EQ(v().devices.note, "") << c.row;
    EXPECT_TRUE(v().sidebar_hidden) << "a compact window hides the main sidebar";
  }
}

TEST_F(DevicesWorkspaceTest, SidebarTexts) {
  EXPECT_EQ(PendingRowDescription(v()), "暂无待批准请求");
  v().devices.pending = {PendingDevice{.id = "a", .name = "A"},
                         PendingDevice{.id = "b", .name = "B"}};
  EXPECT_EQ(PendingRowDescription(v()), "A、B");
  EXPECT_EQ(RosterOS(Device{.id = "local"}), "linux");
  EXPECT_EQ(RosterOS(Device{.id = "p"}), "unknown");
  EXPECT_EQ(RosterOS(Device{.id = "p", .device_info = DeviceInfo{"phone", "beos"}}), "unknown");
  v().devices.sync_channels.push_back(SyncChannel{.id = "p", .implementation_id = "impl.p"});
  v().devices.sync_channels.push_back(SyncChannel{.id = "q"});
  EXPECT_EQ(ChannelSourceLabel(v(), ExternalChannel{.backend_id = "p"}), "impl.p");
  EXPECT_EQ(ChannelSourceLabel(v(), ExternalChannel{.backend_id = "q"}), "q");
  EXPECT_EQ(ChannelSourceLabel(v(), ExternalChannel{.backend_id = "gone"}), "gone");

  v().device_list = "pending:b";
  v().live->loaded = true;
  Show(1100);
  EXPECT_TRUE(Drawn("badge")) << "pending requests show their count";
  EXPECT_FALSE(Drawn("candidates")) << "no candidates, no section";
  EXPECT_TRUE(Drawn("external-channels")) << "the channel heading always shows";
  bool selected = false;
  gui::AccessibleTree tree = host_.Accessibility();
  for (const gui::AccessibleNode& n : tree.nodes) {
    if (n.name == "待批准请求" && n.role == gui::Role::kButton) {
      selected = n.Is(gui::kStateSelected);
    }
  }
  EXPECT_TRUE(selected) << "one request's key selects the pending row";
}

TEST_F(DevicesWorkspaceTest, PendingAnswersAndBusy) {
  v().devices.pending = {PendingDevice{.id = "req-1", .name = "Tablet"}};
  v().device_list = "pending:req-1";
  ShowPages(1100);
  EXPECT_TRUE(Drawn("queue"));
  ClickKey("accept");
  ClickKey("deny");
  EXPECT_EQ(actions_.log,
            (std::vector<std::string>{"approve req-1 accept", "approve req-1 reject"}));

  // A mutation runs: the answers are refused at once and shown disabled after the threshold.
  StartBusy(*v().live);
  ShowPages(1100);
  ClickKey("accept");
  EXPECT_EQ(actions_.log.size(), 2u);
  clock_.Advance(200);
  ShowPages(1100);
  ClickKey("accept");
  EXPECT_EQ(actions_.log.size(), 2u);
  EndBusy(*v().live);

  ClickKey("queue");
  EXPECT_EQ(v().device_list, "pending:queue");
}

TEST_F(DevicesWorkspaceTest, MarkAndEnter) {
  EXPECT_EQ(workspace_->Page(), "devices");
  EXPECT_EQ(workspace_->Mark(v()).badge, 0);
  EXPECT_FALSE(workspace_->SidebarTone(v()));
  v().device_list = "peer-1";
  workspace_->Enter(v());
  EXPECT_EQ(v().device_list, "peer-1") << "nothing waits: the selection stays";
  v().devices.pending = {PendingDevice{.id = "a"}, PendingDevice{.id = "b"}};
  RailMark m = workspace_->Mark(v());
  EXPECT_EQ(m.badge, 2);
  EXPECT_EQ(m.badge_tone, desktopkit::ToneDanger);
  EXPECT_EQ(workspace_->SidebarTone(v()), desktopkit::ToneDanger);
  workspace_->Enter(v());
  EXPECT_EQ(v().device_list, "pending:queue");
  v().devices.renaming = true;
  workspace_->Leave(v());
  EXPECT_FALSE(v().devices.renaming) << "leaving the page ends a rename";
}

// A route names a pending request: that request when it waits, else the queue; the selection
// before it does not matter.
TEST_F(DevicesWorkspaceTest, RoutesOpenThePendingRequestOrTheQueue) {
  v().devices.pending = {PendingDevice{.id = "a"}};
  struct Case {
    std::string_view target;
    std::string_view key;
  } cases[] = {{"a", "pending:a"}, {"", "pending:queue"}, {"gone", "pending:queue"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    v().device_list = "peer-1";
    v().devices.renaming = true;
    workspace_->Route(v(), c.target);
    EXPECT_EQ(v().device_list, c.key);
    EXPECT_EQ(v().page, "devices");
    EXPECT_FALSE(v().devices.renaming);
  }
}

TEST_F(DevicesWorkspaceTest, ToolbarAndSyncBanner) {
  v().live->loaded = true;
  v().live->config.config.sync.enabled = false;
  v().device_list = "pending:queue";
  Show(1100);
  ClickKey("refresh-devices");
  ClickKey("add-device");
  ClickKey("enable-sync");
  EXPECT_EQ(actions_.log, (std::vector<std::string>{"refresh ", "pair-sheet  ", "enable-sync"}));
  v().devices.refreshing = true;
  Show(1100);
  ClickKey("refresh-devices");
  EXPECT_EQ(actions_.log.size(), 3u) << "no second refresh while one runs";
}

TEST_F(DevicesWorkspaceTest, EveryPageDrawsInBothThemes) {
  v().devices.pending = {PendingDevice{.id = "req-1", .name = "Tablet", .by_code = true}};
  v().devices.candidates = {DeviceCandidate{.id = "cand-1", .name = "Laptop", .backend_id = "x"}};
  v().devices.channels = {ExternalChannel{.id = "ch-1", .name = "Team", .enabled = true}};
  for (bool dark : {false, true}) {
    for (const char* key : {"pending:queue", "candidate:cand-1", "local", "peer-1",
                            "channels:overview", "channel:ch-1"}) {
      v().device_list = key;
      ShowPages(1100, dark);
      EXPECT_EQ(v().device_list, key);
      EXPECT_TRUE(Drawn("devices-side-column")) << key;
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::devices
