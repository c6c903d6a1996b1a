#include "app/desktop/internal/desktopui/workspaces/transfers/centre.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/live_operations.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/state.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/tasks.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/transfers_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::transfers {
namespace {

using testing::kNow;
using testing::Target;
using testing::WithError;
using testing::WithProgress;

class CentreTest : public testing::TransfersTest {
 protected:
  Operation ReceiveOp(std::string id, ReceiveOperation r, std::string phase) {
    return {.id = std::move(id),
            .kind = "receive",
            .created_at_ms = kNow,
            .updated_at_ms = kNow,
            .phase = std::move(phase),
            .receive = std::move(r)};
  }
  desktopkit::TransferCenterProps Props() {
    std::optional<desktopkit::TransferCenterProps> p = TransferCenterPropsFor(v, false);
    EXPECT_TRUE(p.has_value());
    return p.value_or(desktopkit::TransferCenterProps{});
  }
};

TEST_F(CentreTest, NothingWithoutALiveModel) {
  ViewState bare;
  EXPECT_FALSE(SidebarTransferVisible(bare));
  EXPECT_FALSE(TransferSidebarBadgeTone(bare));
  EXPECT_FALSE(TransferCenterPropsFor(bare, false));
  TransferCentre(v).popover_open = true;
  EXPECT_FALSE(TransferCenterPropsFor(v, false));
  EXPECT_FALSE(TransferCentre(v).popover_open) << "closed when nothing is left to show";
}

// The popover closes by itself once the user's request leaves nothing to list, and stays open
// while something is left (the window's own send counts).
TEST_F(CentreTest, ThePopoverClosesWhenItsRequestsLeaveNothing) {
  enum class Act { kRemoveLast, kClearFinished, kDiscardReceive };
  struct Case {
    const char* what;
    Act act;
    bool own_send;  // the window's own send runs
    bool open_after;
  } cases[] = {
      {"the last one removed", Act::kRemoveLast, false, false},
      {"the last one removed while the own send runs", Act::kRemoveLast, true, true},
      {"the finished ones cleared, a running one left", Act::kClearFinished, false, true},
      {"the only receive discarded", Act::kDiscardReceive, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v.live->send = {};
    if (c.own_send) RunOwnSend("own");
    Operation running = SendOp("run", {Target("d", "sending")}, "sending");
    Operation done = SendOp("done", {Target("d", "sent")}, "succeeded");
    Operation rx = ReceiveOp("rx", {.peer_id = "phone", .state = "receiving"}, "receiving");
    switch (c.act) {
      case Act::kRemoveLast:
        v.live->tracking.transfer_ops = {done};
        break;
      case Act::kClearFinished:
        v.live->tracking.transfer_ops = {running, done};
        break;
      case Act::kDiscardReceive:
        v.live->tracking.transfer_ops = {rx};
        break;
    }
    TransferCentre(v).popover_open = true;
    desktopkit::TransferCenterProps p = Props();
    switch (c.act) {
      case Act::kRemoveLast:
        p.OnRemoveTask("done");
        break;
      case Act::kClearFinished:
        p.OnClearFinished();
        break;
      case Act::kDiscardReceive:
        p.OnCancelTask("rx");
        break;
    }
    EXPECT_EQ(TransferCentreOpen(v), c.open_after);
  }
  v.live->send = {};
}

TEST_F(CentreTest, PendingTaskStandsForTheOwnSendUntilItsOperationIsTracked) {
  RunOwnSend("req");
  v.live->send.stage = "processing";
  EXPECT_TRUE(SidebarTransferVisible(v));
  desktopkit::TransferCenterProps p = Props();
  ASSERT_EQ(p.Tasks.size(), 1u);
  EXPECT_EQ(p.Tasks[0].ID, kPendingSendID);
  EXPECT_EQ(p.Tasks[0].StatusText, "正在提交…");
  EXPECT_TRUE(p.Tasks[0].CanCancel);
  EXPECT_EQ(p.CountLabel, "进行中 1");
  EXPECT_EQ(p.Direction, desktopkit::TransferDirectionSend);
  EXPECT_TRUE(p.Badge.empty());
  EXPECT_EQ(p.Tooltip, "正在发送 · 1 项");
  EXPECT_EQ(TransferCentre(v).filter, "all");

  Operation own = SendOp("op1", {Target("d", "queued")}, "sending");
  own.request_id = "req";
  v.live->tracking.transfer_ops = {own};
  p = Props();
  ASSERT_EQ(p.Tasks.size(), 1u);
  EXPECT_EQ(p.Tasks[0].ID, "op1");
  EXPECT_TRUE(p.Tasks[0].CanCancel) << "the window's own send";

  // Cancelling the pending task twice calls the cancel once; the second press does nothing.
  v.live->tracking.transfer_ops.clear();
  CancelTransferByID(v, kPendingSendID);
  EXPECT_TRUE(v.live->send.cancelling);
  CancelTransferByID(v, kPendingSendID);
  EXPECT_EQ(Props().Tasks[0].StatusText, "正在取消…");
  EXPECT_FALSE(Props().Tasks[0].CanCancel);
}

TEST_F(CentreTest, ActiveSummaryOfSendsAndReceives) {
  v.live->tracking.transfer_ops = {
      SendOp("s1", {WithProgress(Target("d", "sending"), 40, 100)}, "sending"),
      SendOp("s2", {WithProgress(Target("d", "sending"), 60, 100)}, "sending"),
      ReceiveOp("r1", {.state = "receiving"}, "receiving"),
  };
  desktopkit::TransferCenterProps p = Props();
  EXPECT_EQ(p.CountLabel, "进行中 3");
  EXPECT_EQ(p.Direction, desktopkit::TransferDirectionBoth);
  EXPECT_EQ(p.Badge, "3");
  EXPECT_EQ(p.BadgeTone, desktopkit::ToneInfo);
  EXPECT_EQ(p.Tooltip, "收发进行中 · 3 项 (50%)");
  EXPECT_EQ(p.FooterLeft, "1 个接收 · 2 个发送");
  EXPECT_EQ(p.FooterRight, "关闭浮层不影响后台传输");
  EXPECT_EQ(TransferSidebarBadgeTone(v), desktopkit::ToneInfo);
}

TEST_F(CentreTest, FinishedSummaryCountsDownThenPausesWhileOpen) {
  v.live->tracking.transfer_ops = {SendOp("s1", {Target("d", "sent")}, "succeeded")};
  desktopkit::TransferCenterProps p = Props();
  EXPECT_EQ(p.Tone, desktopkit::ToneSuccess);
  EXPECT_EQ(p.CountLabel, "1 项");
  EXPECT_EQ(p.Tooltip, "传输已完成（8s 后自动收起）");
  EXPECT_EQ(p.AutoHidePill, "8s 后收起");
  EXPECT_EQ(p.FooterLeft, "全部传输已完成");
  EXPECT_TRUE(p.Badge.empty());
  TransferCentre(v).popover_open = true;
  p = Props();
  EXPECT_EQ(p.Tooltip, "传输已完成");
  EXPECT_EQ(p.AutoHidePill, "浮层打开中 · 暂停自动收起");
  EXPECT_FALSE(TransferSidebarBadgeTone(v));
}

TEST_F(CentreTest, FailedSummaryAndBadgeTone) {
  v.live->tracking.transfer_ops = {
      SendOp("a", {Target("d", "sent"), WithError(Target("e", "failed"), "timeout")}, "failed"),
      SendOp("b", {Target("d", "sent")}, "succeeded"),
      ReceiveOp("c", {.state = "committed"}, "completed"),
  };
  desktopkit::TransferCenterProps p = Props();
  EXPECT_EQ(p.CountLabel, "3 项");
  EXPECT_EQ(p.Tone, desktopkit::ToneDanger);
  EXPECT_EQ(p.Badge, "1");
  EXPECT_EQ(p.Tooltip, "1 项传输未送达，点击查看");
  EXPECT_EQ(p.FooterLeft, "1 项存在未送达目标");
  EXPECT_EQ(p.FooterRight, "异常任务不会自动收起");
  EXPECT_EQ(p.Tasks[0].StatusText, "部分送达");
  EXPECT_EQ(p.Tasks[0].Subtitle, "已送达 1/2 台设备");
  EXPECT_EQ(TransferSidebarBadgeTone(v), desktopkit::ToneDanger);
  RunOwnSend("other");
  EXPECT_EQ(TransferSidebarBadgeTone(v), desktopkit::ToneInfo)
      << "a running send of the window wins";
  v.live->send = {};
  // A failed target of an unfinished transfer is no failure for the badge.
  v.live->tracking.transfer_ops = {
      SendOp("x", {Target("e", "failed"), Target("f", "sending")}, "sending")};
  EXPECT_EQ(TransferSidebarBadgeTone(v), desktopkit::ToneInfo);
}

TEST_F(CentreTest, TabsFilterAndEmptyLabels) {
  v.live->tracking.transfer_ops = {SendOp("done", {Target("d", "sent")}, "succeeded")};
  TransferCentre(v).filter = "active";
  desktopkit::TransferCenterProps p = Props();
  EXPECT_TRUE(p.Tasks.empty());
  EXPECT_EQ(p.TotalCount, 1);
  EXPECT_EQ(p.EmptyLabel, "当前无进行中的传输任务");
  v.live->tracking.transfer_ops = {SendOp("run", {Target("d", "sending")}, "sending")};
  TransferCentre(v).filter = "done";
  p = Props();
  EXPECT_TRUE(p.Tasks.empty());
  EXPECT_EQ(p.EmptyLabel, "暂无已结束的传输记录");
}

TEST_F(CentreTest, TargetRows) {
  TargetStatus relay = Target("d", "sent");
  relay.receipt_stage = "relay_stored";
  TargetStatus waiting = WithProgress(Target("d", "sending"), 5, 10);
  waiting.receipt_stage = "local_written";
  struct Case {
    const char* name;
    TargetStatus target;
    std::string status;
    double progress;
    bool muted, queued;
  };
  const Case cases[] = {
      {"sent via relay", relay, "已暂存中转", 100, true, false},
      {"waiting", waiting, "等待对端确认…", 94, false, false},
      {"sending", WithProgress(Target("d", "sending"), 1024, 2048), "50% · 1.0 KiB / 2.0 KiB", 50,
       false, false},
      {"sending, no size", Target("d", "sending"), "正在传输", -1, false, false},
      {"queued", Target("d", "queued"), "排队中", 8, false, true},
      {"failed early", WithProgress(Target("d", "failed"), 5, 100), "发送失败", 12, false, false},
      {"declined", Target("d", "discarded"), "对端未接纳", 100, false, false},
      {"superseded", Target("d", "superseded"), "已被新内容替代", 100, false, false},
      {"unknown", Target("d", "mystery"), "mystery", 100, false, false},
  };
  for (const Case& c : cases) {
    desktopkit::TransferTargetRow row = TransferTargetRow(v, "op", c.target);
    EXPECT_EQ(row.ID, "op:p2p:d") << c.name;
    EXPECT_EQ(row.Status, c.status) << c.name;
    EXPECT_DOUBLE_EQ(row.Progress, c.progress) << c.name;
    EXPECT_EQ(row.Muted, c.muted) << c.name;
    EXPECT_EQ(row.Queued, c.queued) << c.name;
  }
}

TEST_F(CentreTest, ReceiveTasks) {
  v.live->roster.devices = {
      {.id = "mac", .name = "MacBook", .bindings = {{.connection_path = "derp"}}}};
  Operation r = ReceiveOp("r",
                          {.peer_id = "mac",
                           .state = "receiving",
                           .content_kind = "image",
                           .progress = {.bytes_received = 1024, .total_bytes = 2048}},
                          "receiving");
  v.live->tracking.transfer_speeds["r"] = {.speed_bps = 1023.9};
  desktopkit::TransferTaskItem t = BuildTransferTaskItem(v, r);
  EXPECT_EQ(t.Title, "来自 MacBook 的图片");
  EXPECT_EQ(t.Subtitle, "来自 MacBook · 中转");
  EXPECT_EQ(t.StatusText, "50%");
  EXPECT_EQ(t.MetaLeft, "1.0 KiB / 2.0 KiB");
  EXPECT_TRUE(t.MetaRight.empty());
  EXPECT_TRUE(t.CanCancel);
  v.live->tracking.transfer_speeds["r"] = {.speed_bps = 2048};
  EXPECT_EQ(BuildTransferTaskItem(v, r).MetaRight, "2.0 KiB/s");

  // A failed phase without a failed receive state is a received item.
  r.phase = "failed";
  r.receive->state = "committed";
  t = BuildTransferTaskItem(v, r);
  EXPECT_EQ(t.StatusText, "已接收");
  EXPECT_EQ(t.MetaLeft, "2.0 KiB · 已保存到历史");
  r.receive->state = "failed";
  t = BuildTransferTaskItem(v, r);
  EXPECT_EQ(t.State, desktopkit::TransferStateFailed);
  EXPECT_EQ(t.MetaLeft, "接收中断");

  ReceiveOperation files{.peer_id = "unknown-peer", .file_count = 3};
  EXPECT_EQ(ReceiveTaskTitle(v, files), "3 个文件（来自 unknown-peer）");
  files.transport_route = "lan_direct";
  EXPECT_EQ(BuildReceiveTaskItem(v, ReceiveOp("f", files, "receiving")).Subtitle,
            "局域网直传 · 来自 unknown-peer");
}

TEST_F(CentreTest, SendTaskStates) {
  Operation declined = SendOp("a", {Target("d", "discarded")}, "completed");
  desktopkit::TransferTaskItem t = BuildSendTaskItem(v, declined);
  EXPECT_EQ(t.State, desktopkit::TransferStateFailed);
  EXPECT_EQ(t.StatusTone, desktopkit::ToneWarning);
  EXPECT_EQ(t.StatusText, "对端未接纳");
  TargetStatus lan = Target("d", "sent");
  lan.transport_route = "lan_direct";
  Operation partial = SendOp("b", {lan, Target("e", "failed")}, "failed");
  t = BuildSendTaskItem(v, partial);
  EXPECT_EQ(t.Subtitle, "局域网直传 · 已送达 1/2 台设备");
  EXPECT_TRUE(t.CanRetry);
  RunOwnSend("x");
  EXPECT_FALSE(BuildSendTaskItem(v, partial).CanRetry) << "no retry while a send runs";
}

TEST_F(CentreTest, RetryResendsTheFirstDeviceTargetOnly) {
  TargetStatus channel = Target("ch", "failed");
  channel.target_kind = "group";
  Operation op = SendOp("op", {channel, Target("d2", "failed"), Target("d3", "failed")}, "failed");
  v.live->tracking.transfer_ops = {op};
  RunOwnSend("busy");
  RetryTransferOp(v, "op");
  EXPECT_TRUE(v.live->tracking.retry_targets.empty()) << "nothing while a send runs";
  v.live->send = {};

  RetryTransferOp(v, "op");
  ASSERT_TRUE(v.live->send.running());
  EXPECT_EQ(v.live->send.retry_item, "op:p2p:d2");
  const HistoryRetry& record = v.live->tracking.retry_targets.at(v.live->send.request);
  EXPECT_EQ(record.sources, std::vector<std::string>{"op"});
  EXPECT_EQ(record.targets.size(), 3u);
}

TEST_F(CentreTest, CancelOfAnotherOperationLeavesTheOwnSendRunning) {
  RunOwnSend("mine");
  Operation other = SendOp("other", {Target("d", "sending")}, "sending");
  other.request_id = "theirs";
  v.live->tracking.transfer_ops = {other};
  CancelTransferByID(v, "other");
  EXPECT_FALSE(v.live->send.cancelling);
  other.request_id = "mine";
  v.live->tracking.transfer_ops = {other};
  CancelTransferByID(v, "other");
  EXPECT_TRUE(v.live->send.cancelling);
}

TEST_F(CentreTest, DrawsHeadless) {
  v.live->tracking.transfer_ops = {SendOp("s1", {Target("d", "sent")}, "succeeded")};
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{400, 600}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
  host.SetView(
      [&](gui::Ui& ui) { ui.Root().Children([&] { SidebarTransferCenter(ui, v, kit, false); }); });
  host.Frame();
  EXPECT_FALSE(host.Accessibility().nodes.empty());
}

// The open popover in both themes with a receive and a send in flight, a failed send and a
// finished receive: each shows as its own row. With ZUVI_SCREENSHOT_DIR set it is written there
// as a PNG.
TEST_F(CentreTest, ThePopoverWithRunningFailedAndDoneTasksInBothThemes) {
  v.live->roster.devices = {{.id = "mac", .name = "MacBook", .online = true},
                            {.id = "phone", .name = "Phone", .online = true}};
  Operation sending =
      SendOp("s1", {WithProgress(Target("phone", "sending"), 3 << 20, 8 << 20)}, "sending");
  Operation failed = SendOp("s2",
                            {Target("mac", "sent"), WithError(Target("phone", "failed"),
                                                              "peer_unreachable", "unreachable")},
                            "failed");
  failed.created_at_ms = kNow - 5'000;
  v.live->tracking.transfer_ops = {
      ReceiveOp("r1",
                {.peer_id = "mac",
                 .state = "receiving",
                 .content_kind = "image",
                 .progress = {.bytes_received = 9 << 19, .total_bytes = 9 << 20}},
                "receiving"),
      sending,
      failed,
      ReceiveOp("r2",
                {.peer_id = "phone",
                 .state = "committed",
                 .content_kind = "file",
                 .file_count = 1,
                 .progress = {.bytes_received = 1 << 20, .total_bytes = 1 << 20}},
                "completed"),
  };
  TransferCentre(v).popover_open = true;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{520, 760}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
  host.SetView([&](gui::Ui& ui) {
    ui.Root().Background(kit.WorkspaceCanvas()).Children([&] {
      ui.Column("rail").Grow(1).Justify(gui::Justify::kEnd).Padding(12).Children([&] {
        SidebarTransferCenter(ui, v, kit, false);
      });
    });
  });
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    kit = desktopkit::For(dark);
    for (int i = 0; i < 4; ++i) {  // the popover's entrance ends
      host.Frame();
      clock.Advance(200);
    }
    host.Frame();
    const gui::Tree& tree = host.LastTree();
    for (std::string_view text : {"来自 MacBook 的图片", "来自 Phone 的文件", "50%", "已接收"}) {
      EXPECT_TRUE(std::any_of(
          tree.nodes().begin(), tree.nodes().end(),
          [&](const gui::Node& n) { return tree.Text(n).find(text) != std::string_view::npos; }))
          << text << "\n"
          << host.Accessibility().Dump();
    }
    EXPECT_TRUE(TransferCentre(v).popover_open);
    if (dir != nullptr) {
      ASSERT_TRUE(host.SavePng(std::filesystem::path(dir) / (std::string("transfer-popover-") +
                                                             (dark ? "dark" : "light") + ".png")));
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::transfers
