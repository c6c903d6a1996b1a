#include "app/desktop/internal/desktopui/workspaces/devices/workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/devices/sidebar.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/workspace_test_util.h"

namespace zuvi::desktopui::devices {
namespace {

TEST_F(DevicesWorkspaceTest, SubtitleFollowsSyncAndChannels) {
  EXPECT_EQ(DevicesSubtitle(v()), "2 台在线 · 共 2 台");
  v().live->roster.devices[1].bindings.clear();
  EXPECT_EQ(DevicesSubtitle(v()), "1 台在线 · 共 2 台") << "a device without a path is offline";
  v().live->roster.devices.resize(1);
  EXPECT_EQ(DevicesSubtitle(v()), "1 台在线 · 共 1 台") << "this device, shown online, counts";
  v().live->roster.sync_channels[0].state = "disabled";
  EXPECT_EQ(DevicesSubtitle(v()), "仅本地模式");
  v().live->config.config.sync.enabled = false;
  EXPECT_EQ(DevicesSubtitle(v()), "仅本地模式") << "before the first load the channels decide";
  v().live->loaded = true;
  v().live->roster.sync_channels[0].state = "running";
  EXPECT_EQ(DevicesSubtitle(v()), "全局同步已关闭");
}

TEST_F(DevicesWorkspaceTest, DispatchOfEveryKeyForm) {
  v().live->roster.pending = {PendingDevice{.id = "req-1", .name = "Tablet", .fingerprint = "AB"}};
  v().live->roster.candidates = {DeviceCandidate{.id = "cand-1", .name = "Laptop"}};
  struct Case {
    const char* key;
    const char* drawn;
  } cases[] = {
      {"pending:queue", "approval-workspace"},
      {"pending:req-1", "pending-detail-req-1"},
      {"candidate:cand-1", "cand-detail"},
  };
  for (const Case& c : cases) {
    devices::State(v()).device_list = c.key;
    Show(1100);
    EXPECT_TRUE(Drawn(c.drawn)) << c.key;
    EXPECT_EQ(devices::State(v()).device_list, c.key);
  }
  v().live->roster.devices.clear();
  devices::State(v()).device_list = "nobody";
  Show(1100);
  EXPECT_TRUE(Drawn("invite")) << "an unknown device key shows the empty state";
  ClickKey("invite");
  EXPECT_EQ(actions_.log.back(), "pair-sheet  ");
}

TEST_F(DevicesWorkspaceTest, NarrowRosterAndEscapeOrder) {
  devices::State(v()).device_list = "pending:queue";
  Show(759);
  EXPECT_TRUE(Drawn("devices-roster")) << "narrow with the detail closed shows the roster";
  EXPECT_FALSE(Drawn("approval-workspace"));
  Show(760);
  EXPECT_FALSE(Drawn("devices-roster"));
  EXPECT_TRUE(Drawn("approval-workspace"));

  devices::State(v()).detail_open = true;
  devices::State(v()).renaming = true;
  EXPECT_TRUE(workspace_->Escape(v(), 759));
  EXPECT_FALSE(devices::State(v()).renaming);
  EXPECT_TRUE(devices::State(v()).detail_open) << "a rename is ended first";
  EXPECT_EQ(v().page, "devices");
  workspace_->Escape(v(), 759);
  EXPECT_FALSE(devices::State(v()).detail_open);
  EXPECT_EQ(v().page, "devices");
  v().compact = true;
  workspace_->Escape(v(), 759);
  EXPECT_EQ(v().page, "history");
  EXPECT_TRUE(v().sidebar_hidden);

  v().page = "devices";
  devices::State(v()).detail_open = true;
  v().compact = false;
  v().sidebar_hidden = false;
  workspace_->Escape(v(), 760);
  EXPECT_EQ(v().page, "history") << "wide: the detail stays and the history comes back";
  EXPECT_FALSE(v().sidebar_hidden);
}

TEST_F(DevicesWorkspaceTest, SidebarRowsSelect) {
  v().live->roster.channels = {ExternalChannel{.id = "ch-1", .name = "Team", .backend_id = "p"}};
  devices::State(v()).device_list = "local";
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
    devices::State(v()).detail_open = false;
    devices::State(v()).renaming = true;
    devices::State(v()).note = "x";
    devices::State(v()).device_list = "local";
    ShowPages(1100);
    ClickKey(c.row);
    EXPECT_EQ(devices::State(v()).device_list, c.key) << c.row;
    EXPECT_TRUE(devices::State(v()).detail_open) << c.row;
    EXPECT_FALSE(devices::State(v()).renaming) << c.row;
    EXPECT_EQ(devices::State(v()).note, "") << c.row;
    EXPECT_TRUE(v().sidebar_hidden) << "a compact window hides the main sidebar";
  }
}

TEST_F(DevicesWorkspaceTest, SidebarTexts) {
  EXPECT_EQ(PendingRowDescription(v()), "暂无待批准请求");
  v().live->roster.pending = {PendingDevice{.id = "a", .name = "A"},
                              PendingDevice{.id = "b", .name = "B"}};
  EXPECT_EQ(PendingRowDescription(v()), "A、B");
  EXPECT_EQ(RosterOS(Device{.id = "local"}), "linux");
  EXPECT_EQ(RosterOS(Device{.id = "p"}), "unknown");
  EXPECT_EQ(RosterOS(Device{.id = "p", .device_info = DeviceInfo{"phone", "beos"}}), "unknown");
  v().live->roster.sync_channels.push_back(SyncChannel{.id = "p", .implementation_id = "impl.p"});
  v().live->roster.sync_channels.push_back(SyncChannel{.id = "q"});
  EXPECT_EQ(ChannelSourceLabel(v(), ExternalChannel{.backend_id = "p"}), "impl.p");
  EXPECT_EQ(ChannelSourceLabel(v(), ExternalChannel{.backend_id = "q"}), "q");
  EXPECT_EQ(ChannelSourceLabel(v(), ExternalChannel{.backend_id = "gone"}), "gone");

  devices::State(v()).device_list = "pending:b";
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
  v().live->roster.pending = {PendingDevice{.id = "req-1", .name = "Tablet"}};
  devices::State(v()).device_list = "pending:req-1";
  ShowPages(1100);
  EXPECT_TRUE(Drawn("queue"));
  ClickKey("accept");
  ClickKey("deny");
  EXPECT_EQ(actions_.log,
            (std::vector<std::string>{"approve req-1 accept", "approve req-1 reject"}));

  // A mutation runs: the answers are refused at once but shown disabled only once it has run
  // 120 ms, so a quick answer does not flicker the buttons.
  auto accept_disabled = [&] {
    const gui::AccessibleTree tree = host_.Accessibility();
    const gui::AccessibleNode* n = tree.FindNamed(gui::Role::kButton, "接受");
    return n != nullptr && n->disabled;
  };
  StartBusy(*v().live);
  ShowPages(1100);
  EXPECT_FALSE(accept_disabled());
  ClickKey("accept");
  EXPECT_EQ(actions_.log.size(), 2u);
  clock_.Advance(119);
  ShowPages(1100);
  EXPECT_FALSE(accept_disabled()) << "still under the threshold";
  clock_.Advance(1);
  ShowPages(1100);
  EXPECT_TRUE(accept_disabled()) << "at 120 ms";
  ClickKey("accept");
  EXPECT_EQ(actions_.log.size(), 2u);
  EndBusy(*v().live);
  ShowPages(1100);
  EXPECT_FALSE(accept_disabled()) << "enabled again once the mutation ends";

  ClickKey("queue");
  EXPECT_EQ(devices::State(v()).device_list, "pending:queue");
}

TEST_F(DevicesWorkspaceTest, MarkAndEnter) {
  EXPECT_EQ(workspace_->Page(), "devices");
  EXPECT_EQ(workspace_->Mark(v()).badge, 0);
  EXPECT_FALSE(workspace_->SidebarTone(v()));
  devices::State(v()).device_list = "peer-1";
  workspace_->Enter(v());
  EXPECT_EQ(devices::State(v()).device_list, "peer-1") << "nothing waits: the selection stays";
  v().live->roster.pending = {PendingDevice{.id = "a"}, PendingDevice{.id = "b"}};
  RailMark m = workspace_->Mark(v());
  EXPECT_EQ(m.badge, 2);
  EXPECT_EQ(m.badge_tone, desktopkit::ToneDanger);
  EXPECT_EQ(workspace_->SidebarTone(v()), desktopkit::ToneDanger);
  workspace_->Enter(v());
  EXPECT_EQ(devices::State(v()).device_list, "pending:queue");
  devices::State(v()).renaming = true;
  workspace_->Leave(v());
  EXPECT_FALSE(devices::State(v()).renaming) << "leaving the page ends a rename";
}

// A route names a pending request: that request when it waits, else the queue; the selection
// before it does not matter.
TEST_F(DevicesWorkspaceTest, RoutesOpenThePendingRequestOrTheQueue) {
  v().live->roster.pending = {PendingDevice{.id = "a"}};
  struct Case {
    std::string_view target;
    std::string_view key;
  } cases[] = {{"a", "pending:a"}, {"", "pending:queue"}, {"gone", "pending:queue"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    devices::State(v()).device_list = "peer-1";
    devices::State(v()).renaming = true;
    workspace_->Route(v(), c.target);
    EXPECT_EQ(devices::State(v()).device_list, c.key);
    EXPECT_EQ(v().page, "devices");
    EXPECT_FALSE(devices::State(v()).renaming);
  }
}

TEST_F(DevicesWorkspaceTest, ToolbarAndSyncBanner) {
  v().live->loaded = true;
  v().live->config.config.sync.enabled = false;
  devices::State(v()).device_list = "pending:queue";
  Show(1100);
  ClickKey("refresh-devices");
  ClickKey("add-device");
  ClickKey("enable-sync");
  EXPECT_EQ(actions_.log, (std::vector<std::string>{"refresh ", "pair-sheet  ", "enable-sync"}));
  devices::State(v()).refreshing = true;
  Show(1100);
  ClickKey("refresh-devices");
  EXPECT_EQ(actions_.log.size(), 3u) << "no second refresh while one runs";
}

TEST_F(DevicesWorkspaceTest, EveryPageDrawsInBothThemes) {
  v().live->roster.pending = {PendingDevice{.id = "req-1", .name = "Tablet", .by_code = true}};
  v().live->roster.candidates = {
      DeviceCandidate{.id = "cand-1", .name = "Laptop", .backend_id = "x"}};
  v().live->roster.channels = {ExternalChannel{.id = "ch-1", .name = "Team", .enabled = true}};
  for (bool dark : {false, true}) {
    for (const char* key : {"pending:queue", "candidate:cand-1", "local", "peer-1",
                            "channels:overview", "channel:ch-1"}) {
      devices::State(v()).device_list = key;
      ShowPages(1100, dark);
      EXPECT_EQ(devices::State(v()).device_list, key);
      EXPECT_TRUE(Drawn("devices-side-column")) << key;
    }
  }
}

// The pages as the shell draws them, at 1x and 2x in both themes, each with what makes it
// itself on screen: this device, a trusted device with its path's policy panel open, the
// pending queue, an external channel, the channel overview and the narrow roster. With
// ZUVI_SCREENSHOT_DIR set each is written there as a PNG.
TEST_F(DevicesWorkspaceTest, PagesAtBothScalesAndThemes) {
  v().live->roster.devices[0].device_id = "3f9a1c7e-55d2-4b80-9e61-0c2d7a4b18f3";
  v().live->roster.devices[1].bindings[0].implementation_id = "builtin.p2p";
  v().live->roster.pending = {
      PendingDevice{.id = "req-1",
                    .name = "Tablet",
                    .by_code = true,
                    .fingerprint = "0123 4567 89ab cdef 0123 4567 89ab cdef"},
      PendingDevice{.id = "req-2",
                    .name = "Work laptop",
                    .via = "builtin.p2p",
                    .fingerprint = "fedc ba98 7654 3210 fedc ba98 7654 3210"}};
  v().live->roster.channels = {ExternalChannel{.id = "ch-1",
                                               .name = "Team room",
                                               .backend_id = "plugin.chat",
                                               .enabled = true,
                                               .auto_apply = true,
                                               .revision = 3,
                                               .last_error = "remove_failed"}};
  v().live->roster.sync_channels.push_back(SyncChannel{.id = "plugin.chat", .state = "stalled"});
  struct Page {
    const char* name;
    const char* key;
    float width;
    const char* shows;  // the element that makes the page itself
  } pages[] = {
      {"local", "local", 1100, "copy-id"},
      {"trusted-policy", "peer-1", 1100, "policy-body"},
      {"pending-queue", "pending:queue", 1100, "approval-workspace"},
      {"external-channel", "channel:ch-1", 1100, "ext-ch-detail"},
      {"channel-overview", "channels:overview", 1100, "plugins"},
      {"narrow-roster", "peer-1", 759, "devices-roster"},
  };
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  for (float scale : {1.0f, 2.0f}) {
    for (bool dark : {false, true}) {
      for (const Page& p : pages) {
        SCOPED_TRACE(std::string(p.name) + (dark ? " dark @" : " light @") +
                     std::to_string(static_cast<int>(scale)));
        devices::State(v()).device_list = p.key;
        devices::State(v()).detail_open = false;
        Show(p.width, dark, scale);
        Show(p.width, dark, scale);
        EXPECT_EQ(devices::State(v()).device_list, p.key);
        EXPECT_TRUE(Drawn(p.shows));
        EXPECT_EQ(host_.desc().size.w, p.width) << "laid out in logical pixels";
        if (dir == nullptr) continue;
        const std::string file = std::string("devices-") + p.name + (dark ? "-dark" : "-light") +
                                 (scale == 2 ? "@2x" : "") + ".png";
        ASSERT_TRUE(host_.SavePng(std::filesystem::path(dir) / file));
      }
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::devices
