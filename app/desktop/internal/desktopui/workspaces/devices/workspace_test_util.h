// The devices workspace drawn as the shell draws it, for the pages' headless tests.
#pragma once

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopkit/split.h"
#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/workspaces/devices/actions_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/sidebar.h"
#include "app/desktop/internal/desktopui/workspaces/devices/workspace.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::devices {

// The workspace drawn as the shell draws it: the split view around its content. The Desktop is
// never polled; the tests put the roster in place themselves.
class DevicesWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_ = std::make_unique<Desktop>(base::Context::Background(clock_), fake_);
    ViewState& v = this->v();
    InstallDevicesCommands(v);
    v.page = "devices";
    v.live->roster.devices = {
        Device{.id = "local", .name = "This box", .icon = "desktop", .online = true},
        Device{.id = "peer-1",
               .name = "Phone",
               .icon = "phone",
               .device_info = DeviceInfo{"phone", "android"},
               .bindings = {DeviceBinding{.id = "b1",
                                          .instance_id = "builtin.p2p",
                                          .state = "authorized",
                                          .sync_enabled = true,
                                          .connection = "connected",
                                          .connection_path = "direct"}}},
    };
    v.live->roster.sync_channels = {SyncChannel{.id = "builtin.p2p", .state = "running"}};
  }
  void TearDown() override { desk_->Close(); }
  ViewState& v() { return desk_->view(); }

  void Show(float width, bool dark = false, float scale = 1) {
    host_.Resize({width, 700}, scale);
    kit_ = desktopkit::For(dark);
    host_.SetView([this, width](gui::Ui& ui) {
      ui.Root().Background(kit_.WorkspaceCanvas()).Children([&] {
        WorkspaceFrame frame{ui, v(), kit_, kit_.Dark, 1, width, host_toolbars_};
        WorkspaceLayout l = workspace_->Build(frame);
        l.props.ContentScale = 1;
        props_ = l.props;
        desktopkit::SplitView(kit_, ui, l.props, l.content);
      });
    });
    host_.Frame();
  }
  // The roster and the detail side by side without the split view around them: the pages' own
  // tests, which need no frame and lay out far faster.
  void ShowPages(float width, bool dark = false) {
    host_.SetSize({width, 900});
    kit_ = desktopkit::For(dark);
    host_.SetView([this, width](gui::Ui& ui) {
      ui.Root().Background(kit_.WorkspaceCanvas()).Children([&] {
        EnsureDeviceSelection(v());
        DetailContext c{ui, v(), kit_, actions_, hooks_};
        ui.Row("pages").Grow(1).Children([&] {
          ui.Column("side").Width(240).Children([&] { DevicesSidebar(c, false, true); });
          ui.Column("detail").Grow(1).Gap(16).Children([&] {
            DeviceSyncWarning(c);
            DeviceDetail(c, DetailWidthBudget(v(), width));
          });
        });
      });
    });
    host_.Frame();
  }
  void ClickKey(std::string_view key) {
    gui::Point p = host_.Center(key);
    ASSERT_GE(p.x, 0) << key << " is not drawn";
    host_.Click(p);
    host_.Frame();
  }
  bool Drawn(std::string_view key) const { return host_.Bounds(key).has_value(); }

  base::ManualClock clock_{1'700'000'000'000};
  std::shared_ptr<desktopui::testing::FakeClient> fake_ =
      std::make_shared<desktopui::testing::FakeClient>();
  std::unique_ptr<Desktop> desk_;
  testing::RecordingActions actions_;
  std::unique_ptr<desktopui::Workspace> workspace_ = NewDevicesWorkspace(actions_);
  HostToolbars host_toolbars_;
  DevicesHooks hooks_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{1100, 700}, 1}};
  desktopkit::Kit kit_ = desktopkit::For(false);
  desktopkit::SplitViewProps props_;
};

}  // namespace zuvi::desktopui::devices
