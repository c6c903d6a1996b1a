#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"

namespace zuvi::desktopui::devices {
namespace {

// A view with a roster of this device and one peer, a request, a channel and a candidate.
ViewState Roster(bool loaded) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  v.live->loaded = loaded;
  v.live->roster.devices = {Device{.id = "local"}, Device{.id = "peer-1"}};
  v.live->roster.pending = {PendingDevice{.id = "req-1"}};
  v.live->roster.channels = {ExternalChannel{.id = "ch-1"}};
  v.live->roster.candidates = {DeviceCandidate{.id = "cand-1"}};
  return v;
}

TEST(DeviceKey, PrefixesComeBeforeTheDeviceLookup) {
  struct Case {
    const char* key;
    KeyKind kind;
    const char* id;
  } cases[] = {
      {"pending:queue", KeyKind::kPendingQueue, ""},
      {"channels:overview", KeyKind::kChannelsOverview, ""},
      {"pending:req", KeyKind::kPending, "req"},
      {"pending:", KeyKind::kPending, ""},
      {"channel:c", KeyKind::kChannel, "c"},
      {"candidate:x", KeyKind::kCandidate, "x"},
      {"channels:other", KeyKind::kDevice, "channels:other"},
      {"local", KeyKind::kDevice, "local"},
      {"", KeyKind::kDevice, ""},
  };
  for (const Case& c : cases) {
    ParsedKey k = ParseDeviceKey(c.key);
    EXPECT_EQ(k.kind, c.kind) << c.key;
    EXPECT_EQ(k.id, c.id) << c.key;
  }
  // A peer whose ID looks like a channel key is still not looked up as a device.
  ViewState v = Roster(true);
  v.live->roster.devices.push_back(Device{.id = "channel:gone"});
  devices::State(v).device_list = "channel:gone";
  EnsureDeviceSelection(v);
  EXPECT_EQ(devices::State(v).device_list, "local");
}

TEST(EnsureDeviceSelection, RepairTable) {
  struct Case {
    const char* key;
    bool loaded;
    bool empty_roster;
    const char* want;
  } cases[] = {
      {"local", true, false, "local"},
      {"peer-1", true, false, "peer-1"},
      {"peer-gone", true, false, "local"},
      {"peer-gone", true, true, "peer-gone"},
      {"", true, false, "local"},
      {"", false, true, ""},
      {"pending:queue", true, true, "pending:queue"},
      {"channels:overview", true, true, "channels:overview"},
      {"pending:req-1", true, false, "pending:req-1"},
      {"pending:req-gone", false, false, "pending:req-gone"},
      {"pending:req-gone", true, false, "pending:queue"},
      {"pending:req-gone", true, true, "pending:queue"},
      {"channel:ch-1", true, false, "channel:ch-1"},
      {"channel:ch-gone", true, false, "local"},
      {"channel:ch-gone", true, true, "channel:ch-gone"},
      {"candidate:cand-1", false, false, "candidate:cand-1"},
      {"candidate:cand-gone", false, false, "local"},
      {"candidate:cand-gone", true, true, "candidate:cand-gone"},
  };
  for (const Case& c : cases) {
    ViewState v = Roster(c.loaded);
    if (c.empty_roster) {
      v.live->roster.devices.clear();
      v.live->roster.pending.clear();
    }
    devices::State(v).device_list = c.key;
    EnsureDeviceSelection(v);
    EXPECT_EQ(devices::State(v).device_list, c.want) << c.key << " loaded=" << c.loaded;
  }
}

TEST(EnsureDeviceSelection, ARepairedKeyEndsTheRename) {
  ViewState v = Roster(true);
  devices::State(v).device_list = "peer-1";
  devices::State(v).renaming = true;
  EnsureDeviceSelection(v);
  EXPECT_TRUE(devices::State(v).renaming) << "a key that stays keeps the rename";
  v.live->roster.devices.pop_back();
  EnsureDeviceSelection(v);
  EXPECT_EQ(devices::State(v).device_list, "local");
  EXPECT_FALSE(devices::State(v).renaming)
      << "the peer's nickname must not stay in the box on this device's page";
}

DeviceBinding B(const char* state, bool on, const char* connection, const char* path = "") {
  return DeviceBinding{
      .state = state, .sync_enabled = on, .connection = connection, .connection_path = path};
}

TEST(DeviceAggregateStatus, Table) {
  struct Case {
    const char* name;
    const char* id;
    std::vector<DeviceBinding> bindings;
    const char* label;
    int tone;
    bool online;
  } cases[] = {
      {"this device", "local", {}, "本机", 1, true},
      {"no paths", "d", {}, "无路径", 0, false},
      {"only pending paths", "d", {B("pending", true, "connected")}, "无路径", 0, false},
      {"paused", "d", {B("authorized", false, "connected")}, "已暂停", 0, false},
      {"offline", "d", {B("authorized", true, "")}, "离线", 0, false},
      {"reconnecting", "d", {B("authorized", true, "connecting")}, "重连中", 3, false},
      {"two of two enabled, one connected",
       "d",
       {B("authorized", true, "connected"), B("authorized", true, "")},
       "在线 · 1/2",
       1,
       true},
      {"one connected, one switched off",
       "d",
       {B("authorized", true, "connected"), B("authorized", false, "")},
       "在线 · 1/2",
       1,
       true},
      {"one path with a label",
       "d",
       {B("authorized", true, "connected", "direct")},
       "在线 · 直连",
       1,
       true},
      {"first connected path names the route",
       "d",
       {B("authorized", true, "connected", "derp"), B("authorized", true, "connected", "direct")},
       "在线 · 中继",
       1,
       true},
      {"unknown route", "d", {B("authorized", true, "connected", "carrier")}, "在线", 1, true},
  };
  ViewState v;
  for (const Case& c : cases) {
    Device d{.id = c.id, .bindings = c.bindings};
    AggregateStatus st = DeviceAggregateStatus(v, d);
    EXPECT_EQ(st.label, c.label) << c.name;
    EXPECT_EQ(st.tone, c.tone) << c.name;
    EXPECT_EQ(st.online, c.online) << c.name;
  }
}

TEST(OpenPendingDevice, SelectsTheRequestOrTheQueue) {
  struct Case {
    const char* id;
    bool compact;
    const char* want;
  } cases[] = {{"req-1", false, "pending:req-1"},
               {"", true, "pending:queue"},
               {"req-gone", false, "pending:queue"}};
  for (const Case& c : cases) {
    ViewState v = Roster(true);
    v.compact = c.compact;
    v.page = "history";
    // The history's sidebar, as this test stands in for it.
    std::string scope = "pinned";
    v.commands.Handle<cmd::SetHistoryScope>(
        [&](ViewState&, std::string_view s) { scope = std::string(s); });
    devices::State(v).device_task = "invite";
    devices::State(v).device_task_for_id = "x";
    devices::State(v).renaming = true;
    devices::State(v).note = "设备名称已保存";
    OpenPendingDevice(v, c.id);
    EXPECT_EQ(devices::State(v).device_list, c.want) << c.id;
    EXPECT_EQ(v.page, "devices");
    EXPECT_EQ(scope, "all");
    EXPECT_EQ(devices::State(v).device_task, "");
    EXPECT_EQ(devices::State(v).device_task_for_id, "");
    EXPECT_FALSE(devices::State(v).renaming);
    EXPECT_TRUE(devices::State(v).detail_open);
    EXPECT_EQ(devices::State(v).note, "");
    EXPECT_EQ(v.sidebar_hidden, c.compact);
  }
}

// The history sidebar's waiting-devices item and the pending toast's action run this command: it
// switches through the shell (when there is one) and opens the queue.
TEST(OpenPendingDevice, TheRegisteredCommandSwitchesToTheQueue) {
  for (bool shell : {false, true}) {
    SCOPED_TRACE(shell ? "with the shell" : "without the shell");
    ViewState v = Roster(true);
    v.page = "history";
    std::vector<std::string> switched;
    if (shell) {
      v.commands.Handle<cmd::SwitchWorkspace>([&](ViewState& view, std::string_view page) {
        switched.emplace_back(page);
        view.page = std::string(page);
      });
    }
    InstallDevicesCommands(v);
    ASSERT_TRUE(v.commands.Run<cmd::OpenPendingDevice>(v));
    EXPECT_EQ(v.page, "devices");
    EXPECT_EQ(devices::State(v).device_list, "pending:queue");
    EXPECT_EQ(switched, shell ? std::vector<std::string>{"devices"} : std::vector<std::string>{});
  }
}

TEST(MatchingInlinePending, FollowsTheTask) {
  ViewState v = Roster(true);
  v.live->roster.pending = {
      PendingDevice{.id = "old", .revision = 1},
      PendingDevice{
          .id = "other-channel", .revision = 1, .paths = {PendingPath{.instance_id = "plugin.x"}}},
      PendingDevice{.id = "new", .revision = 1},
  };
  devices::State(v).task_known_pending = {{"old", 1}};
  v.live->pairing_backend = "builtin.p2p";
  for (const char* task : {"", "code", "connect"}) {
    devices::State(v).device_task = task;
    EXPECT_FALSE(MatchingInlinePending(v)) << task;
  }
  devices::State(v).device_task = "invite";
  ASSERT_TRUE(MatchingInlinePending(v));
  EXPECT_EQ(MatchingInlinePending(v)->id, "new") << "known and other-channel requests are skipped";

  v.live->roster.pending[0].revision = 2;
  EXPECT_EQ(MatchingInlinePending(v)->id, "old")
      << "a known request counts again at a new revision";

  v.live->roster.pending[1].by_code = true;
  devices::State(v).device_task_for_id = "other-channel";
  EXPECT_EQ(MatchingInlinePending(v)->id, "other-channel");

  devices::State(v).device_task = "wait";
  v.live->join = api::PairResult{};
  v.live->join->peer.id = "new";
  EXPECT_EQ(MatchingInlinePending(v)->id, "new") << "the join result decides";
  v.live->join->peer.id = "unknown";
  EXPECT_FALSE(MatchingInlinePending(v));
}

TEST(PendingPathNames, DisplayNamesJoined) {
  ViewState v;
  PendingDevice p{.paths = {PendingPath{.instance_id = "builtin.p2p"},
                            PendingPath{.instance_id = "plugin.relay"}}};
  EXPECT_EQ(PendingPathNames(v, p), "内置点对点同步、plugin.relay");
  EXPECT_EQ(PendingPathNames(v, PendingDevice{}), "");
}

}  // namespace
}  // namespace zuvi::desktopui::devices
