#include "engine/settings/state_snapshot.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/device_test_util.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/submit/operations.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::FakeDeviceDirectory;
using testing::TempDir;
using testing::TestDevice;

class StateSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    auto d = std::make_unique<FakeDeviceDirectory>();
    devices_ = d.get();
    o.neighbours.devices = std::move(d);
    auto e = Engine::New(ctx_, std::move(o));
    ASSERT_TRUE(e) << e.error().message();
    engine_ = std::move(*e);
  }
  void TearDown() override { EXPECT_TRUE(engine_->Close(ctx_)); }

  Core& C() { return engine_->core(); }
  // A pairing operation under request_id, created now.
  std::string Pairing(std::string_view request_id) {
    std::lock_guard lock(C().mu());
    Digest digest{};
    digest[0] = static_cast<uint8_t>(request_id.back());
    auto op = C().ops->NewOpLocked(operation_kinds::kPairing, request_id,
                                   operation_phases::kResolving, digest);
    EXPECT_TRUE(op);
    return op ? op->entry->op.id : "";
  }
  std::vector<std::string> OperationIds(const State& s) {
    std::vector<std::string> out;
    for (const Operation& op : s.operations) out.push_back(op.id);
    return out;
  }

  TempDir dir_;
  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background(clock_);
  FakeDeviceDirectory* devices_ = nullptr;
  std::unique_ptr<Engine> engine_;
};

TEST_F(StateSnapshotTest, CarriesDevicesThePairingCodeAtThisTimeAndOperationsOldestFirst) {
  devices_->Set({TestDevice("dev-a"), TestDevice("dev-r", "revoked"), TestDevice("dev-b")});
  devices_->SetCode(clock_.Now() + 1000);
  const std::string first = Pairing("pair-1");
  clock_.Advance(5);
  const std::string second = Pairing("pair-2");

  auto s = engine_->GetState(ctx_);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->devices, (std::vector<Device>{TestDevice("dev-a"), TestDevice("dev-b")}));
  EXPECT_EQ(s->pairing_code, (PairingCodeState{true, clock_.Now() + 995}));
  EXPECT_EQ(OperationIds(*s), (std::vector<std::string>{first, second}));
  EXPECT_EQ(s->operations[0].phase, "resolving");

  // The code lapses on the engine's clock; the subscription snapshot is the same record.
  clock_.Advance(995);
  auto sub = engine_->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  EXPECT_EQ((*sub)->Snapshot().pairing_code, PairingCodeState{});
  EXPECT_EQ((*sub)->Snapshot().devices.size(), 2u);
}

TEST_F(StateSnapshotTest, FinishedOperationsPastTheirLifetimeArePruned) {
  const std::string done = Pairing("pair-1");
  const std::string open = Pairing("pair-2");
  C().ops->UpdateOp(done,
                    [](Operation& op) { op.phase = std::string(operation_phases::kSucceeded); });
  clock_.Advance(C().res.operation_ttl_ms + 1);
  auto s = engine_->GetState(ctx_);
  ASSERT_TRUE(s);
  EXPECT_EQ(OperationIds(*s), std::vector<std::string>{open});
  std::lock_guard lock(C().mu());
  EXPECT_EQ(C().ops->FindLocked(done), nullptr);
}

TEST_F(StateSnapshotTest, JsonWritesTheListsAsArraysInTheirPlace) {
  auto s = engine_->GetState(ctx_);
  ASSERT_TRUE(s);
  auto text = base::json::Marshal(*s);
  ASSERT_TRUE(text);
  const size_t caps = text->find(R"("capabilities":)");
  const size_t devices = text->find(R"(,"devices":[],"pairing_code":{"active":false},)"
                                    R"("operations":[],)");
  const size_t history = text->find(R"("history_revision":)");
  ASSERT_NE(devices, std::string::npos) << *text;
  EXPECT_LT(caps, devices);
  EXPECT_LT(devices, history);

  devices_->Set({TestDevice("dev-a")});
  devices_->SetCode(clock_.Now() + 60'000);
  Pairing("pair-1");
  s = engine_->GetState(ctx_);
  ASSERT_TRUE(s);
  text = base::json::Marshal(*s);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("devices":[{"id":"dev-a",)"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("pairing_code":{"active":true,"expires_at_ms":)" +
                       std::to_string(clock_.Now() + 60'000) + "}"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("operations":[{"id":")"), std::string::npos) << *text;
}

TEST_F(StateSnapshotTest, ADeviceListFailureFailsTheSnapshot) {
  devices_->FailList(NewRetryableErr(codes::kUnavailable, "the device database failed"));
  auto s = engine_->GetState(ctx_);
  ASSERT_FALSE(s);
  EXPECT_EQ(ErrorOf(s.error()), (Error{"unavailable", "the device database failed", true, 0}));
  EXPECT_EQ(CodeOf(engine_->SubscribeEvents(ctx_)), "unavailable");
}

}  // namespace
}  // namespace zuvi::engine
