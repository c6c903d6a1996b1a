#include "engine/observe/apply_diagnostics.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/lock_order.h"

namespace zuvi::engine {
namespace {

class ApplyDiagnosticsTest : public ::testing::Test {
 protected:
  ApplyDiagnosticsTest()
      : hooks_(nullptr, nullptr, nullptr,
               [this](const base::Context&, const DiagnosticRecord& r) { records_.push_back(r); }) {
  }
  TraceEnd RecordingEnd() {
    return [this](const TraceSpanFinish& f) { ends_.push_back(f.result + "/" + f.code); };
  }
  base::RankedMutex mu_{lock_rank::kEngine, "engine"};
  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background(clock_);
  std::vector<DiagnosticRecord> records_;
  std::vector<std::string> ends_;
  Hooks hooks_;
};

TEST_F(ApplyDiagnosticsTest, EndedEarlyThenReportedGivesOneCancelledDiagnostic) {
  ApplyDiagnosticState ticket;
  ticket.started_ns = 1000;
  ticket.kind = "text";
  AttachApplyTrace(mu_, ticket, "text", RecordingEnd());
  // A new baseline ends the ticket; its duration stops here.
  ticket.dead = true;
  ticket.ended_ns = 4000;
  EmitCancelledApply(ctx_, mu_, &ticket, hooks_, clock_);
  // The host's late report finds nothing left to claim.
  ApplyDiagnosticClaim late;
  {
    std::lock_guard lock(mu_);
    late = ClaimApplyDiagnosticLocked(ticket, "succeeded", "", 9000);
  }
  EXPECT_FALSE(late.record.has_value());
  EXPECT_FALSE(static_cast<bool>(late.trace_end));
  EmitCancelledApply(ctx_, mu_, &ticket, hooks_, clock_);

  ASSERT_EQ(records_.size(), 1u);
  DiagnosticRecord want;
  want.stage = "apply";
  want.result = "cancelled";
  want.backend = "none";
  want.content_kind = "text";
  want.code = "cancelled";
  want.duration = 3000;
  EXPECT_EQ(records_[0], want);
  EXPECT_EQ(ends_, std::vector<std::string>{"cancelled/cancelled"});
}

TEST_F(ApplyDiagnosticsTest, TraceAttachedAfterTheClaimEndsAtOnce) {
  ApplyDiagnosticState ticket;
  ticket.kind = "image";
  {
    std::lock_guard lock(mu_);
    auto claim = ClaimApplyDiagnosticLocked(ticket, "failed", "conflict", 50);
    ASSERT_TRUE(claim.record.has_value());
    EXPECT_EQ(claim.record->duration, 50);
  }
  AttachApplyTrace(mu_, ticket, "image", RecordingEnd());
  EXPECT_EQ(ends_, std::vector<std::string>{"cancelled/cancelled"});
  EXPECT_FALSE(static_cast<bool>(ticket.trace_end));
}

TEST_F(ApplyDiagnosticsTest, LiveOrMissingTicketGivesNothing) {
  ApplyDiagnosticState live;
  EmitCancelledApply(ctx_, mu_, &live, hooks_, clock_);
  EmitCancelledApply(ctx_, mu_, nullptr, hooks_, clock_);
  EXPECT_TRUE(records_.empty());
  EXPECT_FALSE(live.diagnostic_recorded);
}

}  // namespace
}  // namespace zuvi::engine
