#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"

namespace zuvi::desktopui::devices {
namespace {

TEST(BindingLabels, Tables) {
  ViewState v;
  struct Case {
    std::string (*fn)(const ViewState&, std::string_view);
    const char* in;
    const char* want;
  } cases[] = {
      {BindingErrorLabel, "timeout", "连接超时"},
      {BindingErrorLabel, "backend_stopped", "对应同步渠道未运行"},
      {BindingErrorLabel, "conflict", "conflict"},
      {BindingErrorLabel, "", ""},
      {BindingPathLabel, "direct", "直连"},
      {BindingPathLabel, "peer_relay", "节点中继"},
      {BindingPathLabel, "derp", "中继"},
      {BindingPathLabel, "lan", ""},
      {BindingPathLabel, "", ""},
      {BindingDirectionShortLabel, "disabled", "关闭"},
      {BindingDirectionShortLabel, "send_only", "仅发"},
      {BindingDirectionShortLabel, "receive_only", "仅收"},
      {BindingDirectionShortLabel, "", "双向"},
      {BindingDirectionShortLabel, "sideways", "双向"},
      {ChannelDisplayName, "plugin.x", "plugin.x"},
      {ChannelStateLabel, "running", "运行中"},
      {ChannelStateLabel, "restarting", "正在重启"},
      {ChannelStateLabel, "stalled", "stalled"},
      {DeviceCategoryLabel, "phone", "手机"},
      {DeviceCategoryLabel, "Phone", "未知设备"},
      {DeviceOSLabel, "macos", "macOS"},
      {DeviceOSLabel, "Windows", "未知系统"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(v, c.in), c.want) << c.in;
  EXPECT_NE(ChannelDisplayName(v, "builtin.p2p"), "builtin.p2p");
}

TEST(ChannelSelectLabel, ImplementationOnlyWhenItDiffers) {
  ViewState v;
  EXPECT_EQ(ChannelSelectLabel(v, {.id = "a", .implementation_id = "a"}), "a");
  EXPECT_EQ(ChannelSelectLabel(v, {.id = "a"}), "a");
  EXPECT_EQ(ChannelSelectLabel(v, {.id = "a", .implementation_id = "impl"}), "a (impl)");
}

TEST(BindingPolicySummary, Table) {
  ViewState v;
  struct Case {
    bool on;
    BindingPolicy p;
    const char* want;
  } cases[] = {
      {false, {"bidirectional", "bidirectional", "bidirectional"}, "已暂停"},
      {true, {"", "", ""}, "全部双向"},
      {true, {"disabled", "disabled", "disabled"}, "不同步"},
      {true, {"send_only", "send_only", "send_only"}, "仅发送"},
      {true, {"receive_only", "receive_only", "receive_only"}, "仅接收"},
      {true, {"odd", "odd", "odd"}, "文本 双向 · 图片 双向 · 文件 双向"},
      {true, {"receive_only", "receive_only", ""}, "文本 仅收 · 图片 仅收 · 文件 双向"},
      {true, {"bidirectional", "send_only", "disabled"}, "文本 双向 · 图片 仅发 · 文件 关闭"},
  };
  for (const Case& c : cases) {
    DeviceBinding b{.sync_enabled = c.on, .policy = c.p};
    EXPECT_EQ(BindingPolicySummary(v, b), c.want) << c.want;
  }
  v.language = "en";
  DeviceBinding b{.sync_enabled = true, .policy = {"bidirectional", "send_only", "disabled"}};
  EXPECT_EQ(BindingPolicySummary(v, b), "Text Both · Images Send · Files Off");
}

TEST(BindingTypeLockedReason, GlobalSwitchesThenChannel) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  SyncChannel quiet{.no_text = true, .no_files = true};
  config::Sync& sync = v.live->config.config.sync;
  sync.enabled = false;
  sync.files = false;
  // Before the first load the global switches lock nothing.
  EXPECT_FALSE(BindingTypeLockedReason(v, nullptr, "files").locked);
  EXPECT_EQ(BindingTypeLockedReason(v, &quiet, "text").reason, "渠道已关闭");

  v.live->loaded = true;
  for (const char* kind : {"text", "images", "files"}) {
    EXPECT_EQ(BindingTypeLockedReason(v, &quiet, kind).reason, "全局同步已关闭") << kind;
    EXPECT_EQ(BindingTypeLockedReason(v, nullptr, kind).reason, "全局同步已关闭") << kind;
  }
  sync.enabled = true;
  EXPECT_EQ(BindingTypeLockedReason(v, nullptr, "files").reason, "全局文件已关闭");
  EXPECT_FALSE(BindingTypeLockedReason(v, nullptr, "text").locked);
  EXPECT_EQ(BindingTypeLockedReason(v, &quiet, "text").reason, "渠道已关闭");
  EXPECT_FALSE(BindingTypeLockedReason(v, &quiet, "images").locked);
  LockReason open = BindingTypeLockedReason(v, &quiet, "images");
  EXPECT_EQ(open.reason, "");
}

TEST(MiBText, ShortestRoundTrip) {
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {50 * 1048576LL, "50"},          {1048576LL * 3 / 2, "1.5"},
      {104857, "0.09999942779541016"}, {1'000'000LL * 1048576, "1e+06"},
      {999'999LL * 1048576, "999999"}, {0, "0"},
      {100, "9.5367431640625e-05"},
  };
  for (const Case& c : cases) EXPECT_EQ(MiBText(c.bytes), c.want) << c.bytes;
}

TEST(StatusPillColors, TonesAndThemes) {
  for (bool dark : {false, true}) {
    desktopkit::Kit kit{dark, nullptr};
    PillColors neutral = StatusPillColors(kit, kToneNeutral);
    for (int odd : {7, -1}) {
      PillColors c = StatusPillColors(kit, odd);
      EXPECT_EQ(c.background, neutral.background) << odd;
      EXPECT_EQ(c.text, neutral.text) << odd;
    }
    PillColors ok = StatusPillColors(kit, kToneSuccess);
    EXPECT_EQ(ok.dot, kit.Color("notification-success-foreground"));
    EXPECT_EQ(ok.text, kit.Color(dark ? "notification-success-foreground" : "state-success-text"));
    PillColors warn = StatusPillColors(kit, kToneWarning);
    if (dark) {
      EXPECT_EQ(warn.background, kit.Color("status-yellow-background"));
    } else {
      EXPECT_NE(warn.background, kit.Color("status-yellow-background")) << "a mix in light";
      EXPECT_EQ(warn.background, gui::MixOklab(kit.Color("background-primary-default"),
                                               kit.Color("status-yellow-background"), 0.55f));
    }
  }
  EXPECT_EQ(ApproveGreen(false, false), gui::Color::Rgb(0x3E8E22));
  EXPECT_EQ(ApproveGreen(true, false), gui::Color::Rgb(0x2F7D18));
  EXPECT_NE(ApproveGreen(true, true), ApproveGreen(true, false));
}

}  // namespace
}  // namespace zuvi::desktopui::devices
