#include "app/desktop/internal/desktopui/toasts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/projections.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui {
namespace {

class ToastTest : public ::testing::Test {
 protected:
  ToastTest() {
    v.live = std::make_unique<LiveState>();
    v.language = "zh-CN";
  }
  const vadorir::ToastStore::Record* Find(std::string_view id) {
    for (const auto& r : v.toasts.items()) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
  void AddPending(std::string id, int64_t revision, std::string name = "Phone") {
    v.live->pending[id] = api::PendingPeer{.id = id};
    v.live->roster.pending.push_back({id, name, "", false, "", revision, "desktop", {}});
  }
  // A sync channel as the roster projects it: `restart` when its own change waits for a restart.
  void AddChannel(std::string state, bool restart) {
    SyncChannel c;
    c.id = "builtin.p2p";
    c.state = std::move(state);
    c.restart = restart;
    v.live->roster.sync_channels.push_back(std::move(c));
    v.live->roster.restart_pending = v.live->roster.restart_pending || restart;
  }
  ViewState v;
};

// The stack as the window draws it, light and dark: an information toast with its description, an
// error with its action, and a running action with its progress (ZUVI_SCREENSHOT_DIR keeps the
// pictures).
TEST_F(ToastTest, TheStackDrawsEachKindInBothThemes) {
  v.live->connected = true;
  v.live->loaded = true;
  ToastInfo(v, "已复制到剪贴板", {.Description = "会议纪要：下周一上午十点评审同步方案"});
  ToastError(v, "操作未能确认完成。请刷新数据后检查结果。",
             {.Actions = {vadorir::ToastAction{.Label = "重试"}}});
  ToastInfo(v, "正在运行动作…", {.ID = "action-run", .Loading = true, .Progress = 0.4f});
  base::ManualClock clock(1'765'000'000'000);
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {720, 420}, .scale = 1});
    host.SetView([&](gui::Ui& ui) {
      ui.Root().Background(desktopkit::For(dark).WorkspaceCanvas()).Children([&] {
        SyncStateToasts(v);
        DrawToasts(v, ui, dark, ToastPlace{});
      });
    });
    for (int i = 0; i < 20; ++i) {  // the entrance animation to its end
      host.Frame();
      clock.Advance(16);
    }
    const std::string tree = host.Accessibility().Dump();
    for (const char* text : {"已复制到剪贴板", "会议纪要：下周一上午十点评审同步方案",
                             "操作未能确认完成。请刷新数据后检查结果。", "重试", "正在运行动作…"}) {
      EXPECT_NE(tree.find(text), std::string::npos) << text;
    }
    if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
      std::filesystem::create_directories(dir);
      const std::string name = std::string("toasts-") + (dark ? "dark" : "light") + ".png";
      EXPECT_TRUE(host.SavePng(std::filesystem::path(dir) / name).has_value());
    }
  }
}

TEST_F(ToastTest, ApplyErrorDismissalHoldsForTheSameTextOnly) {
  v.live->config.apply_error = "boom";
  SyncStateToasts(v);
  ASSERT_NE(Find("config-apply-error"), nullptr);
  EXPECT_TRUE(Find("config-apply-error")->options.Actions.empty());  // no restarter
  v.toasts.Dismiss("config-apply-error");                            // the user closes it
  SyncStateToasts(v);
  EXPECT_EQ(Find("config-apply-error"), nullptr);
  v.live->config.apply_error = "other";
  SyncStateToasts(v);
  EXPECT_NE(Find("config-apply-error"), nullptr);
}

TEST_F(ToastTest, AConditionThatEndsRecordsNoDismissal) {
  v.live->config.error = "bad file";
  SyncStateToasts(v);
  ASSERT_NE(Find("config-invalid"), nullptr);
  v.live->config.error.clear();
  SyncStateToasts(v);
  EXPECT_EQ(Find("config-invalid"), nullptr);
  EXPECT_EQ(v.toast_memory.dismissed_cfg_err, "");
  v.live->config.error = "bad file";  // the same error comes back: shown again
  SyncStateToasts(v);
  EXPECT_NE(Find("config-invalid"), nullptr);
}

TEST_F(ToastTest, RestartKeys) {
  struct Case {
    const char* name;
    std::function<void()> set;
    std::string title;
  };
  const Case cases[] = {
      {"window frame alone", [&] { v.window_frame = true; }, "部分设置将在下次启动时生效。"},
      {"plugin restart with the frame changed, elsewhere",
       [&] { v.live->config.restart_required = {"plugins.x"}; }, "部分设置将在下次启动时生效。"},
      {"plugin restart on the plugins workspace", [&] { v.page = "plugins"; },
       "插件设置已保存。请退出并重新启动桌面端以生效。"},
      {"devices with no running channel",
       [&] {
         v.page = "devices";
         AddChannel("disabled", true);
       },
       "同步渠道配置已更改，请退出并重新启动桌面端以生效。"},
  };
  v.live->restart_app = [](bool, std::function<void(base::Status)>) {};
  for (const Case& c : cases) {
    c.set();
    SyncStateToasts(v);
    const auto* t = Find("restart-required");
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->title, c.title) << c.name;
    EXPECT_EQ(t->options.Actions.size(), 1u) << c.name;
  }
}

// A restart key the user closed stays closed when the window comes back to it from a page that
// shows another key: that page's toast does not stay up in its place with its own title.
TEST_F(ToastTest, AClosedRestartKeyTakesDownAnotherPagesToast) {
  v.live->config.restart_required = {"plugins.lua"};
  v.page = "plugins";
  SyncStateToasts(v);
  ASSERT_NE(Find("restart-required"), nullptr);
  v.toasts.Dismiss("restart-required");  // the user closes "plugins"
  SyncStateToasts(v);
  EXPECT_EQ(Find("restart-required"), nullptr);

  v.page = "devices";
  AddChannel("disabled", true);
  SyncStateToasts(v);
  const auto* devices = Find("restart-required");
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->title, "同步渠道配置已更改，请退出并重新启动桌面端以生效。");

  v.page = "plugins";
  SyncStateToasts(v);
  EXPECT_EQ(Find("restart-required"), nullptr) << Find("restart-required")->title;
  v.page = "devices";
  SyncStateToasts(v);
  EXPECT_NE(Find("restart-required"), nullptr) << "the devices key was never closed";
}

// A closed restart toast stays closed while its cause lasts, however the pages in between showed
// other keys, and comes back only with its cause.
TEST_F(ToastTest, AClosedRestartToastComesBackOnlyWithItsCause) {
  v.live->config.restart_required = {"history.max_items"};
  v.page = "history";
  SyncStateToasts(v);
  ASSERT_NE(Find("restart-required"), nullptr);
  v.toasts.Dismiss("restart-required");  // the user closes "service"

  // Devices shows its own key; the user closes that too, and goes back.
  v.page = "devices";
  AddChannel("disabled", true);
  SyncStateToasts(v);
  ASSERT_NE(Find("restart-required"), nullptr);
  v.toasts.Dismiss("restart-required");
  for (const char* page : {"history", "devices", "settings", "history"}) {
    v.page = page;
    SyncStateToasts(v);
    EXPECT_EQ(Find("restart-required"), nullptr) << page;
  }

  // The cause ends, and comes again: the toast with it.
  v.live->config.restart_required.clear();
  v.live->roster.sync_channels.clear();
  v.live->roster.restart_pending = false;
  SyncStateToasts(v);
  EXPECT_EQ(Find("restart-required"), nullptr);
  v.live->config.restart_required = {"history.max_items"};
  SyncStateToasts(v);
  ASSERT_NE(Find("restart-required"), nullptr);
  EXPECT_EQ(Find("restart-required")->title, "部分设置将在下次启动时生效。");
}

// A plugin switched on waits for a restart, and the roster counts it among the restarts due:
// Devices does not call it a change of the sync channels, which are unchanged and running.
TEST_F(ToastTest, DevicesNamesARestartOnlyForAChangeOfASyncChannel) {
  v.live->restart_app = [](bool, std::function<void(base::Status)>) {};
  AddChannel("running", false);
  v.live->config.restart_required = {"plugins.lua"};
  v.live->roster.restart_pending = true;  // as the roster counts a plugin's change
  v.page = "devices";
  SyncStateToasts(v);
  ASSERT_NE(Find("restart-required"), nullptr);
  EXPECT_EQ(Find("restart-required")->title, "插件设置已保存。请退出并重新启动桌面端以生效。");
  v.toasts.Dismiss("restart-required");  // the user closes it
  for (const char* page : {"plugins", "history", "devices"}) {
    v.page = page;
    SyncStateToasts(v);
    EXPECT_EQ(Find("restart-required"), nullptr) << page;
  }

  // The channel's own change is one: Devices names it.
  v.live->roster.sync_channels[0].restart = true;
  SyncStateToasts(v);
  ASSERT_NE(Find("restart-required"), nullptr);
  EXPECT_EQ(Find("restart-required")->title, "同步渠道设置已保存，请退出并重新启动桌面端以生效。");
}

TEST_F(ToastTest, PendingDevices) {
  v.live->roster.devices.push_back({.id = "known", .name = "Laptop"});
  AddPending("known", 3, "Laptop");
  SyncStateToasts(v);
  const auto* t = Find("pending-devices");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->title, "Laptop 请求新增同步路径");
  AddPending("b", 1);
  AddPending("c", 1);
  SyncStateToasts(v);
  EXPECT_EQ(Find("pending-devices")->title, "3 台设备正在等待批准");
  // The devices workspace removes it and records the requests it showed.
  v.page = "devices";
  SyncStateToasts(v);
  EXPECT_EQ(Find("pending-devices"), nullptr);
  v.page = "history";
  SyncStateToasts(v);
  EXPECT_EQ(Find("pending-devices"), nullptr);
  AddPending("d", 1);  // a new request brings it back
  SyncStateToasts(v);
  EXPECT_NE(Find("pending-devices"), nullptr);
  EXPECT_EQ(PendingSignature(v), "b:1,c:1,d:1,known:3");
}

TEST(ProjectionTest, Peers) {
  api::PeerStatus p;
  p.id = "p";
  p.name = "  ";
  p.user_name = " Ann ";
  auto binding = base::json::Parse(
      R"({"id":"b","instance_id":"inst","state":"authorized","policy":{"files":"send_only"},"last_active_ms":0})");
  p.bindings.push_back(*binding);
  Device d = ProjectLivePeer({}, p, 0);
  EXPECT_EQ(d.icon, "desktop");
  EXPECT_EQ(d.DisplayName(), "Ann");
  ASSERT_EQ(d.bindings.size(), 1u);
  EXPECT_EQ(d.bindings[0].implementation_id, "inst");
  EXPECT_EQ(d.bindings[0].policy, (BindingPolicy{"bidirectional", "bidirectional", "send_only"}));
  EXPECT_EQ(d.bindings[0].last_active, "");
  EXPECT_EQ(d.last_seen, "");
  p.device_info = *base::json::Parse(R"({"kind":"watch","os":"beos"})");
  d = ProjectLivePeer({{"inst", "impl"}}, p, 0);
  EXPECT_EQ(d.icon, "devices");
  EXPECT_EQ(d.device_info->kind, "unknown");
  EXPECT_EQ(d.device_info->os, "unknown");
  EXPECT_EQ(d.bindings[0].implementation_id, "impl");
  p.device_info = *base::json::Parse(R"({"kind":"phone","os":"beos"})");
  EXPECT_EQ(ProjectLivePeer({}, p, 0).device_info->kind, "phone");
  Device blank;
  EXPECT_EQ(blank.DisplayName(), "未命名设备");
}

TEST(ProjectionTest, SyncPolicyLabels) {
  EXPECT_EQ(SyncPolicyLabel({}, {}, {}, 0), "文本 · 图片 · 文件");
  EXPECT_EQ(SyncPolicyLabel({}, false, true, 10'485'760), "文本 · 文件 ≤10 MiB");
  EXPECT_EQ(SyncPolicyLabel({}, {}, {}, 1'048'575), "文本 · 图片 · 文件 ≤0 MiB");
  EXPECT_EQ(SyncPolicyLabel(false, false, false, 0), "");
}

TEST(ProjectionTest, ChannelsAndPairingBackend) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  ProjectLiveSyncChannels(v);
  ASSERT_EQ(v.live->roster.sync_channels.size(), 1u);
  const SyncChannel& p2p = v.live->roster.sync_channels[0];
  EXPECT_EQ(p2p.id, "builtin.p2p");
  EXPECT_EQ(p2p.state, "disabled");
  EXPECT_TRUE(p2p.restart);
  EXPECT_TRUE(v.live->roster.restart_pending);
  EXPECT_EQ(p2p.policy, "文本 · 图片 · 文件");

  v.live->sync_backends = {{.state = "running", .id = "A", .pairing = true},
                           {.state = "running", .id = "B", .pairing = true}};
  ProjectLiveSyncChannels(v);
  EXPECT_EQ(v.live->pairing_backend, "B");
  v.live->pairing_backend = "A";
  ProjectLiveSyncChannels(v);
  EXPECT_EQ(v.live->pairing_backend, "A");
  v.live->pairing_backend.clear();
  v.live->sync_backends.insert(v.live->sync_backends.begin(),
                               {.state = "running", .id = "builtin.p2p", .pairing = true});
  ProjectLiveSyncChannels(v);
  EXPECT_EQ(v.live->pairing_backend, "builtin.p2p");

  v.live->sync_backends.clear();
  v.live->external_plugins = {
      {.capabilities = {"sync_backend"}, .id = "ext", .configured_enabled = true}};
  ProjectLiveSyncChannels(v);
  ASSERT_EQ(v.live->roster.sync_channels.size(), 2u);
  EXPECT_EQ(v.live->roster.sync_channels[1].id, "ext");
  EXPECT_TRUE(v.live->roster.sync_channels[1].restart);
}

}  // namespace
}  // namespace zuvi::desktopui
