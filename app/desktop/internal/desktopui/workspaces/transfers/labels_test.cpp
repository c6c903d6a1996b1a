#include "app/desktop/internal/desktopui/workspaces/transfers/labels.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/transfers/transfers_test_util.h"

namespace zuvi::desktopui::transfers {
namespace {

using testing::Target;
using testing::WithError;
using testing::WithProgress;

class LabelsTest : public testing::TransfersTest {};

TEST(FillTest, FillsInOrderAndUnescapesPercent) {
  EXPECT_EQ(Fill("%d 个文件（来自 %s）", {"3", "Mac"}), "3 个文件（来自 Mac）");
  EXPECT_EQ(Fill("%d%% · %s", {"42", "1 KB"}), "42% · 1 KB");
  EXPECT_EQ(Fill("%d/%d and %s", {"1"}), "1/%d and %s");
  EXPECT_EQ(PercentText(29.5), "30%");
  EXPECT_EQ(PercentText(0.49), "0%");
}

TEST_F(LabelsTest, TargetMetaPrecedence) {
  v.live->roster.devices = {{.id = "local", .name = "This PC"},
                            {.id = "d1", .name = "Laptop"},
                            {.id = "d2", .device_id = "dev-2", .icon = "phone"},
                            {.id = "blank"}};
  v.live->roster.channels = {{.id = "blank", .name = "Team repo"}, {.id = "ch", .name = ""}};
  v.live->peers["p-odd"] = {
      .id = "p-odd", .name = "Peer", .device_info = *base::json::Parse(R"({"kind":"watch"})")};
  v.live->peers["p-pc"] = {.id = "p-pc",
                           .device_info = *base::json::Parse(R"({"kind":"computer"})")};
  v.live->peers["ext"] = {.id = "ext", .name = "Bot", .kind = "external"};
  auto peer_target = [](std::string peer) {
    TargetStatus t = Target("", "sent");
    t.peer_id = std::move(peer);
    return t;
  };
  TargetStatus local_with_peer = Target("local", "sent");
  local_with_peer.peer_id = "peer-9";
  TargetStatus group = Target("g1", "sent");
  group.target_kind = "group";
  TargetStatus nothing = Target("", "failed");
  nothing.backend_id = "relay";
  struct Case {
    const char* name;
    TargetStatus target;
    TargetMeta want;
  };
  const Case cases[] = {
      {"named device, no info", Target("d1", "sent"), {"Laptop", "desktop", false, "d1"}},
      {"by device ID, own icon", Target("dev-2", "sent"), {"dev-2", "phone", false, "d2"}},
      {"local device gives no reference", local_with_peer, {"This PC", "desktop", false, "peer-9"}},
      {"group without match", group, {"g1", "link", true, ""}},
      {"channel names an unnamed device", Target("blank", "sent"), {"Team repo", "link", true, ""}},
      {"nothing known: backend", nothing, {"relay", "desktop", false, ""}},
      {"peer of an unknown kind", peer_target("p-odd"), {"Peer", "devices", false, "p-odd"}},
      {"peer computer", peer_target("p-pc"), {"p-pc", "desktop", false, "p-pc"}},
      {"external peer", Target("ext", "sent"), {"Bot", "link", true, ""}},
  };
  for (const Case& c : cases) {
    TargetMeta m = DeliveryTargetMeta(v, c.target);
    EXPECT_EQ(m.label, c.want.label) << c.name;
    EXPECT_EQ(m.icon, c.want.icon) << c.name;
    EXPECT_EQ(m.external, c.want.external) << c.name;
    EXPECT_EQ(m.device_ref, c.want.device_ref) << c.name;
  }
}

TEST_F(LabelsTest, ErrorTexts) {
  struct Case {
    std::string code, message, want;
  };
  const Case cases[] = {
      {"timeout", "", "连接超时"},
      {"cancelled", "", "已取消"},
      {"unavailable", "", "暂不可用"},
      {"unsupported", "the receiving device needs a newer version to receive original images",
       "请更新接收设备上的 Zuvi，以接收原格式图片"},
      {"unsupported", "other", "unsupported"},
      {"sync_disabled", "", "同步已暂停"},
      {"limit_exceeded", "", "超出大小限制"},
      {"source_changed", "", "源文件已变更或不存在"},
      {"lan_unreachable", "", "无法通过局域网连接对端"},
      {"weird_code", "a message", "weird_code"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TargetErrorText(v, api::EngineError{.code = c.code, .message = c.message}), c.want)
        << c.code;
  }
  EXPECT_EQ(TargetErrorText(v, std::nullopt), "");
}

TEST_F(LabelsTest, FailedTargets) {
  v.live->roster.devices = {{.id = "off", .online = false}, {.id = "on", .online = true}};
  TargetStatus unconfirmed = Target("on", "failed");
  unconfirmed.receipt_stage = "local_written";
  struct Case {
    const char* name;
    bool external;
    TargetStatus target;
    desktopkit::StatusTone tone;
    std::string status, reason;
  };
  const Case cases[] = {
      {"unconfirmed", false, unconfirmed, desktopkit::ToneDanger, "未收到对端确认",
       "本地已写出，但未收到对端确认"},
      {"paused here", false,
       WithError(WithProgress(Target("on", "failed"), 0, 10), "sync_disabled"),
       desktopkit::ToneNeutral, "本机暂停同步，未发送", ""},
      {"paused after bytes", false,
       WithError(WithProgress(Target("on", "failed"), 10, 10), "sync_disabled"),
       desktopkit::ToneDanger, "发送失败", "同步已暂停"},
      {"offline", false, WithError(Target("off", "failed"), "unavailable"), desktopkit::ToneNeutral,
       "离线", ""},
      {"online unavailable", false, WithError(Target("on", "failed"), "unavailable"),
       desktopkit::ToneNeutral, "未送达", ""},
      {"external unavailable", true, WithError(Target("off", "failed"), "unavailable"),
       desktopkit::ToneDanger, "发送失败", "暂不可用"},
      {"timeout", false, WithError(Target("on", "failed"), "timeout"), desktopkit::ToneDanger,
       "发送失败", "连接超时"},
  };
  for (const Case& c : cases) {
    FailedLook look = FailedTargetPresentation(v, c.external, c.target);
    EXPECT_EQ(look.tone, c.tone) << c.name;
    EXPECT_EQ(look.status, c.status) << c.name;
    EXPECT_EQ(look.reason, c.reason) << c.name;
  }
}

TEST_F(LabelsTest, SummaryAndKeys) {
  EXPECT_EQ(DeliverySummary(v, 1, 2, false), "已送达 1/2 台设备");
  EXPECT_EQ(DeliverySummary(v, 1, 2, true), "已发送 1/2");
  TargetStatus t = Target("", "sent");
  t.peer_id = "p";
  EXPECT_EQ(TargetRowKey("op", t), "op:p2p:");
  EXPECT_EQ(DeviceKindIcon("tablet"), "tablet");
  EXPECT_EQ(DeviceKindIcon("unknown"), "devices");
}

}  // namespace
}  // namespace zuvi::desktopui::transfers
