// The invitation against the live model with a scripted service: the code the model requests for
// the open sheet, its renewal at expiry and what a failed request leaves behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"

namespace zuvi::desktopui::pairing {
namespace {

class InvitationLiveTest : public testing::LiveFixture {
 protected:
  // The live model with the devices workspace's commands registered, as the window has them.
  void Start() {
    LiveFixture::Start();
    InstallDevicesCommands(v());
  }
  void SetUp() override {
    // The service reports the running peer channel, so a late device refresh keeps it the
    // pairing backend.
    fake->SetSyncBackends({api::SyncBackendInfo{.state = "running",
                                                .id = "builtin.p2p",
                                                .transport_kind = "peer_sessions",
                                                .pairing = true}});
    Start();
    v().page = "devices";
    v().live->roster.sync_channels = {
        SyncChannel{.id = "builtin.p2p", .state = "running", .pairing = true}};
  }
  int Requests() const { return fake->calls("NewCodeVia"); }
  // Polls until the running mutation, if any, has been answered.
  void Idle() {
    ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  }
};

TEST_F(InvitationLiveTest, TheOpenInvitationGetsACodeAndANewOneAtExpiry) {
  OpenPairingSheet(v(), "", "");
  ASSERT_TRUE(PumpUntil([&] { return devices::State(v()).invite_code == "123-456"; }));
  EXPECT_EQ(Requests(), 1);
  EXPECT_EQ(live().pairing_backend, "builtin.p2p");
  Idle();
  desk->Poll();
  EXPECT_EQ(Requests(), 1) << "a held code is not renewed before it expires";

  // The scripted service hands out codes with one fixed expiry, so past it every code it gives is
  // expired too: the sheet closes once the renewal has been asked for.
  clock.Advance(live().code.expires_at_ms - clock.Now());
  ASSERT_TRUE(PumpUntil([&] { return Requests() >= 2; }));
  SetDeviceTask(v(), "");
  Idle();
}

TEST_F(InvitationLiveTest, AFailedRequestIsNotRepeatedUntilTheInvitationStartsAgain) {
  fake->Fail("NewCodeVia", api::NewError("down", "unavailable", 503));
  OpenPairingSheet(v(), "", "");
  ASSERT_TRUE(PumpUntil([&] { return Requests() == 1; }));
  Idle();
  for (int i = 0; i < 3; ++i) desk->Poll();
  EXPECT_EQ(Requests(), 1);
  EXPECT_TRUE(live().code_attempted);
  EXPECT_TRUE(devices::State(v()).invite_code.empty());

  // Another tab and back clears the flag: the next poll asks again.
  fake->Succeed("NewCodeVia");
  SetDeviceTask(v(), "connect");
  SetDeviceTask(v(), "invite");
  ASSERT_TRUE(PumpUntil([&] { return devices::State(v()).invite_code == "123-456"; }));
  EXPECT_EQ(Requests(), 2);
  Idle();
}

// The user goes on to enter a code while the invitation's code is still being made: when that
// request fails afterwards, the code entry shows no error for the invitation it left.
TEST_F(InvitationLiveTest, AnInvitationThatFailsAfterTheUserLeftItSaysNothing) {
  fake->Hold("NewCodeVia");
  OpenPairingSheet(v(), "", "");
  // The held request wakes nothing: one poll asks for the code, and the wait is on the request.
  desk->Poll();
  ASSERT_TRUE(fake->WaitHeld("NewCodeVia"));
  SetDeviceTask(v(), "connect");
  const size_t toasts = v().toasts.items().size();
  fake->Fail("NewCodeVia", api::NewError("no answer from the code service", "unavailable", 503));
  fake->Release("NewCodeVia");
  Idle();
  EXPECT_EQ(v().toasts.items().size(), toasts) << v().toasts.items().back().title;
  EXPECT_EQ(devices::State(v()).device_task, "connect");
  EXPECT_TRUE(devices::State(v()).note.empty());
  EXPECT_TRUE(devices::State(v()).invite_problem.empty());
}

// A code the open invitation could not make is said while it is open; once the user leaves it
// (for the code entry, or with the sheet closed after pairing by ticket), its toast goes too, so
// that it never turns up later on another page.
TEST_F(InvitationLiveTest, AnInvitationsFailureIsNotSaidOnceTheInvitationIsLeft) {
  for (const std::string next : {"connect", ""}) {
    SCOPED_TRACE("then \"" + next + "\"");
    fake->Fail("NewCodeVia", api::NewError("down", "unavailable", 503));
    const int requests = Requests();
    OpenPairingSheet(v(), "", "");
    ASSERT_TRUE(PumpUntil([&] { return Requests() > requests && !live().busy; }));
    const auto said = [&] {
      return std::ranges::count_if(v().toasts.items(),
                                   [](const auto& t) { return t.id == "invitation-failed"; });
    };
    EXPECT_EQ(said(), 1);
    SetDeviceTask(v(), next);
    EXPECT_EQ(said(), 0);
    Idle();
    SetDeviceTask(v(), "");
    Idle();
  }
}

// The channel runs but the service reaches no pairing-code service: the sheet says so and
// offers the full ticket at once; a failure of the channel itself keeps the code mode.
TEST_F(InvitationLiveTest, WithoutACodeServiceTheSheetOffersTheTicketAndSaysWhy) {
  struct Case {
    const char* name;
    std::string message;
    bool ticket;
    std::string said;
  } cases[] = {
      {"no pairing-code service",
       "the pairing code service is unavailable; pair with the full address instead", true,
       "配对码服务当前不可用，请改用完整票据配对。"},
      {"the channel down", "a plugin process is not running", false,
       "对应同步渠道当前不可用，请检查插件运行状态。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->Fail("NewCodeVia", api::NewError(c.message, "unavailable", 503));
    const int requests = Requests(), tickets = fake->calls("ExportTicketVia");
    OpenPairingSheet(v(), "", "");
    ASSERT_TRUE(PumpUntil([&] { return Requests() > requests && !live().busy; }));
    if (c.ticket) ASSERT_TRUE(PumpUntil([&] { return live().ticket == "ticket"; }));
    Idle();
    EXPECT_EQ(devices::State(v()).invite_mode, c.ticket ? "ticket" : "code");
    EXPECT_EQ(fake->calls("ExportTicketVia") - tickets, c.ticket ? 1 : 0);
    EXPECT_EQ(devices::State(v()).note, c.ticket ? c.said : "");
    ASSERT_FALSE(v().toasts.items().empty());
    EXPECT_EQ(v().toasts.items().back().title, c.said);
    SetDeviceTask(v(), "");
    Idle();
    desk->Close();
    Start();
    v().page = "devices";
    v().live->roster.sync_channels = {
        SyncChannel{.id = "builtin.p2p", .state = "running", .pairing = true}};
  }
}

// The channel runs but has no network address to offer: the toast and the invitation name that
// cause, for the code and then for the ticket, and nothing is asked again by itself.
TEST_F(InvitationLiveTest, WithoutANetworkAddressTheCauseIsShownForCodeAndTicket) {
  const base::Error no_address =
      api::NewError("the backend has no address to offer yet", "unavailable", 503);
  fake->Fail("NewCodeVia", no_address);
  fake->Fail("ExportTicketVia", no_address);
  OpenPairingSheet(v(), "", "");
  ASSERT_TRUE(PumpUntil([&] { return Requests() == 1 && !live().busy; }));
  Idle();
  EXPECT_EQ(devices::State(v()).invite_problem, kNoPairingAddressText);
  ASSERT_FALSE(v().toasts.items().empty());
  EXPECT_EQ(v().toasts.items().back().title, kNoPairingAddressText);

  devices::State(v()).invite_mode = "ticket";
  ASSERT_TRUE(PumpUntil([&] { return fake->calls("ExportTicketVia") == 1 && !live().busy; }));
  Idle();
  for (int i = 0; i < 3; ++i) desk->Poll();
  EXPECT_EQ(fake->calls("ExportTicketVia"), 1);
  EXPECT_EQ(Requests(), 1);
  EXPECT_EQ(devices::State(v()).invite_problem, kNoPairingAddressText);
  EXPECT_EQ(v().toasts.items().back().title, kNoPairingAddressText);

  // Once the device has an address a new code comes, and the cause goes.
  fake->Succeed("NewCodeVia");
  devices::State(v()).invite_mode = "code";
  RenewLivePairingCode(v());
  ASSERT_TRUE(PumpUntil([&] { return devices::State(v()).invite_code == "123-456"; }));
  EXPECT_TRUE(devices::State(v()).invite_problem.empty());
  SetDeviceTask(v(), "");
  Idle();
}

}  // namespace
}  // namespace zuvi::desktopui::pairing
