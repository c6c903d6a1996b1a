#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "engine/core.h"
#include "engine/devices/device_service.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "internal/identity/identity.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::FixtureEngine;
using testing::MessageOf;
using testing::TempDir;

std::vector<uint8_t> PeerKey() { return std::vector<uint8_t>(32, 0x5a); }

class EngineDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    o.product_events = [this](const base::Context&, const ProductEvent& ev) {
      std::lock_guard lock(mu_);
      products_.push_back(ev.name + " " + ev.result);
    };
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o)));
  }
  void TearDown() override { engine_.Close(ctx_); }

  // A peer as peer authentication records it, on backend "builtin.p2p".
  PeerRecord Meet() {
    auto r =
        engine_->core().devices->RecordPeer("builtin.p2p", PeerKey(), "phone", "addr", {}, true);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : PeerRecord{};
  }
  std::vector<std::string> products() {
    std::lock_guard lock(mu_);
    return products_;
  }

  TempDir dir_;
  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background(clock_);
  FixtureEngine engine_;
  std::mutex mu_;
  std::vector<std::string> products_;
};

TEST_F(EngineDevicesTest, PairedDeviceThroughTheFacadeAndTheStateSnapshot) {
  auto sub = engine_->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  const PeerRecord p = Meet();
  auto ev = (*sub)->Next(ctx_);
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)->kind, "devices");
  EXPECT_EQ((*ev)->objects, (std::vector<ObjectRef>{{"device", p.device.ID}}));

  auto listed = engine_->ListDevices(ctx_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const Device& d = listed->front();
  EXPECT_EQ(d.trust, "pending");
  EXPECT_TRUE(d.bindings.at(0).ticket);
  const identity::PublicKey own = engine_->core().ident->Public();
  EXPECT_EQ(d.fingerprint, identity::Fingerprint(own, PeerKey()));
  // The state snapshot lists the same devices through the engine's device directory.
  auto state = engine_->GetState(ctx_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->devices, *listed);

  auto approved = engine_->ApproveDevice(
      ctx_, {p.device.ID, d.revision, d.fingerprint, {{p.binding.ID, p.binding.Revision}}});
  ASSERT_TRUE(approved) << MessageOf(approved.error());
  EXPECT_EQ(approved->trust, "trusted");
  EXPECT_EQ(products(), std::vector<std::string>{"pairing_completed succeeded"});
  auto record = engine_->core().nb.devices->LoadDevice(p.device.ID);
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->has_value());
  EXPECT_EQ((*record)->trust, "trusted");

  // Unpairing forgets the device's auto-applied mark and hides it everywhere.
  {
    std::lock_guard lock(engine_->core().mu());
    engine_->core().auto_applied->NoteLocked(p.device.ID, 41);
  }
  ASSERT_TRUE(engine_->UnpairDevice(ctx_, {p.device.ID, approved->revision}));
  {
    std::lock_guard lock(engine_->core().mu());
    EXPECT_EQ(engine_->core().auto_applied->LastLocked(p.device.ID), 0u);
  }
  record = engine_->core().nb.devices->LoadDevice(p.device.ID);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_value());
  EXPECT_EQ(CodeOf(engine_->GetDevice(ctx_, p.device.ID)), "not_found");
  EXPECT_TRUE(engine_->GetState(ctx_)->devices.empty());
}

TEST_F(EngineDevicesTest, PolicyArgumentsAreCheckedBeforeTheGuard) {
  const PeerRecord p = Meet();
  ASSERT_TRUE(engine_->Close(ctx_));
  auto bad = engine_->SetBindingPolicy(ctx_, {p.binding.ID, 1, {"", "", ""}});
  EXPECT_EQ(CodeOf(bad), "invalid_argument");
  auto empty = engine_->UpdateBinding(ctx_, {p.binding.ID, 1, {}, {}});
  EXPECT_EQ(MessageOf(empty.error()), "enabled or policy is required");
  // Everything else answers the closed engine first.
  EXPECT_EQ(CodeOf(engine_->SetBindingPolicy(
                ctx_, {p.binding.ID, 1, {"disabled", "disabled", "disabled"}})),
            "closed");
  EXPECT_EQ(CodeOf(engine_->RenameDevice(ctx_, {"", 0, " bad"})), "closed");
  EXPECT_EQ(CodeOf(engine_->ListDevices(ctx_)), "closed");
}

}  // namespace
}  // namespace zuvi::engine
