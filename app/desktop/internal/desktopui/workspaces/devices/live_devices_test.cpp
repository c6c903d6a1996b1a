#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "base/sync.h"

namespace zuvi::desktopui {
namespace {

using testing::Items;
using testing::LiveFixture;

base::json::Value Binding(std::string_view id, std::string_view state, bool on, int64_t rev) {
  std::string text = "{\"id\":\"" + std::string(id) + "\",\"instance_id\":\"builtin.p2p\"," +
                     "\"state\":\"" + std::string(state) +
                     "\",\"sync_enabled\":" + (on ? "true" : "false") +
                     ",\"revision\":" + std::to_string(rev) + "}";
  return *base::json::Parse(text);
}

class DeviceActionTest : public LiveFixture {
 protected:
  // The live model with the devices workspace's commands registered, as the window has them.
  void Start() {
    LiveFixture::Start();
    InstallDevicesCommands(v());
  }

  // A phone with three authorized paths (b1 on, b2 and b3 off), one pending path p1 of the
  // phone, a new device asking to pair (r1) and an external channel.
  void StartWithDevices() {
    api::Status st{.id = "svc-1", .name = "This PC"};
    api::PeerStatus phone{.id = "d1", .name = "Phone", .revision = 4};
    phone.bindings = {Binding("b1", "authorized", true, 2), Binding("b2", "authorized", false, 3),
                      Binding("b3", "authorized", false, 5), Binding("p1", "pending", false, 7)};
    st.peers.push_back(phone);
    st.peers.push_back(api::PeerStatus{
        .id = "c1", .name = "Chat", .kind = "external", .enabled = true, .revision = 6});
    api::PendingPeer r1{.id = "r1", .name = "Tablet", .fingerprint = "fp1", .revision = 3};
    r1.paths = {Binding("q1", "pending", false, 1)};
    r1.bindings = {{"q1", 1}};
    st.pending.push_back(r1);
    st.pending.push_back(api::PendingPeer{.id = "d1", .name = "Phone", .revision = 2});
    fake->SetStatus(st);
    status = st;
    fake->SetItems(Items(1));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return live().loaded && v().live->roster.devices.size() == 2; }));
    ASSERT_TRUE(Settle());
  }
  [[nodiscard]] bool Idle() {
    return PumpUntil([&] { return !live().busy; });
  }

  api::Status status;  // what the service lists, as StartWithDevices set it
  const DeviceBinding& B(std::string_view id) {
    for (const Device& d : v().live->roster.devices) {
      for (const DeviceBinding& b : d.bindings) {
        if (b.id == id) return b;
      }
    }
    static const DeviceBinding none;
    ADD_FAILURE() << "no binding " << id;
    return none;
  }
  bool Toasted(std::string_view title) {
    for (const auto& r : v().toasts.items()) {
      if (r.title == title) return true;
    }
    return false;
  }
};

TEST_F(DeviceActionTest, ApprovingProjectsTheDeviceAndSelectsIt) {
  StartWithDevices();
  ASSERT_EQ(v().live->roster.pending.size(), 2u);
  EXPECT_FALSE(v().live->roster.pending[0].awaiting_paths);
  EXPECT_TRUE(v().live->roster.pending[1].awaiting_paths) << "listed without the paths to approve";
  v().page = "devices";
  devices::State(v()).device_list = "pending:r1";
  v().compact = true;
  ApproveLive(v(), "r1", true);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(fake->device_requests(), (std::vector<std::string>{"Approve r1 fp1 3 1"}));
  EXPECT_EQ(devices::State(v()).device_list, "r1");
  EXPECT_TRUE(devices::State(v()).detail_open);
  EXPECT_TRUE(v().sidebar_hidden);
  EXPECT_FALSE(live().pending.contains("r1"));
  ASSERT_EQ(v().live->roster.devices.size(), 3u);
  EXPECT_EQ(v().live->roster.devices.back().bindings.at(0).implementation_id, "builtin.p2p");
  EXPECT_TRUE(Toasted("请求已处理"));
}

TEST_F(DeviceActionTest, DenyingAKnownDeviceRejectsOnlyItsNewPaths) {
  StartWithDevices();
  struct Case {
    const char* id;
    std::vector<std::string> requests;
  } cases[] = {
      // d1 is a known device: its pending path goes, the request itself is never rejected.
      {"d1", {"RemoveBinding p1 7"}},
      {"local", {}},  // not a request
      {"r1", {"Reject r1"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    // The service's list after the answer, for the reload that follows every mutation: with the
    // list before it, a reload landing after the answer's own update would put it all back.
    const std::string id = c.id;
    std::erase_if(status.pending, [&](const api::PendingPeer& p) { return p.id == id; });
    if (id == "d1") {
      std::erase_if(status.peers[0].bindings, [](const base::json::Value& b) {
        return b.Find("id")->string_value() == "p1";
      });
    }
    fake->SetStatus(status);
    ApproveLive(v(), c.id, false);
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(Settle());
    std::vector<std::string> got = fake->device_requests();
    EXPECT_EQ(std::vector<std::string>(got.begin() + seen, got.end()), c.requests) << c.id;
    seen = got.size();
  }
  const Device& phone = v().live->roster.devices.at(1);
  EXPECT_EQ(phone.bindings.size(), 3u);  // p1 removed
  EXPECT_TRUE(v().live->roster.pending.empty());
}

TEST_F(DeviceActionTest, ASwitchGoesBackOnlyAtTheRevisionThatWasSent) {
  StartWithDevices();
  // Success: the answer's record replaces the optimistic value.
  SetLiveBindingSync(v(), "b2", 3, true);
  EXPECT_TRUE(B("b2").sync_enabled);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(B("b2").sync_enabled);
  EXPECT_EQ(B("b2").revision, 4);
  EXPECT_TRUE(Toasted("同步路径设置已保存"));

  // A refusal puts the old value back.
  fake->Fail("SetBindingSync", api::NewError("changed", "conflict", 409));
  SetLiveBindingSync(v(), "b1", 2, false);
  EXPECT_FALSE(B("b1").sync_enabled);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(B("b1").sync_enabled);
  EXPECT_EQ(live().message, "数据已变化。请刷新后重试。");

  // A path that moved to another revision meanwhile keeps what it has (the service still refuses).
  fake->Hold("SetBindingSync");
  SetLiveBindingPolicy(v(), "b3", 5, true, {"send_only", "", "disabled"});
  EXPECT_EQ(B("b3").policy, (BindingPolicy{"send_only", "bidirectional", "disabled"}));
  ASSERT_TRUE(fake->WaitHeld("SetBindingSync"));
  for (Device& d : v().live->roster.devices) {
    for (DeviceBinding& b : d.bindings) {
      if (b.id == "b3") b.revision = 9;
    }
  }
  fake->Release("SetBindingSync");
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(B("b3").sync_enabled);
  EXPECT_EQ(B("b3").policy.text, "send_only");
}

TEST_F(DeviceActionTest, AllPathsKeepTheAnswersAndRevertTheRest) {
  StartWithDevices();
  std::vector<DeviceBinding> paths = v().live->roster.devices.at(1).bindings;
  fake->FailCall("SetBindingSync", 2, api::NewError("down", "unavailable", 503));
  SetLiveAllBindingsSync(v(), paths, true);
  EXPECT_TRUE(B("b2").sync_enabled);
  EXPECT_TRUE(B("b3").sync_enabled);
  EXPECT_FALSE(B("p1").sync_enabled);  // only authorized paths
  ASSERT_TRUE(Idle());
  EXPECT_EQ(fake->device_requests(),
            (std::vector<std::string>{"SetBindingSync b2 3 on", "SetBindingSync b3 5 on"}));
  EXPECT_TRUE(B("b2").sync_enabled);
  EXPECT_EQ(B("b2").revision, 4);
  EXPECT_FALSE(B("b3").sync_enabled);
}

TEST_F(DeviceActionTest, RefusedQueueRevertsAtOnce) {
  StartWithDevices();
  auto release = std::make_shared<base::Event>();
  FillQueue(release);
  if (HasFatalFailure()) return;
  UpdateLiveChannel(v(), "c1", 6, "Team", false, std::nullopt);
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(v().live->roster.channels.at(0).name, "Chat");
  EXPECT_TRUE(v().live->roster.channels.at(0).enabled);
  SetLiveBindingSync(v(), "b2", 3, true);
  EXPECT_FALSE(B("b2").sync_enabled);
  release->Set();
}

TEST_F(DeviceActionTest, ChannelEditsAndRenamesApplyTheAnswer) {
  StartWithDevices();
  UpdateLiveChannel(v(), "c1", 6, "Team", std::nullopt, true);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(v().live->roster.channels.at(0).name, "Team");
  EXPECT_TRUE(v().live->roster.channels.at(0).auto_apply);
  EXPECT_EQ(v().live->roster.channels.at(0).revision, 7);

  RenameLivePeer(v(), "d1", 4, "");
  ASSERT_TRUE(Idle());
  EXPECT_EQ(fake->device_requests().back(), "RenamePeer d1 4 ");
  EXPECT_EQ(v().live->roster.devices.at(1).revision, 5);
  EXPECT_EQ(v().live->roster.devices.at(1).user_name, "");
  EXPECT_TRUE(Toasted("已恢复为对方自报名"));
}

TEST_F(DeviceActionTest, PairingChoosesTheCallAndReportsIntoTheConnectForm) {
  StartWithDevices();
  live().pairing_backend = "builtin.p2p";
  struct Case {
    const char* target;
    const char* channel;
    const char* request;
  } cases[] = {
      {"123-456", "", "JoinVia 123-456 builtin.p2p"},
      {"123456", "", "JoinVia 123456 builtin.p2p"},
      {"zuvi-pair:abc", "", "PairVia zuvi-pair:abc builtin.p2p"},
      {"12-3456", "", "PairVia 12-3456 builtin.p2p"},
      {"cand-1", "plugin.x", "PairCandidate cand-1 plugin.x"},
  };
  for (const Case& c : cases) {
    devices::State(v()).device_task = "connect";
    PairLive(v(), c.target, c.channel);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(fake->device_requests().back(), c.request);
    EXPECT_EQ(devices::State(v()).device_task, "wait") << c.target;
    ASSERT_TRUE(live().join.has_value());
  }
  fake->Fail("JoinVia", api::NewError("bad", "expired", 400));
  devices::State(v()).device_task = "connect";
  PairLive(v(), "123-456", "");
  ASSERT_TRUE(Idle());
  EXPECT_EQ(devices::State(v()).device_task, "connect");
  EXPECT_EQ(devices::State(v()).field_error, "配对码或票据已过期，请让对方刷新后重试。");

  // A ticket the service cannot read is a malformed one, in the field and in the toast, not an
  // operation whose outcome is unknown.
  fake->Fail("PairVia",
             api::NewError("that is not a valid pairing ticket", "invalid_argument", 400));
  PairLive(v(), "zuvi-pair:notaticket", "");
  ASSERT_TRUE(Idle());
  EXPECT_EQ(devices::State(v()).device_task, "connect");
  EXPECT_EQ(devices::State(v()).field_error, "配对码或票据格式无效，请检查后重试。");
  ASSERT_FALSE(v().toasts.items().empty());
  EXPECT_EQ(v().toasts.items().back().title, "配对码或票据格式无效，请检查后重试。");
}

// A code that cannot be looked up because the code service is out of reach blames the missing
// network when this device is on none, in the form and in the toast, as the invitation does; on a
// network it is the code service that is out of reach.
TEST_F(DeviceActionTest, ACodeJoinedWithoutANetworkSaysThereIsNoNetwork) {
  StartWithDevices();
  live().pairing_backend = "builtin.p2p";
  fake->Fail("JoinVia", api::NewError("the pairing code service is unavailable; pair with the "
                                      "full address instead",
                                      "unavailable", 503));
  struct Case {
    bool on_network;
    std::string_view said;
  };
  for (const Case& c :
       {Case{false, kNoPairingAddressText}, Case{true, kCodeServiceUnavailableText}}) {
    SCOPED_TRACE(c.on_network ? "on a network" : "on no network");
    devices::State(v()).on_network = [on = c.on_network] { return on; };
    devices::State(v()).device_task = "connect";
    PairLive(v(), "123-456", "");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(devices::State(v()).device_task, "connect");
    EXPECT_EQ(devices::State(v()).field_error, c.said);
    ASSERT_FALSE(v().toasts.items().empty());
    EXPECT_EQ(v().toasts.items().back().title, c.said);
  }
}

TEST_F(DeviceActionTest, RefreshRunsOnceAndWarnsOnFailure) {
  StartWithDevices();
  fake->Hold("RefreshDevices");
  RefreshLiveDevices(v(), "d1");
  RefreshLiveDevices(v(), "");  // one refresh at a time
  ASSERT_TRUE(fake->WaitHeld("RefreshDevices"));
  EXPECT_TRUE(devices::State(v()).refreshing);
  EXPECT_EQ(devices::State(v()).refreshing_id, "d1");
  fake->Fail("RefreshDevices", api::NewError("down", "unavailable", 503));
  fake->Release("RefreshDevices");
  ASSERT_TRUE(PumpUntil([&] { return !devices::State(v()).refreshing; }));
  EXPECT_EQ(fake->calls("RefreshDevices"), 1);
  EXPECT_EQ(live().message, "无法刷新连接状态，请重试。");
  EXPECT_TRUE(Toasted("无法刷新连接状态，请重试。"));
}

TEST_F(DeviceActionTest, WithdrawingTheInvitationClearsTheCodeAtOnce) {
  StartWithDevices();
  live().code = {"123-456", testing::kStartMs + 60'000};
  live().ticket = "zuvi-pair:t";
  devices::State(v()).invite_code = "123-456";
  CancelLiveInvitation(v());
  EXPECT_TRUE(live().code.code.empty());
  EXPECT_TRUE(devices::State(v()).invite_code.empty());
  EXPECT_FALSE(live().busy);
  ASSERT_TRUE(PumpUntil([&] { return fake->calls("CancelCode") == 1; }));
}

TEST_F(DeviceActionTest, TheSheetOpensOnTheInvitationAndLeavingItWithdrawsTheCode) {
  StartWithDevices();
  v().live->roster.sync_channels = {{.id = "relay.x", .state = "running", .pairing = false},
                                    {.id = "stopped.z", .state = "stopped", .pairing = true},
                                    {.id = "builtin.p2p", .state = "running", .pairing = true},
                                    {.id = "plugin.y", .state = "running", .pairing = true}};
  struct Case {
    const char* preferred;
    const char* current;
    const char* chosen;
  } cases[] = {
      {"plugin.y", "builtin.p2p", "plugin.y"},
      {"relay.x", "plugin.y", "plugin.y"},        // not pairable: the current one stays
      {"", "gone", "builtin.p2p"},                // the first pairable one
      {"stopped.z", "stopped.z", "builtin.p2p"},  // a channel that is not running cannot pair
  };
  for (const Case& c : cases) {
    SetDeviceTask(v(), "");
    live().pairing_backend = c.current;
    OpenPairingSheet(v(), "d1", c.preferred);
    EXPECT_EQ(live().pairing_backend, c.chosen) << c.preferred;
  }
  EXPECT_EQ(devices::State(v()).device_task, "invite");
  EXPECT_EQ(devices::State(v()).device_task_for_id, "d1");
  EXPECT_EQ(devices::State(v()).task_known_pending,
            (std::map<std::string, int64_t>{{"d1", 2}, {"r1", 3}}));

  devices::State(v()).invite_code = "123-456";
  devices::State(v()).field_error = "x";
  SetDeviceTask(v(), "connect");
  EXPECT_TRUE(devices::State(v()).invite_code.empty());
  EXPECT_TRUE(devices::State(v()).field_error.empty());
  ASSERT_TRUE(PumpUntil([&] { return fake->calls("CancelCode") >= 1; }));

  // Back from "wait" to a new invitation: the old join result no longer answers the sheet.
  live().join = api::PairResult{};
  devices::State(v()).device_task = "wait";
  devices::State(v()).pairing_qr.payload = "123-456";
  SetDeviceTask(v(), "connect");
  EXPECT_TRUE(devices::State(v()).pairing_qr.payload.empty());
  EXPECT_TRUE(live().join.has_value());
  SetDeviceTask(v(), "invite");
  EXPECT_FALSE(live().join.has_value());
  EXPECT_FALSE(live().code_attempted);
}

// An expired code on the invitation sheet beside the request it is waiting for is a deadline that
// stays past after the frame it woke: no further timer is armed.
TEST_F(DeviceActionTest, AnOverdueInvitationCodeWakesOneFrameAndArmsNothingMore) {
  Start();
  ASSERT_TRUE(Settle());
  const int64_t past = clock.Now() - 5'000;
  v().page = "devices";
  devices::State(v()).device_task = "invite";
  devices::State(v()).invite_mode = "code";
  devices::State(v()).device_task_for_id = "peer";
  live().roster.pending = {PendingDevice{.id = "peer"}};
  live().pairing_backend = "builtin.p2p";
  live().code = api::Code{"123-456", past};
  ExpectOneWakeForAnOverdueDeadline(past);
}

}  // namespace
}  // namespace zuvi::desktopui
