#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/desktop/internal/desktopui/workspaces/devices/policy.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/workspace_test_util.h"

namespace zuvi::desktopui::devices {
namespace {

DeviceBinding Path(std::string id, std::string instance = "builtin.p2p") {
  return DeviceBinding{.id = std::move(id),
                       .instance_id = std::move(instance),
                       .implementation_id = "builtin.p2p",
                       .state = "authorized",
                       .sync_enabled = true,
                       .connection = "connected",
                       .revision = 7};
}

TEST(HeroKindAndOS, UnknownValuesAndThisDevice) {
  EXPECT_EQ(HeroKindAndOS(Device{.id = "local"}),
            std::make_pair(std::string("computer"), std::string("linux")));
  EXPECT_EQ(HeroKindAndOS(Device{.id = "p"}),
            std::make_pair(std::string("unknown"), std::string("unknown")));
  EXPECT_EQ(HeroKindAndOS(Device{.id = "p", .device_info = DeviceInfo{"watch", "beos"}}),
            std::make_pair(std::string("unknown"), std::string("unknown")));
}

TEST(ConnectionSummaryText, RouteLatencyAndCheck) {
  ViewState v;
  DeviceBinding b = Path("b");
  b.connection_path = "direct";
  b.latency_ms = 12;
  b.last_checked = "刚刚";
  EXPECT_EQ(ConnectionSummaryText(v, b), "直连 · 12 ms · 检测于 刚刚");
  b.sync_enabled = false;
  EXPECT_EQ(ConnectionSummaryText(v, b), "检测于 刚刚") << "a paused path reports no route";
  b.last_checked.clear();
  EXPECT_EQ(ConnectionSummaryText(v, b), "");
}

TEST(BindingPolicyFlow, KindsByDirectionAndLocks) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  DeviceBinding b = Path("b");
  b.policy = {"send_only", "receive_only", "disabled"};
  PolicyFlow f = BindingPolicyFlow(v, b, nullptr);
  EXPECT_EQ(f.send, (std::vector<std::string>{"文本"}));
  EXPECT_EQ(f.receive, (std::vector<std::string>{"图片"}));

  b.policy = {};
  f = BindingPolicyFlow(v, b, nullptr);
  EXPECT_EQ(f.send, (std::vector<std::string>{"文本", "图片", "文件"})) << "empty reads both ways";
  v.live->loaded = true;
  v.live->config.config.sync.files = false;
  f = BindingPolicyFlow(v, b, nullptr);
  EXPECT_EQ(f.receive, (std::vector<std::string>{"文本", "图片"})) << "files locked globally";
  b.sync_enabled = false;
  EXPECT_TRUE(BindingPolicyFlow(v, b, nullptr).send.empty());
}

TEST(FileLimitText, BuiltinAndPluginChannels) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  SyncChannel builtin{.id = "builtin.p2p", .implementation_id = "builtin.p2p"};
  v.live->config.config.sync.cross_network_file_max_bytes = 0;
  EXPECT_EQ(FileLimitText(v, &builtin), "跨网文件同步上限 · 禁用（0）");
  v.live->config.config.sync.cross_network_file_max_bytes = 50 * 1048576LL;
  EXPECT_EQ(FileLimitText(v, &builtin), "跨网文件同步上限 · 50 MiB");
  SyncChannel plugin{.id = "x", .implementation_id = "impl.x"};
  EXPECT_EQ(FileLimitText(v, &plugin), "渠道自动文件上限：无额外上限");
  plugin.auto_file_max_bytes = 3 * 524288LL;
  EXPECT_EQ(FileLimitText(v, &plugin), "渠道自动文件上限：1.5 MiB");
  EXPECT_EQ(FileLimitText(v, nullptr), "");
}

class DevicesPagesTest : public DevicesWorkspaceTest {};

TEST_F(DevicesPagesTest, LocalRenameSavesTheTrimmedName) {
  v().live->roster.devices[0].device_id = "";
  devices::State(v()).device_list = "local";
  ShowPages(1100);
  EXPECT_FALSE(Drawn("id-card")) << "no device ID, no ID card";
  EXPECT_TRUE(Drawn("channel-overview")) << "the embedded overview";
  ClickKey("rename");
  ASSERT_TRUE(devices::State(v()).renaming);
  EXPECT_EQ(devices::State(v()).rename_draft, "This box");
  devices::State(v()).rename_draft = "   ";
  ShowPages(1100);
  ClickKey("save");
  EXPECT_TRUE(devices::State(v()).renaming) << "a blank name is not saved";
  devices::State(v()).rename_draft = "  Desk  ";
  ShowPages(1100);
  ClickKey("save");
  EXPECT_FALSE(devices::State(v()).renaming);
  EXPECT_EQ(v().live->config.config.device_name, "Desk") << "saved trimmed, shown at once";
  EXPECT_TRUE(v().live->busy) << "one configuration save runs";
}

TEST_F(DevicesPagesTest, LocalCopyLeavesTheNote) {
  v().live->roster.devices[0].device_id = "DEV-123";
  devices::State(v()).device_list = "local";
  ShowPages(1100);
  ClickKey("copy-id");
  EXPECT_EQ(host_.clipboard().Text(), "DEV-123");
  EXPECT_EQ(devices::State(v()).note, "已复制本机设备 ID");
  ShowPages(1100);
  EXPECT_TRUE(Drawn("note"));
  ClickKey("peer-1");
  EXPECT_EQ(devices::State(v()).note, "") << "a roster row clears the note";
}

TEST_F(DevicesPagesTest, RenamingAPeerThatDisappears) {
  devices::State(v()).device_list = "peer-1";
  ShowPages(1100);
  ClickKey("rename");
  ASSERT_TRUE(devices::State(v()).renaming);
  EXPECT_TRUE(Drawn("rename-peer"));
  v().live->roster.devices.pop_back();
  ShowPages(1100);
  EXPECT_EQ(devices::State(v()).device_list, "local");
  EXPECT_FALSE(devices::State(v()).renaming);
  EXPECT_FALSE(Drawn("rename-box")) << "the nickname must not be offered as this device's name";
}

// Without the fingerprint panel the page writes the digits in groups of four, whatever spacing
// the service used; a fingerprint that does not read as one shows as it came.
TEST_F(DevicesPagesTest, PlainFingerprintsAreGroupedDigits) {
  struct Case {
    const char* given;
    const char* shown;
  } cases[] = {
      {"0123 4567 89ab cdef 0123 4567 89ab cdef", "0123 4567 89AB CDEF 0123 4567 89AB CDEF"},
      {"0123456789abcdef0123456789ABCDEF", "0123 4567 89AB CDEF 0123 4567 89AB CDEF"},
      {"not a fingerprint", "not a fingerprint"},
  };
  devices::State(v()).device_list = "pending:req-1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    v().live->roster.pending = {
        PendingDevice{.id = "req-1", .name = "Tablet", .fingerprint = c.given}};
    ShowPages(1100);
    const gui::AccessibleTree tree = host_.Accessibility();
    EXPECT_NE(tree.FindNamed(gui::Role::kStaticText, c.shown), nullptr) << tree.Dump();
  }
}

TEST_F(DevicesPagesTest, PathExpansionAndClicks) {
  devices::State(v()).device_list = "peer-1";
  ShowPages(1100);
  EXPECT_TRUE(Drawn("policy-body")) << "a single path is open";
  ClickKey("toggle-expand");
  EXPECT_TRUE(Drawn("policy-body")) << "and stays open";
  EXPECT_TRUE(devices::State(v()).expanded_bindings.empty());

  ClickKey("pre-send_only");
  EXPECT_EQ(actions_.log.back(), "policy b1 0 - send_only send_only send_only");

  Device& peer = v().live->roster.devices[1];
  peer.bindings = {Path("b1"), Path("b2", "plugin.a"), Path("b3", "plugin.b")};
  peer.bindings[0].sync_enabled = false;
  ShowPages(1100);
  EXPECT_FALSE(Drawn("policy-body")) << "with three paths all start closed";
  ClickKey("toggle-expand");
  EXPECT_TRUE(devices::State(v()).expanded_bindings.at("b1"));
  ShowPages(1100);
  EXPECT_TRUE(Drawn("policy-body"));
  ClickKey("pre-bidirectional");
  EXPECT_EQ(actions_.log.back(), "policy b1 7 on bidirectional bidirectional bidirectional")
      << "a preset resumes a paused path";
  ClickKey("pre-disabled");
  EXPECT_EQ(actions_.log.back(), "policy b1 7 - disabled disabled disabled")
      << "\"do not sync\" leaves it paused";
  ClickKey("toggle-all-paths");
  EXPECT_EQ(actions_.log.back(), "sync-all 3 off");
  ClickKey("remove-device");
  EXPECT_EQ(actions_.log.back(), "confirm-remove-device peer-1");
}

TEST_F(DevicesPagesTest, PolicyOptionsLocksAndLinks) {
  Device& peer = v().live->roster.devices[1];
  peer.bindings = {Path("b1")};
  peer.bindings[0].policy = {"send_only", "receive_only", "disabled"};
  v().live->roster.sync_channels[0].implementation_id = "builtin.p2p";
  devices::State(v()).device_list = "peer-1";
  ShowPages(1100);
  ClickKey("opt-bidirectional");  // the text row comes first
  EXPECT_EQ(actions_.log.back(), "policy b1 7 - bidirectional receive_only disabled");
  size_t sent = actions_.log.size();
  ClickKey("opt-send_only");
  EXPECT_EQ(actions_.log.size(), sent) << "the option that holds sends nothing";

  std::vector<std::string> sections;
  v().commands.Handle<cmd::ShowSettingsSection>(
      [&sections](ViewState&, std::string_view s) { sections.emplace_back(s); });
  ClickKey("limit-link");
  EXPECT_EQ(v().page, "settings");
  EXPECT_EQ(sections, std::vector<std::string>{"sync"});

  v().live->roster.sync_channels[0].no_images = true;
  ShowPages(1100);
  ClickKey("adjust");
  EXPECT_EQ(actions_.log.back(), "plugin-settings builtin.p2p");

  v().live->loaded = true;
  v().live->config.config.sync.enabled = false;
  ShowPages(1100);
  EXPECT_TRUE(Drawn("locked"));
  EXPECT_FALSE(Drawn("adjust")) << "the global lock offers no link";
  sent = actions_.log.size();
  ClickKey("pre-bidirectional");
  EXPECT_EQ(actions_.log.size(), sent) << "presets are off while global sync is off";
}

TEST_F(DevicesPagesTest, ChannelOverviewColumns) {
  v().live->roster.sync_channels = {
      SyncChannel{.id = "builtin.p2p", .state = "running"},
      SyncChannel{.id = "a", .state = "stalled"},
      SyncChannel{
          .id = "b", .state = "disabled", .no_text = true, .no_images = true, .no_files = true}};
  devices::State(v()).device_list = "channels:overview";
  // The detail budget is the window less 36, 58 (rail) and 214 (sidebar).
  ShowPages(580 + 36 + 58 + 214);
  EXPECT_TRUE(Drawn("space")) << "two columns: the last row is filled up";
  ShowPages(579 + 36 + 58 + 214);
  EXPECT_FALSE(Drawn("space")) << "one column";
  ClickKey("plugins");
  EXPECT_EQ(actions_.log.back(), "plugin-settings ");
}

TEST_F(DevicesPagesTest, PluginPicturesStandForTheirChannels) {
  std::vector<uint8_t> pixels(4 * 4 * 4, 0xff);
  auto picture = gui::Image::FromRgba(4, 4, pixels);
  ASSERT_TRUE(picture);
  std::vector<std::string> asked;
  hooks_.sync_plugin_image = [&](gui::Ui&, const ViewState&, std::string_view id, float size) {
    asked.push_back(std::string(id) + "@" + std::to_string(static_cast<int>(size)));
    return id == "known" ? *picture : nullptr;
  };
  v().live->roster.channels = {
      ExternalChannel{.id = "ch-1", .name = "Team", .backend_id = "known"}};
  devices::State(v()).device_list = "channel:ch-1";
  ShowPages(1100);
  EXPECT_TRUE(Drawn("image")) << "the host plugin's picture fills the tile";
  EXPECT_NE(std::find(asked.begin(), asked.end(), "known@37"), asked.end()) << "0.7 of 54 px";

  v().live->roster.channels[0].backend_id = "unknown";
  ShowPages(1100);
  EXPECT_FALSE(Drawn("image")) << "without a picture the chat tile stays";

  v().live->roster.sync_channels = {SyncChannel{.id = "known", .state = "running"},
                                    SyncChannel{.id = "other", .state = "running"}};
  devices::State(v()).device_list = "channels:overview";
  asked.clear();
  ShowPages(1100);
  EXPECT_NE(std::find(asked.begin(), asked.end(), "known@18"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "other@18"), asked.end());

  Device& peer = v().live->roster.devices[1];
  peer.bindings = {Path("b1", "known")};
  devices::State(v()).device_list = "peer-1";
  ShowPages(1100);
  EXPECT_TRUE(Drawn("plugin-icon"));
  peer.bindings = {Path("b1", "other")};
  ShowPages(1100);
  EXPECT_FALSE(Drawn("plugin-icon"));
}

TEST_F(DevicesPagesTest, ExternalChannelControls) {
  v().live->roster.channels = {ExternalChannel{.id = "ch-1",
                                               .name = "Team",
                                               .backend_id = "p",
                                               .enabled = false,
                                               .revision = 4,
                                               .last_error = "remove_failed"}};
  devices::State(v()).device_list = "channel:ch-1";
  ShowPages(1100);
  EXPECT_TRUE(Drawn("ch-err"));
  ClickKey("sw-auto");
  EXPECT_TRUE(actions_.log.empty()) << "auto-apply is locked while the channel is off";
  ClickKey("sw-en");
  EXPECT_EQ(actions_.log.back(), "channel ch-1 4 - on -");
  ClickKey("remove-ch");
  EXPECT_EQ(actions_.log.back(), "confirm-remove-channel ch-1");
  ClickKey("rename");
  devices::State(v()).rename_draft = " Crew ";
  ShowPages(1100);
  ClickKey("save");
  EXPECT_EQ(actions_.log.back(), "channel ch-1 4 Crew - -");
  devices::State(v()).device_list = "channel:gone";
  v().live->roster.devices.clear();
  ShowPages(1100);
  EXPECT_FALSE(Drawn("ext-ch-detail"));
}

}  // namespace
}  // namespace zuvi::desktopui::devices
