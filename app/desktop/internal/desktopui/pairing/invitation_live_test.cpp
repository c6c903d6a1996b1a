// The invitation against the live model with a scripted service: the code the model requests for
// the open sheet, its renewal at expiry and what a failed request leaves behind.
#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live_devices.h"
#include "app/desktop/internal/desktopui/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::pairing {
namespace {

class InvitationLiveTest : public testing::LiveFixture {
 protected:
  void SetUp() override {
    // The service reports the running peer channel, so a late device refresh keeps it the
    // pairing backend.
    fake->SetSyncBackends({api::SyncBackendInfo{.state = "running",
                                                .id = "builtin.p2p",
                                                .transport_kind = "peer_sessions",
                                                .pairing = true}});
    Start();
    v().page = "devices";
    v().devices.sync_channels = {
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
  ASSERT_TRUE(PumpUntil([&] { return v().devices.invite_code == "123-456"; }));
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
  EXPECT_TRUE(v().devices.invite_code.empty());

  // Another tab and back clears the flag: the next poll asks again.
  fake->Succeed("NewCodeVia");
  SetDeviceTask(v(), "connect");
  SetDeviceTask(v(), "invite");
  ASSERT_TRUE(PumpUntil([&] { return v().devices.invite_code == "123-456"; }));
  EXPECT_EQ(Requests(), 2);
  Idle();
}

}  // namespace
}  // namespace zuvi::desktopui::pairing
