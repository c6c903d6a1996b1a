#include "app/desktop/internal/desktopui/workspaces/history/sending/dock.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/dock_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/history_dock.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::sending {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

Device D(std::string id, bool online, std::vector<std::string> paths = {}) {
  Device d{.id = id, .name = "name-" + id, .online = online};
  for (std::string& p : paths) d.bindings.push_back({.connection_path = std::move(p)});
  return d;
}

TargetStatus T(std::string state, int64_t sent, int64_t total) {
  return {.target_id = "d",
          .state = std::move(state),
          .progress = TransferProgress{.bytes_sent = sent, .total_bytes = total}};
}

class DockTest : public ::testing::Test {
 protected:
  DockTest() {
    v.live = std::make_unique<LiveState>();
    v.live->core = std::make_shared<LiveCore>(base::Context::Background(clock), nullptr);
  }
  void StartSend(std::string request = "req") {
    v.live->send.cancel = base::WithCancel(base::Context::Background()).second;
    v.live->send.request = std::move(request);
  }
  base::ManualClock clock{kNow};
  ViewState v;
};

TEST_F(DockTest, TargetsCarryTheirLinkTagAndSkipTheLocalDevice) {
  v.live->roster.devices = {D("local", true), D("off", false, {"direct"}),
                            D("p2p", true, {"derp", "direct"}), D("relay", true, {"derp"}),
                            D("bare", true)};
  std::vector<desktopkit::ActionDockTarget> t = DockTargets(v);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].ID, "off");
  EXPECT_EQ(t[0].LinkTag, "中转待取");
  EXPECT_EQ(t[1].LinkTag, "P2P");
  EXPECT_EQ(t[2].LinkTag, "在线");
  EXPECT_EQ(t[3].LinkTag, "在线");
  EXPECT_FALSE(t[0].Disabled);
  StartSend();
  for (const auto& target : DockTargets(v)) EXPECT_TRUE(target.Disabled) << target.ID;
}

TEST_F(DockTest, TransferStateLabelsAndPercentage) {
  EXPECT_FALSE(ActionDockTransfer(v, "h1").Sending);
  StartSend("req");
  struct Case {
    std::string stage;
    bool cancelling;
    std::string want;
  };
  const Case cases[] = {{"sending", false, "正在发送…"},       {"scanning", false, "正在扫描目录…"},
                        {"preparing", false, "正在准备目录…"}, {"processing", false, "正在提交…"},
                        {"", false, "正在准备发送…"},          {"other", false, "正在准备发送…"},
                        {"sending", true, "正在取消…"}};
  for (const Case& c : cases) {
    v.live->send.stage = c.stage;
    v.live->send.cancelling = c.cancelling;
    desktopkit::ActionDockTransfer t = ActionDockTransfer(v, "h1");
    EXPECT_TRUE(t.Sending);
    EXPECT_EQ(t.SendingLabel, c.want) << c.stage;
    EXPECT_EQ(t.CanCancel, !c.cancelling);
    EXPECT_EQ(t.CancelLabel, "取消");
  }

  v.live->send.cancelling = false;
  EXPECT_FALSE(ActionDockTransfer(v, "h1").Progress) << "no operation: a bar without a figure";
  v.live->tracking.active_ops = {
      {.id = "a", .history_id = "h1", .targets = {T("sending", 30, 100), T("sent", 100, 100)}},
      {.id = "b", .request_id = "req", .history_id = "h9", .targets = {T("queued", 10, 100)}},
      {.id = "c", .history_id = "other", .targets = {T("sending", 0, 100)}},
      {.id = "d", .history_id = "h1", .targets = {T("sending", 5, 0)}},
  };
  std::optional<double> p = ActionDockTransfer(v, "h1").Progress;
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(*p, 20);  // (30 + 10) of (100 + 100)
}

TEST_F(DockTest, SendMenuRows) {
  v.live->roster.devices = {D("local", true)};
  std::vector<desktopkit::MenuEntry> only_local = SendMenuItems(v);
  ASSERT_EQ(only_local.size(), 1u);
  EXPECT_EQ(only_local[0].ID, "all");
  EXPECT_TRUE(only_local[0].Disabled);

  v.live->roster.devices = {D("local", true), D("a", true), D("b", false)};
  std::vector<desktopkit::MenuEntry> rows = SendMenuItems(v);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Label, "所有设备");
  EXPECT_EQ(rows[0].Icon, "devices");
  EXPECT_FALSE(rows[0].Disabled);
  EXPECT_TRUE(rows[1].Separator);
  EXPECT_EQ(rows[1].ID, "devices");
  EXPECT_EQ(rows[2].ID, "a");
  EXPECT_EQ(rows[2].Label, "name-a");
  EXPECT_TRUE(rows[3].Icon.empty());
  StartSend();
  for (const auto& r : SendMenuItems(v)) {
    if (!r.Separator) {
      EXPECT_TRUE(r.Disabled) << r.ID;
    }
  }
}

TEST_F(DockTest, MoreMenuOrder) {
  Entry e;
  e.id = "h1";
  std::vector<desktopkit::MenuEntry> plain = DockMoreMenu(v, e, {});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].ID, "tags");
  EXPECT_EQ(plain[1].ID, "delete");
  EXPECT_TRUE(plain[1].Destructive);
  DockHooks hooks{.plugin_actions = [](const ViewState&, const Entry&) {
    return std::vector<desktopkit::MenuEntry>{{.ID = "action:x", .Label = "X"}};
  }};
  std::vector<desktopkit::MenuEntry> with = DockMoreMenu(v, e, hooks);
  ASSERT_EQ(with.size(), 4u);
  EXPECT_EQ(with[0].ID, "action:x");
  EXPECT_EQ(with[1].ID, "dock-act-sep");
  EXPECT_TRUE(with[1].Separator);
}

// The dock drawn headless for one entry.
class HistoryDockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk = std::make_unique<Desktop>(base::Context::Background(clock), fake);
    Entry e;
    e.id = "h1";
    e.title = "hello";
    v().live->history_rows.entries.push_back(e);
    SetSelectedID(v(), "h1");
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit.WorkspaceCanvas()).Children([&] {
        HistoryDock(ui, v(), kit, Current(v()));
      });
    });
  }
  void TearDown() override { desk->Close(); }
  ViewState& v() { return desk->view(); }
  bool Shows(std::string_view name) {
    for (const gui::AccessibleNode& n : host.Accessibility().nodes) {
      if (n.name == name) return true;
    }
    return false;
  }

  base::ManualClock clock{kNow};
  std::shared_ptr<testing::FakeClient> fake = std::make_shared<testing::FakeClient>();
  std::unique_ptr<Desktop> desk;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{600, 400}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
};

TEST_F(HistoryDockTest, CopiedLabelTurnsBackWithoutInput) {
  InstallDockCommands(v());
  ASSERT_TRUE(v().commands.Run<cmd::EntryCopied>(v(), std::string_view("h1")));
  EXPECT_EQ(SendDock(std::as_const(v())).copied_until, kNow + kDockCopiedMs);
  host.Frame();
  EXPECT_TRUE(host.Bounds("chk")) << "the copied check mark";
  clock.Advance(1500 + kCopiedRedrawSlackMs);
  EXPECT_TRUE(host.FrameIfDue()) << "the dock asked for the frame that turns the label back";
  EXPECT_FALSE(host.Bounds("chk"));
}

TEST_F(HistoryDockTest, RunningSendShowsItsStageOnAnyEntry) {
  v().live->send.cancel = base::WithCancel(base::Context::Background()).second;
  v().live->send.stage = "processing";
  host.Frame();
  host.Frame();
  EXPECT_TRUE(Shows("正在提交…")) << host.Accessibility().Dump();
  v().live->send = {};
}

TEST_F(HistoryDockTest, CancelPressedCancelsTheRunningSendOnce) {
  auto [send_ctx, cancel] = base::WithCancel(base::Context::Background());
  v().live->send.cancel = cancel;
  v().live->send.request = "req";
  host.Frame();
  host.Frame();
  host.Click(host.Center("cancel"));
  host.Frame();
  EXPECT_TRUE(v().live->send.cancelling);
  EXPECT_TRUE(send_ctx.Done());
  host.Frame();
  EXPECT_EQ(ActionDockTransfer(v(), "h1").SendingLabel, "正在取消…");
  EXPECT_FALSE(ActionDockTransfer(v(), "h1").CanCancel);
  v().live->send = {};
}

TEST_F(HistoryDockTest, QuickSendGoesToTheRecentTarget) {
  v().live->roster.devices = {{.id = "local", .name = "This PC"},
                              {.id = "d1", .name = "Laptop", .online = true}};
  SendDock(v()).last_target = "d1";
  host.Frame();
  host.Frame();
  host.Click(host.Center("quick-send"));
  host.Frame();
  EXPECT_TRUE(v().live->send.running());
  EXPECT_EQ(SendDock(v()).last_target, "d1");
}

}  // namespace
}  // namespace zuvi::desktopui::sending
