// The Engine's audit operations, with the trail the engine opens and without one.
#include <gtest/gtest.h>

#include "engine/audit/trail.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/submit/commit.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::TempDir;

class StringWriter final : public base::Writer {
 public:
  base::Status Write(std::span<const uint8_t> data) override {
    out.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  std::string out;
};

class EngineAuditTest : public ::testing::Test {
 protected:
  void Open(bool with_trail, bool migration = false) {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.migration_mode = migration;
    if (with_trail) o.open_audit = audittrail::NewTrailOpener({}, base::RealClock());
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), !migration));
  }
  void TearDown() override { engine_.Close(ctx_); }

  base::Context ctx_ = base::Context::Background();
  TempDir dir_;
  testing::FixtureEngine engine_;
};

TEST_F(EngineAuditTest, ACommittedItemIsTracedAndQueriedBack) {
  Open(true);
  const std::string lease = testing::ImportTextLease(*engine_, ctx_, "hello");
  CommitRequest req;
  req.request_id = "c1";
  req.lease_id = lease;
  SubmissionResult result;
  ASSERT_TRUE(engine_->CommitContent(ctx_, req, &result));
  ASSERT_TRUE(engine_->FlushAudit(ctx_));
  AuditListQuery q;
  q.history_id = result.history_id;
  auto [page, st] = engine_->ListAuditTraces(ctx_, q);
  ASSERT_TRUE(st);
  EXPECT_EQ(page.Availability.Status, "healthy");
  ASSERT_EQ(page.Traces.size(), 1u);
  const AuditTraceSummary& t = page.Traces[0];
  EXPECT_EQ(t.Origin, "explicit");
  EXPECT_EQ(t.EntryType, "commit");
  EXPECT_EQ(t.ContentType, "text");
  EXPECT_EQ(t.SizeBytes, 5);
  EXPECT_EQ(t.Stages.Capture, "ok");
  EXPECT_EQ(t.Stages.Processing, "ok");
  EXPECT_EQ(t.Stages.Commit, "ok");
  EXPECT_EQ(t.Stages.End, "active");
  auto detail = engine_->GetAuditTrace(ctx_, t.TraceID);
  ASSERT_TRUE(detail);
  ASSERT_TRUE(detail->has_value());
  ASSERT_GE((*detail)->Steps.size(), 2u);
  EXPECT_EQ((*detail)->Steps[0].Type, "capture.admitted");
  EXPECT_EQ((*detail)->Steps[1].Type, "commit.stored");

  // Deleting the item ends its trace.
  auto item = engine_->GetItem(ctx_, result.history_id);
  ASSERT_TRUE(item);
  ASSERT_TRUE(engine_->DeleteItem(ctx_, {result.history_id, item->revision}));
  ASSERT_TRUE(engine_->FlushAudit(ctx_));
  detail = engine_->GetAuditTrace(ctx_, t.TraceID);
  ASSERT_TRUE(detail && detail->has_value());
  EXPECT_EQ((*detail)->Trace.Stages.End, "deleted");

  auto missing = engine_->GetAuditTrace(ctx_, "trc_000000000000000000000000");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(EngineAuditTest, ClearAndRetentionPublishAuditEvents) {
  Open(true);
  auto sub = engine_->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  auto receipt = engine_->ClearAudit(ctx_);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->Trace.EntryType, "audit.cleared");
  // The clear's own event; the throttled change notification may add another.
  auto ev = (*sub)->Next(ctx_);
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)->kind, "audit");
  ASSERT_TRUE(engine_->SetAuditRetention(ctx_, 90));
  auto [page, st] = engine_->ListAuditTraces(ctx_, {});
  ASSERT_TRUE(st);
  ASSERT_EQ(page.Traces.size(), 1u);
  EXPECT_EQ(page.Traces[0].TraceID, receipt->Trace.TraceID);
  EXPECT_EQ(page.Availability.RetentionDays, 90);

  StringWriter w;
  ASSERT_TRUE(engine_->ExportAudit(ctx_, "csv", &w, {}));
  EXPECT_TRUE(w.out.starts_with("trace_id,kind,origin,created_ms,updated_ms,impact,detail_json\n"));
  EXPECT_NE(w.out.find(receipt->Trace.TraceID), std::string::npos);
}

TEST_F(EngineAuditTest, ArgumentChecksComeFirst) {
  Open(true);
  StringWriter w;
  struct Case {
    std::string format;
    int64_t since, until;
    bool writer;
    std::string message;
  };
  const Case cases[] = {
      {"JSONL", 0, 0, true, "audit export format must be jsonl or csv"},
      {"xml", 0, 0, true, "audit export format must be jsonl or csv"},
      {"jsonl", 0, 0, false, "invalid audit export options"},
      {"jsonl", -1, 0, true, "invalid audit export options"},
      {"jsonl", 10, 5, true, "invalid audit export options"},
      {"csv", 10, 0, true, ""},
      {"csv", 10, 10, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + std::to_string(c.since) + " " + std::to_string(c.until));
    AuditListQuery q;
    q.since_ms = c.since;
    q.until_ms = c.until;
    base::Status st = engine_->ExportAudit(ctx_, c.format, c.writer ? &w : nullptr, q);
    EXPECT_EQ(st ? std::string() : ErrorOf(st.error()).message, c.message);
  }
}

TEST_F(EngineAuditTest, RetentionIsCheckedEvenWhenClosed) {
  Open(true);
  ASSERT_TRUE(engine_->Close(ctx_));
  base::Status st = engine_->SetAuditRetention(ctx_, 14);
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, "invalid_argument");
  EXPECT_EQ(ErrorOf(st.error()).message, "audit retention must be 7, 30, or 90 days");
  EXPECT_EQ(CodeOf(engine_->SetAuditRetention(ctx_, 30)), "closed");
  EXPECT_EQ(CodeOf(engine_->ClearAudit(ctx_)), "closed");
}

TEST_F(EngineAuditTest, WithoutATrailEverythingIsUnavailable) {
  for (bool migration : {false, true}) {
    SCOPED_TRACE(migration ? "migration mode" : "no trail");
    Open(migration, migration);  // migration mode never opens the trail it is given
    auto [page, st] = engine_->ListAuditTraces(ctx_, {});
    ASSERT_TRUE(st);
    EXPECT_TRUE(page.Traces.empty());
    EXPECT_EQ(page.Availability.Status, "unavailable");
    auto got = engine_->GetAuditTrace(ctx_, "trc_1");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
    auto id = engine_->RecordCaptureBlock(ctx_, {});
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "");
    EXPECT_TRUE(engine_->FlushAudit(ctx_));
    EXPECT_EQ(CodeOf(engine_->ClearAudit(ctx_)), "unavailable");
    EXPECT_EQ(CodeOf(engine_->SetAuditRetention(ctx_, 7)), "unavailable");
    StringWriter w;
    base::Status ex = engine_->ExportAudit(ctx_, "jsonl", &w, {});
    ASSERT_FALSE(ex);
    EXPECT_EQ(ErrorOf(ex.error()).message, "audit collection is unavailable");
    engine_.Close(ctx_);
  }
}

TEST_F(EngineAuditTest, CaptureBlockThroughTheEngine) {
  Open(true);
  CaptureBlockReport r;
  r.os_marker = "concealed";
  auto id = engine_->RecordCaptureBlock(ctx_, r);
  ASSERT_TRUE(id);
  ASSERT_TRUE(engine_->FlushAudit(ctx_));
  auto d = engine_->GetAuditTrace(ctx_, *id);
  ASSERT_TRUE(d && d->has_value());
  EXPECT_EQ((*d)->Trace.PrimaryReason, "concealed_type");
  auto parsed = base::json::Unmarshal<CaptureBlockReport>(
      R"({"os_marker":"transient","reason_code":"blocked_app","at_ms":5})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->os_marker, "transient");
  EXPECT_EQ(parsed->at_ms, 5);
}

}  // namespace
}  // namespace zuvi::engine
