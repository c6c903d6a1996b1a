#include "app/desktop/internal/desktopui/workspaces/transfers/delivery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/transfers/transfers_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::transfers {
namespace {

using testing::Target;
using testing::WithError;
using testing::WithProgress;

class DeliveryTest : public testing::TransfersTest {
 protected:
  DeliveryTest() {
    entry.id = "h1";
    v.live->roster.devices = {{.id = "d1", .name = "Laptop", .online = true},
                              {.id = "d2", .name = "Phone", .online = false}};
  }
  Entry entry;
};

TEST_F(DeliveryTest, LiveSendInFlight) {
  v.live->tracking.ops_by_history["h1"] = SendOp(
      "op", {WithProgress(Target("d1", "sending"), 30, 100), Target("d2", "queued")}, "sending");
  DeliveryForm f = DeliverySectionForm(v, entry, false, nullptr);
  EXPECT_EQ(f.key, "card");
  EXPECT_EQ(f.props.Title, "送达情况");
  EXPECT_EQ(f.props.Summary, "正在传输到 2 台设备");
  EXPECT_EQ(f.props.Tone, desktopkit::ToneInfo);
  ASSERT_EQ(f.props.Targets.size(), 2u);
  const desktopkit::DeliveryTargetItem& sending = f.props.Targets[0];
  EXPECT_EQ(sending.ID, "h1:p2p:d1");
  EXPECT_EQ(sending.Status, "30%");
  EXPECT_EQ(sending.Bytes, "30 B / 100 B");
  EXPECT_TRUE(sending.Active);
  ASSERT_TRUE(sending.Value);
  EXPECT_DOUBLE_EQ(*sending.Value, 30);
  EXPECT_EQ(f.props.Targets[1].Status, "排队中");
}

TEST_F(DeliveryTest, FinishedSendTones) {
  TargetStatus received = Target("d1", "sent");
  received.receipt_stage = "remote_received";
  struct Case {
    const char* name;
    std::vector<TargetStatus> targets;
    std::string summary;
    desktopkit::StatusTone tone;
  };
  const Case cases[] = {
      {"a timeout",
       {received, WithError(Target("d2", "failed"), "timeout")},
       "已送达 1/2 台设备",
       desktopkit::ToneDanger},
      {"only an offline device",
       {received, WithError(Target("d2", "failed"), "unavailable")},
       "已送达 1/2 台设备",
       desktopkit::ToneNeutral},
      {"declined",
       {received, Target("d2", "discarded")},
       "已送达 1/2 台设备",
       desktopkit::ToneWarning},
      {"all sent", {received}, "已送达 1/1 台设备", desktopkit::ToneSuccess},
  };
  for (const Case& c : cases) {
    v.live->tracking.ops_by_history["h1"] = SendOp("op", c.targets, "completed");
    DeliveryForm f = DeliverySectionForm(v, entry, false, nullptr);
    EXPECT_EQ(f.props.Summary, c.summary) << c.name;
    EXPECT_EQ(f.props.Tone, c.tone) << c.name;
    EXPECT_TRUE(f.props.Targets[0].Confirmed) << c.name;
  }
  v.live->tracking.ops_by_history["h1"] =
      SendOp("op", {received, WithError(Target("d2", "failed"), "timeout")}, "completed");
  const desktopkit::DeliveryTargetItem failed =
      DeliverySectionForm(v, entry, false, nullptr).props.Targets[1];
  EXPECT_EQ(failed.Status, "发送失败");
  EXPECT_EQ(failed.Reason, "连接超时");
  EXPECT_TRUE(failed.Retryable);
  EXPECT_EQ(failed.RetryTarget, "d2");
  v.live->tracking.ops_by_history["h1"] =
      SendOp("op", {received, WithError(Target("d2", "failed"), "unavailable")}, "completed");
  EXPECT_EQ(DeliverySectionForm(v, entry, false, nullptr).props.Targets[1].Status, "离线");
}

TEST_F(DeliveryTest, StoredTargetsWhenNoLiveSend) {
  entry.sync_targets = {
      {.backend_id = "p2p",
       .target_kind = "device",
       .target_id = "d1",
       .state = "failed",
       .error_code = "sync_disabled"},
      {.backend_id = "p2p", .target_kind = "device", .target_id = "", .state = "sent"},
      {.backend_id = "p2p",
       .target_kind = "device",
       .target_id = "d2",
       .state = "sent",
       .transport_route = "lan_direct"},
  };
  DeliveryForm f = DeliverySectionForm(v, entry, true, nullptr);
  ASSERT_EQ(f.props.Targets.size(), 2u);
  EXPECT_EQ(f.props.Targets[0].Status, "本机暂停同步，未发送");
  EXPECT_EQ(f.props.Targets[1].Label, "Phone · 局域网直传");
  EXPECT_TRUE(f.props.InDrawer);
  ASSERT_TRUE(f.shown);
  EXPECT_TRUE(f.shown->id.empty());
  // A listed send without targets gives way to the stored state.
  v.live->tracking.ops_by_history["h1"] = SendOp("op", {}, "sending");
  EXPECT_EQ(DeliverySectionForm(v, entry, true, nullptr).props.Targets.size(), 2u);
}

TEST_F(DeliveryTest, BackendsAndStatusCards) {
  entry.sync_state = "partial";
  entry.sync_backends = {{.backend_id = "relay.x", .state = "sent"},
                         {.backend_id = "", .state = "failed"},
                         {.backend_id = "cloud.y",
                          .state = "failed",
                          .disposition = "disabled",
                          .error_code = "timeout"}};
  DeliveryForm f = DeliverySectionForm(v, entry, false, nullptr);
  EXPECT_EQ(f.key, "backends");
  EXPECT_EQ(f.props.Title, "同步渠道");
  EXPECT_EQ(f.props.Summary, "同步状态：部分发送");
  EXPECT_EQ(f.props.Tone, desktopkit::ToneWarning);
  ASSERT_EQ(f.props.Targets.size(), 2u);
  EXPECT_EQ(f.props.Targets[0].Icon, "link");
  EXPECT_EQ(f.props.Targets[1].Reason, "同步已暂停");
  EXPECT_FALSE(f.shown) << "the backends card offers no retry";

  entry.sync_backends.clear();
  struct Case {
    std::string state, label;
    desktopkit::StatusTone tone;
  };
  const Case cases[] = {{"pending", "正在发送", desktopkit::ToneInfo},
                        {"sent", "已发送", desktopkit::ToneSuccess},
                        {"interrupted", "已中断", desktopkit::ToneWarning},
                        {"whatever", "未请求同步", desktopkit::ToneNeutral},
                        {"", "未请求同步", desktopkit::ToneNeutral}};
  for (const Case& c : cases) {
    entry.sync_state = c.state;
    DeliveryForm s = DeliverySectionForm(v, entry, false, nullptr);
    EXPECT_EQ(s.key, "card");
    EXPECT_TRUE(s.props.Targets.empty());
    EXPECT_EQ(s.props.FallbackLabel, "同步状态：");
    EXPECT_EQ(s.props.FallbackValue, c.label) << c.state;
    EXPECT_EQ(s.props.FallbackTone, c.tone) << c.state;
  }
}

TEST_F(DeliveryTest, RetryRowIsBusyUntilTheRetryOwnsTheItem) {
  Operation op = SendOp("op", {Target("d1", "sent"), WithError(Target("d2", "failed"), "timeout")},
                        "completed");
  op.request_id = "first";
  v.live->tracking.ops_by_history["h1"] = op;
  RunOwnSend("retry");
  v.live->send.retry_item = "h1:p2p:d2";
  EXPECT_TRUE(DeliverySectionForm(v, entry, false, nullptr).props.Targets[1].RetryBusy);
  op.request_id = "retry";
  v.live->tracking.ops_by_history["h1"] = op;
  EXPECT_FALSE(DeliverySectionForm(v, entry, false, nullptr).props.Targets[1].RetryBusy);
}

TEST_F(DeliveryTest, DrawsHeadless) {
  v.live->tracking.ops_by_history["h1"] = SendOp("op", {Target("d1", "sent")}, "completed");
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{400, 300}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
  host.SetView(
      [&](gui::Ui& ui) { ui.Root().Children([&] { DeliverySection(ui, v, kit, entry, false); }); });
  host.Frame();
  EXPECT_TRUE(host.Bounds("card"));
}

// The delivery card of a send in flight to one device and failed to the other, in both themes.
// With ZUVI_SCREENSHOT_DIR set it is written there as a PNG.
TEST_F(DeliveryTest, TheCardInBothThemes) {
  v.live->tracking.ops_by_history["h1"] =
      SendOp("op",
             {WithProgress(Target("d1", "sending"), 2 << 20, 6 << 20),
              WithError(Target("d2", "failed"), "peer_unreachable", "unreachable")},
             "sending");
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{440, 320}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
  host.SetView([&](gui::Ui& ui) {
    ui.Root().Background(kit.WorkspaceCanvas()).Padding(12).Children([&] {
      DeliverySection(ui, v, kit, entry, false);
    });
  });
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  for (bool dark : {false, true}) {
    kit = desktopkit::For(dark);
    host.Frame();
    host.Frame();
    EXPECT_TRUE(host.Bounds("card"));
    if (dir != nullptr) {
      ASSERT_TRUE(host.SavePng(std::filesystem::path(dir) / (std::string("delivery-card-") +
                                                             (dark ? "dark" : "light") + ".png")));
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::transfers
