#include "app/desktop/internal/cue/controller.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zuvi::cue {
namespace {

std::vector<api::CueActionItem> Actions(int n) {
  std::vector<api::CueActionItem> out;
  for (int i = 0; i < n; ++i) out.push_back({"k" + std::to_string(i), "", "", "Act", ""});
  return out;
}

ReceiveSnapshot Recv(std::string id, ReceivePhase phase, float fraction = 0.5f) {
  ReceiveSnapshot s;
  s.operation_id = std::move(id);
  s.phase = phase;
  s.total_bytes = 100;
  s.bytes_received = 50;
  s.fraction = fraction;
  return s;
}

// A controller on a manual clock; t(ms) is the time ms after the start.
class ControllerTest : public ::testing::Test {
 protected:
  explicit ControllerTest(int64_t total_ms = 5000)
      : ctrl_(clock_, total_ms, "Space", [this](const std::string& id) {
          keep_alives_.push_back({clock_.Now() - start_, id});
        }) {}
  int64_t T(int64_t ms) const { return start_ + ms; }
  // Moves the clock to ms after the start and advances the controller there.
  AdvanceResult At(int64_t ms) {
    clock_.Set(T(ms));
    return ctrl_.Advance(T(ms));
  }
  void Slot(const std::string& id, int64_t at_ms, int64_t life_ms, int actions = 2) {
    clock_.Set(T(at_ms));
    ctrl_.Update(id, "h-" + id, Actions(actions), T(at_ms) + life_ms, T(at_ms));
  }
  void Receive(int64_t at_ms, const ReceiveSnapshot& s) {
    clock_.Set(T(at_ms));
    ctrl_.UpdateReceive(T(at_ms), s);
  }

  base::ManualClock clock_;
  const int64_t start_ = clock_.Now();
  std::vector<std::pair<int64_t, std::string>> keep_alives_;
  Controller ctrl_;
};

TEST_F(ControllerTest, TheSnapshotShowsActionTitlesInTheLanguage) {
  ctrl_.SetLanguage("en");
  std::vector<api::CueActionItem> actions = {{"k0", "", "", "去除链接跟踪参数", ""},
                                             {"k1", "", "", "Own title", ""}};
  clock_.Set(T(0));
  ctrl_.Update("c", "h-c", actions, T(5000), T(0));
  PillState s = ctrl_.Snapshot();
  ASSERT_TRUE(s.slot);
  ASSERT_EQ(s.slot->actions.size(), 2u);
  EXPECT_EQ(s.slot->actions[0].title, "Remove link tracking");
  EXPECT_EQ(s.slot->actions[1].title, "Own title");
  ctrl_.SetLanguage("zh-CN");
  EXPECT_EQ(ctrl_.Snapshot().slot->actions[0].title, "去除链接跟踪参数");
}

TEST_F(ControllerTest, CountdownRunsOutAndReportsEnd) {
  Slot("a", 0, 5000);
  EXPECT_FLOAT_EQ(ctrl_.Snapshot().progress, 1.0f);
  AdvanceResult r = At(2500);
  EXPECT_FALSE(r.ended);
  EXPECT_TRUE(r.changed);
  EXPECT_FLOAT_EQ(ctrl_.Snapshot().progress, 0.5f);
  EXPECT_TRUE(At(5000).ended);
  EXPECT_FLOAT_EQ(ctrl_.Snapshot().progress, 0.0f);
}

TEST_F(ControllerTest, ExpiredSlotEndsAtTheNextAdvance) {
  clock_.Set(T(0));
  ctrl_.Update("a", "h", Actions(1), T(-10), T(0));
  EXPECT_FLOAT_EQ(ctrl_.Snapshot().progress, 0.0f);
  EXPECT_TRUE(At(1).ended);
}

TEST_F(ControllerTest, LongerServiceLifeGrowsTheRingsDenominator) {
  Slot("a", 0, 8000);
  At(2000);
  EXPECT_FLOAT_EQ(ctrl_.Snapshot().progress, 0.75f);
}

TEST_F(ControllerTest, HoverPausesTheRingAndTheHardDeadlineStillHolds) {
  Slot("a", 0, 5000);
  At(1000);
  ctrl_.SetHovered(true, T(1000));
  for (int64_t ms = 1000; ms < 30000; ms += 500) ASSERT_FALSE(At(ms).ended) << ms;
  EXPECT_FLOAT_EQ(ctrl_.Snapshot().progress, 0.8f);
  AdvanceResult end = At(30000);
  EXPECT_TRUE(end.ended);
  EXPECT_FALSE(end.changed);
}

TEST_F(ControllerTest, UnhoverResumesWithoutChargingTheHoveredTime) {
  Slot("a", 0, 5000);
  ctrl_.SetHovered(true, T(1000));
  At(4000);
  ctrl_.SetHovered(false, T(4000));
  At(5000);
  EXPECT_FLOAT_EQ(ctrl_.Snapshot().progress, 0.6f);  // 2 s charged in all
}

class KeepAliveCadenceTest : public ControllerTest,
                             public ::testing::WithParamInterface<std::pair<int64_t, int64_t>> {
 protected:
  KeepAliveCadenceTest() : ControllerTest(GetParam().first) {}
};

TEST_P(KeepAliveCadenceTest, OneOnArrivalThenOneEachInterval) {
  const int64_t total = GetParam().first;
  const int64_t interval = GetParam().second;
  Slot("a", 0, total);
  clock_.Set(T(100));
  ctrl_.SetHovered(true, T(100));
  clock_.Set(T(150));
  ctrl_.SetHovered(true, T(150));  // already hovered: nothing
  for (int64_t ms = 100; ms <= 100 + 3 * interval; ms += 50) At(ms);
  std::vector<std::pair<int64_t, std::string>> want;
  for (int i = 0; i <= 3; ++i) want.push_back({100 + i * interval, "a"});
  EXPECT_EQ(keep_alives_, want);
}

INSTANTIATE_TEST_SUITE_P(Cadences, KeepAliveCadenceTest,
                         ::testing::Values(std::pair<int64_t, int64_t>{5000, 2500},
                                           std::pair<int64_t, int64_t>{3000, 1500},
                                           std::pair<int64_t, int64_t>{800, 500}));

TEST_F(ControllerTest, SlotParkedBehindACommitMorphsAt300ms) {
  Receive(0, Recv("op", ReceivePhase::kReceiving));
  Receive(1000, Recv("op", ReceivePhase::kCommitted));
  EXPECT_FLOAT_EQ(ctrl_.Snapshot().receive->fraction, 1.0f);
  Slot("a", 1100, 5000);
  EXPECT_FALSE(ctrl_.Snapshot().slot.has_value());  // parked
  EXPECT_FALSE(At(1200).changed);
  AdvanceResult r = At(1300);
  EXPECT_FALSE(r.ended);
  PillState s = ctrl_.Snapshot();
  ASSERT_TRUE(s.slot.has_value());
  EXPECT_EQ(s.slot->cue_id, "a");
  EXPECT_TRUE(s.IsMorphing());
  EXPECT_FLOAT_EQ(s.morph_t, 0.0f);
  EXPECT_TRUE(ctrl_.NeedsFastTick());
  At(1480);
  EXPECT_FLOAT_EQ(ctrl_.Snapshot().morph_t, 0.5f);
  At(1660);
  s = ctrl_.Snapshot();
  EXPECT_FLOAT_EQ(s.morph_t, 1.0f);
  EXPECT_FALSE(s.prev_recv.has_value());
  EXPECT_FALSE(ctrl_.NeedsFastTick());
  EXPECT_FALSE(At(2150).ended);  // the slot took over from the committed receive
  EXPECT_FALSE(At(6099).ended);  // counted from the morph's start to the slot's expiry
  EXPECT_TRUE(At(6100).ended);
}

TEST_F(ControllerTest, SlotArrivingLateAfterACommitMorphsAtOnce) {
  Receive(0, Recv("op", ReceivePhase::kCommitted));
  Slot("a", 400, 5000);
  PillState s = ctrl_.Snapshot();
  EXPECT_TRUE(s.IsMorphing());
  EXPECT_EQ(s.prev_recv->operation_id, "op");
  EXPECT_FALSE(s.receive.has_value());
}

TEST_F(ControllerTest, SlotArrivingWhileReceivingWaitsAndIsDroppedOnceExpired) {
  Receive(0, Recv("op", ReceivePhase::kReceiving));
  Slot("a", 100, 1000);
  EXPECT_FALSE(ctrl_.Snapshot().slot.has_value());
  Receive(2000, Recv("op", ReceivePhase::kCommitted));
  AdvanceResult r = At(2300);  // the pending slot expired at 1100
  EXPECT_FALSE(ctrl_.Snapshot().slot.has_value());
  EXPECT_FALSE(r.ended);
  EXPECT_FALSE(At(3149).ended);
  r = At(3150);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.changed);
  EXPECT_FALSE(ctrl_.Snapshot().receive.has_value());
}

TEST_F(ControllerTest, FinishedReceivesEndAfterTheirHold) {
  struct Case {
    ReceivePhase phase;
    int64_t end_ms;
  };
  for (const Case& c : {Case{ReceivePhase::kCommitted, 1150}, Case{ReceivePhase::kFailed, 2000}}) {
    base::ManualClock clock;
    Controller ctrl(clock, 5000, "", nullptr);
    const int64_t t0 = clock.Now();
    ctrl.UpdateReceive(t0, Recv("op", c.phase));
    EXPECT_FALSE(ctrl.Advance(t0 + c.end_ms - 1).ended);
    EXPECT_TRUE(ctrl.Advance(t0 + c.end_ms).ended);
  }
}

TEST_F(ControllerTest, ReceivingAnimatesAndNeedsFastTicks) {
  Receive(0, Recv("op", ReceivePhase::kReceiving));
  EXPECT_TRUE(ctrl_.NeedsFastTick());
  AdvanceResult r = At(40000);
  EXPECT_FALSE(r.ended);
  EXPECT_TRUE(r.changed);
  EXPECT_DOUBLE_EQ(ctrl_.Snapshot().anim_time, 40.0);
}

TEST_F(ControllerTest, LateReceivingReportIsIgnoredButAnotherOperationReplaces) {
  Receive(0, Recv("op", ReceivePhase::kCommitted));
  const int64_t pulse = ctrl_.Snapshot().pulse_seq;
  Receive(500, Recv("op", ReceivePhase::kReceiving, 0.9f));
  PillState s = ctrl_.Snapshot();
  EXPECT_EQ(s.receive->phase, ReceivePhase::kCommitted);
  EXPECT_EQ(s.pulse_seq, pulse);
  EXPECT_TRUE(At(1150).ended);  // phaseEntered stayed at the commit

  Receive(2000, Recv("op", ReceivePhase::kCommitted));
  Receive(2100, Recv("other", ReceivePhase::kReceiving));
  s = ctrl_.Snapshot();
  EXPECT_EQ(s.receive->operation_id, "other");
  EXPECT_EQ(s.pulse_seq, pulse + 2);
  Receive(2200, Recv("other", ReceivePhase::kCommitted));
  EXPECT_FALSE(At(3349).ended);  // restarted at the new commit
  EXPECT_TRUE(At(3350).ended);
}

TEST_F(ControllerTest, ReceivingTakesThePillFromASlotAndClearsHover) {
  Slot("a", 0, 5000);
  ctrl_.SetHovered(true, T(10));
  Receive(100, Recv("op", ReceivePhase::kReceiving));
  PillState s = ctrl_.Snapshot();
  EXPECT_FALSE(s.slot.has_value());
  EXPECT_FALSE(s.hovered);
  EXPECT_TRUE(s.IsReceiveMode());
}

TEST_F(ControllerTest, FinishedReceiveBesideASlotKeepsTheCountdown) {
  Slot("a", 0, 5000);
  Receive(1000, Recv("op", ReceivePhase::kFailed));
  PillState s = ctrl_.Snapshot();
  ASSERT_TRUE(s.slot.has_value());
  ASSERT_TRUE(s.receive.has_value());
  EXPECT_FALSE(s.IsReceiveMode());
  EXPECT_FLOAT_EQ(s.progress, 0.8f);  // the second before the receive arrived is charged
  EXPECT_FALSE(At(4000).ended);       // the receive is not aged while the slot lasts
  EXPECT_TRUE(ctrl_.Snapshot().receive.has_value());
  EXPECT_TRUE(At(5000).ended);
}

TEST_F(ControllerTest, ClearReceiveMatchesTheOperationOrAny) {
  Receive(0, Recv("op", ReceivePhase::kReceiving));
  Slot("a", 10, 5000);  // parked
  ctrl_.ClearReceive("other");
  EXPECT_TRUE(ctrl_.Snapshot().receive.has_value());
  ctrl_.ClearReceive("");
  EXPECT_FALSE(ctrl_.Snapshot().receive.has_value());
  Receive(20, Recv("op2", ReceivePhase::kCommitted));
  At(400);
  EXPECT_FALSE(ctrl_.Snapshot().slot.has_value());  // the pending slot went with the receive
}

TEST_F(ControllerTest, NewSlotReplacesTheShownOneAndFailedReceive) {
  Receive(0, Recv("op", ReceivePhase::kFailed));
  Slot("a", 100, 5000);
  PillState s = ctrl_.Snapshot();
  EXPECT_EQ(s.slot->cue_id, "a");
  EXPECT_FALSE(s.receive.has_value());
  EXPECT_FLOAT_EQ(s.morph_t, 1.0f);
  Slot("b", 200, 5000);
  s = ctrl_.Snapshot();
  EXPECT_EQ(s.slot->cue_id, "b");
  EXPECT_EQ(s.pulse_seq, 3);
}

TEST_F(ControllerTest, SnapshotCopiesTheActions) {
  std::vector<api::CueActionItem> actions = Actions(2);
  ctrl_.Update("a", "h", actions, T(5000), T(0));
  actions[0].title = "changed";
  EXPECT_EQ(ctrl_.Snapshot().slot->actions[0].title, "Act");
}

TEST_F(ControllerTest, CloseIgnoresLaterUpdates) {
  Slot("a", 0, 5000);
  ctrl_.Close();
  Slot("b", 10, 5000);
  Receive(20, Recv("op", ReceivePhase::kReceiving));
  ctrl_.SetHovered(true, T(30));
  PillState s = ctrl_.Snapshot();
  EXPECT_TRUE(s.closed);
  EXPECT_FALSE(s.slot || s.receive || s.prev_recv);
  EXPECT_TRUE(keep_alives_.empty());
  EXPECT_FALSE(ctrl_.NeedsFastTick());
  AdvanceResult r = At(40);
  EXPECT_TRUE(r.ended);
  EXPECT_FALSE(r.changed);
}

TEST_F(ControllerTest, KeepAliveCallbackMayCallBackIn) {
  base::ManualClock clock;
  Controller* self = nullptr;
  int calls = 0;
  Controller ctrl(clock, 5000, "", [&](const std::string&) {
    ++calls;
    (void)self->Snapshot();  // would deadlock under the lock
  });
  self = &ctrl;
  const int64_t t0 = clock.Now();
  ctrl.Update("a", "h", Actions(1), t0 + 5000, t0);
  ctrl.SetHovered(true, t0 + 1);
  ctrl.Advance(t0 + 2600);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zuvi::cue
