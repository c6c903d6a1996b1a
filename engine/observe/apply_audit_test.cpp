#include "engine/observe/apply_audit.h"

#include <gtest/gtest.h>

#include "engine/audit_test_util.h"
#include "engine/core/lock_order.h"

namespace zuvi::engine {
namespace {

// The recording audit as an apply's recorder.
class ApplyAudit final : public ApplyAuditRecorder {
 public:
  ApplyAudit() = default;
  uint64_t AuditGeneration() override { return audit_.Generation(); }
  std::string HistoryTrace(uint64_t generation, std::string_view id, const ContentObj* c) override {
    return audit_.HistoryTrace(generation, id, c);
  }
  AuditIds BeginApply(const ApplyAuditStart& a) override { return audit_.BeginApply(a); }
  void FinishApply(const ApplyAuditFinish& f) override { audit_.FinishApply(f); }
  std::vector<std::string> calls() const { return audit_.calls(); }

 private:
  testing::RecordingAudit audit_;
};

TEST(ApplyAuditTest, AnEndNotedBeforeTheBeginIsAnsweredIsRecordedRightAfterIt) {
  ApplyAudit audit;
  base::RankedMutex mu{lock_rank::kEngine, "engine"};
  ApplyAuditState state;
  {
    std::lock_guard lock(mu);
    NoteApplyAuditFinishLocked(state, 10, 20, true, "failed", "cancelled");
    EXPECT_FALSE(TakeApplyAuditFinishLocked(state));  // nothing to end yet
  }
  BeginApplyAudit(audit, mu, state, {});
  EXPECT_EQ(audit.calls(),
            (std::vector<std::string>{"BeginApply held= history=",
                                      "FinishApply trc_apply1 failed dead=1 code=cancelled"}));
  std::lock_guard lock(mu);
  EXPECT_FALSE(TakeApplyAuditFinishLocked(state));  // once only
}

TEST(ApplyAuditTest, TheFirstNotedEndStandsAndCarriesTheBeginsIDs) {
  ApplyAudit audit;
  base::RankedMutex mu{lock_rank::kEngine, "engine"};
  ApplyAuditState state;
  BeginApplyAudit(audit, mu, state, {});
  std::optional<ApplyAuditFinish> f;
  {
    std::lock_guard lock(mu);
    NoteApplyAuditFinishLocked(state, 10, 25, true, "failed", "cancelled");
    NoteApplyAuditFinishLocked(state, 10, 30, false, "applied", "");
    f = TakeApplyAuditFinishLocked(state);
  }
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ids.trace_id, "trc_apply1");
  EXPECT_EQ(f->ids.attempt_id, "use_1");
  EXPECT_EQ(f->now_ms - f->started_ms, 15);
  EXPECT_TRUE(f->dead);
  EXPECT_EQ(f->outcome, "failed");
}

}  // namespace
}  // namespace zuvi::engine
