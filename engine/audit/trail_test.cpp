#include "engine/audit/trail.h"

#include <gtest/gtest.h>

#include "engine/audit/trail_test_util.h"

namespace zuvi::engine::audittrail {
namespace {

using testing::TrailTest;
using Strings = std::vector<std::string>;

TEST(ContentSummaryTest, ClassesSizesAndCounts) {
  struct Case {
    std::string name;
    std::vector<std::tuple<std::string, std::string, int64_t>> parts;
    std::string type;
    int64_t size;
    int64_t count;
  };
  const Case cases[] = {
      {"no parts", {}, "unknown", 0, 0},
      {"one text", {{"representation", "text/plain", 4}}, "text", 4, 1},
      {"two texts",
       {{"representation", "text/plain", 4}, {"representation", "text/html", 6}},
       "text",
       10,
       2},
      {"text and image",
       {{"representation", "text/plain", 1}, {"representation", "image/png", 2}},
       "mixed",
       3,
       2},
      {"three files",
       {{"file", "application/pdf", 1}, {"file", "text/plain", 1}, {"file", "image/png", 1}},
       "files",
       3,
       3},
      {"files beside a text",
       {{"file", "application/pdf", 1}, {"representation", "text/plain", 1}},
       "mixed",
       2,
       1},
      {"directory manifest",
       {{"representation", "application/vnd.zuvi.directory+json", 9}},
       "directory",
       9,
       1},
      {"directory reference with text",
       {{"representation", "application/vnd.zuvi.directory-reference", 3},
        {"representation", "text/plain", 2}},
       "directory",
       5,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContentSummary s = SummarizeContent(TrailTest::Content(c.parts).get());
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.count, c.count);
  }
  const ContentSummary none = SummarizeContent(nullptr);
  EXPECT_EQ(none.type, "");
  EXPECT_EQ(none.size, -1);
  EXPECT_EQ(none.count, 0);
}

TEST(ReasonCodesTest, EngineErrorCodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"timeout", "timeout"},           {"cancelled", "cancelled"},
      {"suspended", "transport_error"}, {"unavailable", "transport_error"},
      {"no_targets", "no_targets"},     {"sync_disabled", "sync_disabled"},
      {"limit_exceeded", "size_limit"}, {"source_changed", "source_changed"},
      {"internal", "unknown"},          {"", "unknown"},
  };
  for (const auto& [code, reason] : cases) EXPECT_EQ(ReasonForCode(code), reason) << code;
}

SubmitRequest Request(std::string origin) {
  SubmitRequest r;
  r.request_id = "r1";
  r.origin = std::move(origin);
  return r;
}

TEST_F(TrailTest, SubmissionOriginsAndTheCaptureStep) {
  struct Case {
    std::string origin;
    bool action;
    std::string want_origin;
    std::string want_entry;
  };
  const Case cases[] = {
      {"clipboard", false, "local_system", "observe"},
      {"automatic", false, "local_system", "automatic_text"},
      {"explicit", false, "explicit", "commit"},
      {"clipboard", true, "action", "action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin + (c.action ? " action" : ""));
    SubmitRequest req = Request(c.origin);
    if (c.action) req.action = std::make_shared<ActionRun>();
    auto content = Text(7);
    content->source = sourceapp::Application{"linux", "org.example.editor", "Editor", "", {}};
    const AuditIds ids = T().StartSubmission(Gen(), content.get(), req);
    ASSERT_FALSE(ids.empty());
    EXPECT_TRUE(ids.attempt_id.starts_with("att_"));
    const AuditTraceDetail d = Detail(ids.trace_id);
    EXPECT_EQ(d.Trace.Origin, c.want_origin);
    EXPECT_EQ(d.Trace.EntryType, c.want_entry);
    EXPECT_EQ(d.Trace.SourceAppID, "org.example.editor");
    EXPECT_EQ(d.Trace.SourceAppName, "");  // never stored
    EXPECT_EQ(d.Trace.ContentType, "text");
    EXPECT_EQ(d.Trace.SizeBytes, 7);
    EXPECT_EQ(Stages(d.Trace.Stages), "ok unavailable unavailable unavailable unavailable active");
    ASSERT_EQ(Types(d), (Strings{"capture.admitted:ok"}));
    ASSERT_TRUE(d.Steps[0].Meta);
    EXPECT_EQ(d.Steps[0].Meta->ItemCount, 1);
  }
}

TEST_F(TrailTest, AStaleGenerationRecordsNothing) {
  const uint64_t before = Gen();
  ASSERT_TRUE(T().Clear(ctx_));
  EXPECT_TRUE(T().StartSubmission(before, Text().get(), Request("clipboard")).empty());
  EXPECT_TRUE(T().StartSubmission(0, Text().get(), Request("clipboard")).empty());
  EXPECT_EQ(T().HistoryTrace(before, "h1", nullptr), "");
  // Only the receipt of the clear is left.
  const auto all = All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].EntryType, "audit.cleared");
}

TEST_F(TrailTest, AHistorySendContinuesTheItemsTraceOrALegacyOne) {
  SubmitRequest req = Request("explicit");
  req.history = "h1";
  const AuditIds ids = T().StartSubmission(Gen(), Text().get(), req);
  ASSERT_FALSE(ids.empty());
  T().RecordSyncSkipped(ids, "no_backend", std::nullopt, req, "");
  const AuditTraceDetail d = HistoryDetail("h1");
  EXPECT_EQ(d.Trace.Origin, "legacy_history");
  EXPECT_EQ(d.Trace.EntryType, "legacy");
  EXPECT_EQ(Types(d), (Strings{"sync.skipped:skipped"}));  // no capture step
  ASSERT_EQ(d.Attempts.size(), 1u);
  EXPECT_EQ(d.Attempts[0].Trigger, "history_send");
  EXPECT_EQ(d.Attempts[0].ReasonCode, "no_backend");
  // A second send lands on the same trace.
  const AuditIds again = T().StartSubmission(Gen(), Text().get(), req);
  T().RecordSyncSkipped(again, "no_backend", std::nullopt, req, "");
  EXPECT_EQ(HistoryDetail("h1").Steps.size(), 2u);
  EXPECT_EQ(All().size(), 1u);
}

ProcessorAudit Proc(std::string id, std::string stage = "annotate") {
  ProcessorAudit p;
  p.plugin_id = std::move(id);
  p.stage = std::move(stage);
  p.duration_ms = 3;
  return p;
}

TEST_F(TrailTest, ProcessingStatesAndThePrimaryReason) {
  ProcessorAudit failed = Proc("p.fail");
  failed.failed = true;
  ProcessorAudit timed = Proc("p.slow");
  timed.timed_out = true;
  ProcessorAudit guard = Proc("p.guard", "guard");
  guard.sync_after = false;
  guard.reason_code = "private_key";
  ProcessorAudit drop = Proc("p.drop");
  drop.persist_after = false;
  struct Case {
    std::string name;
    std::vector<ProcessorAudit> procs;
    bool persist;
    bool sync;
    std::string state;
    std::string primary;
    Strings steps;
  };
  const Case cases[] = {
      {"none, stored and synced", {}, true, true, "ok", "", {}},
      {"none, not stored", {}, false, true, "blocked", "", {}},
      {"failed then blocking",
       {failed, guard},
       true,
       false,
       "blocked",
       "private_key",
       {"processor.annotate:failed", "processor.guard:blocked"}},
      {"blocking then failed",
       {guard, timed},
       true,
       false,
       "blocked",
       "private_key",
       {"processor.guard:blocked", "processor.annotate:failed"}},
      {"two blocking",
       {drop, guard},
       false,
       false,
       "blocked",
       "policy_blocked",
       {"processor.annotate:blocked", "processor.guard:blocked"}},
      {"timed out", {timed}, true, true, "warn", "", {"processor.annotate:failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditIds ids = T().StartSubmission(Gen(), Text().get(), Request("clipboard"));
    ProcessingAudit p;
    p.processors = &c.procs;
    p.persist = c.persist;
    p.sync = c.sync;
    EXPECT_EQ(T().RecordProcessing(ids.trace_id, p), c.primary);
    const AuditTraceDetail d = Detail(ids.trace_id);
    EXPECT_EQ(d.Trace.Stages.Processing, c.state);
    EXPECT_EQ(d.Trace.PrimaryReason, c.primary);
    Strings steps = Types(d);
    steps.erase(steps.begin());  // the capture step
    EXPECT_EQ(steps, c.steps);
  }
}

TEST_F(TrailTest, ProcessorStepDetails) {
  ProcessorAudit guard = Proc("p.guard", "guard");
  guard.persist_after = false;
  guard.block_sync = true;
  guard.expire_seconds = 60;
  ProcessorAudit failed = Proc("p.fail");
  failed.failed = true;
  const std::vector<ProcessorAudit> procs{guard, failed};
  const AuditIds ids = T().StartSubmission(Gen(), Text().get(), Request("clipboard"));
  ProcessingAudit p;
  p.processors = &procs;
  p.persist = false;
  T().RecordProcessing(ids.trace_id, p);
  const AuditTraceDetail d = Detail(ids.trace_id);
  ASSERT_EQ(d.Steps.size(), 3u);
  const audit::StepRecord& g = d.Steps[1];
  EXPECT_EQ(g.ActorID, "p.guard");
  EXPECT_EQ(g.DurationMs, 3);
  EXPECT_EQ(g.ReasonCode, "policy_blocked");
  ASSERT_TRUE(g.Meta);
  EXPECT_EQ(g.Meta->Persist, false);  // present although false
  EXPECT_EQ(g.Meta->Sync, true);
  EXPECT_EQ(g.Meta->OnErrorPolicy, "block_sync");
  EXPECT_EQ(g.Meta->ExpireSeconds, 60);
  EXPECT_EQ(g.Meta->ProcessorStage, "guard");
  EXPECT_EQ(d.Steps[2].ReasonCode, "plugin_error");
  ASSERT_TRUE(d.Steps[2].Meta);
  EXPECT_FALSE(d.Steps[2].Meta->ExpireSeconds);
  EXPECT_EQ(d.Steps[2].Meta->OnErrorPolicy, "continue");
}

TEST_F(TrailTest, CommitOutcomes) {
  struct Case {
    std::string name;
    bool stored;
    std::optional<Error> err;
    std::string block;
    Strings steps;
    std::string stages;
    std::string impact;
    std::string primary;
    std::string history;
  };
  const Case cases[] = {
      {"stored",
       true,
       std::nullopt,
       "",
       {"commit.stored:ok"},
       "ok unavailable ok unavailable unavailable active",
       "local_only",
       "",
       "h7"},
      {"not persisted",
       false,
       std::nullopt,
       "",
       {"commit.skipped:blocked", "end.terminated:blocked"},
       "ok unavailable blocked blocked unavailable terminated",
       "blocked",
       "policy_blocked",
       ""},
      {"not persisted for a guard",
       false,
       std::nullopt,
       "private_key",
       {"commit.skipped:blocked", "end.terminated:blocked"},
       "ok unavailable blocked blocked unavailable terminated",
       "blocked",
       "private_key",
       ""},
      {"failed",
       true,
       Error{"limit_exceeded", "too big"},
       "",
       {"commit.failed:failed"},
       "ok unavailable failed unavailable unavailable active",
       "failed",
       "size_limit",
       ""},
      // The history refused the copy: its storage failed, not a transport.
      {"refused by a damaged history",
       true,
       Error{"unavailable", "the database file zuvi.db is damaged; new copies are not kept"},
       "",
       {"commit.failed:failed"},
       "ok unavailable failed unavailable unavailable active",
       "failed",
       "storage_error",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditIds ids = T().StartSubmission(Gen(), Text().get(), Request("clipboard"));
    T().RecordCommit(ids.trace_id, c.stored && !c.err ? "h7" : "", c.stored, c.err, c.block);
    const AuditTraceDetail d = Detail(ids.trace_id);
    Strings steps = Types(d);
    steps.erase(steps.begin());
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(Stages(d.Trace.Stages), c.stages);
    EXPECT_EQ(d.Trace.Impact, c.impact);
    EXPECT_EQ(d.Trace.PrimaryReason, c.primary);
    EXPECT_EQ(d.Trace.HistoryID, c.history);
  }
}

TEST_F(TrailTest, SyncSkippedDispositions) {
  struct Case {
    std::string disposition;
    std::optional<Error> err;
    std::string given;
    std::string status;
    std::string reason;
    std::string impact;
  };
  const Case cases[] = {
      {"disabled", std::nullopt, "auto_sync_disabled", "skipped", "auto_sync_disabled",
       "local_only"},
      {"disabled", std::nullopt, "private_key", "blocked", "private_key", "local_only"},
      {"disabled", std::nullopt, "", "skipped", "sync_disabled", "local_only"},
      {"no_backend", std::nullopt, "", "skipped", "no_backend", "local_only"},
      {"no_targets", std::nullopt, "", "skipped", "no_targets", "local_only"},
      {"failed", Error{"suspended", "x"}, "", "failed", "transport_error", "failed"},
      {"failed", std::nullopt, "", "failed", "transport_error", "failed"},
      {"failed", Error{"limit_exceeded", "x"}, "", "failed", "size_limit", "failed"},
      {"policy_filtered", std::nullopt, "large_file_auto_sync_blocked", "blocked",
       "large_file_auto_sync_blocked", "local_only"},
      {"policy_filtered", std::nullopt, "", "skipped", "policy_blocked", "local_only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition + " " + c.given + (c.err ? " " + c.err->code : ""));
    const SubmitRequest req = Request("explicit");
    const AuditIds ids = T().StartSubmission(Gen(), Text().get(), req);
    T().RecordSyncSkipped(ids, c.disposition, c.err, req, c.given);
    const AuditTraceDetail d = Detail(ids.trace_id);
    ASSERT_EQ(d.Steps.size(), 2u);
    const audit::StepRecord& s = d.Steps[1];
    EXPECT_EQ(s.Type, "sync.skipped");
    EXPECT_EQ(s.Status, c.status);
    EXPECT_EQ(s.ReasonCode, c.reason);
    EXPECT_EQ(s.AttemptID, ids.attempt_id);
    ASSERT_TRUE(s.Meta);
    EXPECT_EQ(s.Meta->Trigger, "explicit");
    EXPECT_EQ(d.Trace.Stages.Sync, c.status);
    EXPECT_EQ(d.Trace.Impact, c.impact);
    EXPECT_EQ(d.Trace.PrimaryReason,
              c.status == "blocked" || c.status == "failed" ? c.reason : std::string());
    ASSERT_EQ(d.Attempts.size(), 1u);
    EXPECT_EQ(d.Attempts[0].Disposition, c.disposition);
  }
}

TEST(TriggerTest, FromTheRequest) {
  SubmitRequest r;
  EXPECT_EQ(TriggerOf(r), "auto");
  r.origin = "explicit";
  EXPECT_EQ(TriggerOf(r), "explicit");
  r.history = "h1";
  EXPECT_EQ(TriggerOf(r), "history_send");
  r.restored = true;
  EXPECT_EQ(TriggerOf(r), "restore");
}

TEST_F(TrailTest, CaptureBlockedByTheHost) {
  struct Case {
    std::string marker;
    std::string reason;
    std::string want_marker;
    std::string want_reason;
  };
  const Case cases[] = {
      {"Concealed", "", "concealed", "concealed_type"},
      {"transient", "", "transient", "transient_type"},
      {"blocked_app", "", "blocked_app", "blocked_app"},
      {"password_manager", "", "password_manager", "password_manager"},
      {"auto_generated", "", "auto_generated", "auto_generated"},
      {"secret-marker", "", "", "policy_blocked"},
      {"concealed", "credential", "concealed", "credential"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    CaptureBlockReport r;
    r.os_marker = c.marker;
    r.reason_code = c.reason;
    r.source_application = sourceapp::Application{"linux", "org.example.vault", "", "", {}};
    const std::string id = T().RecordCaptureBlock(r);
    ASSERT_TRUE(id.starts_with("trc_"));
    const AuditTraceDetail d = Detail(id);
    EXPECT_EQ(d.Trace.Origin, "host_block");
    EXPECT_EQ(d.Trace.EntryType, "capture_block");
    EXPECT_EQ(d.Trace.OSMarker, c.want_marker);
    EXPECT_EQ(d.Trace.PrimaryReason, c.want_reason);
    EXPECT_EQ(d.Trace.SizeBytes, -1);
    EXPECT_EQ(d.Trace.CreatedMs, clock_.Now());  // at_ms 0: now
    EXPECT_EQ(Stages(d.Trace.Stages), "blocked skipped skipped skipped unavailable terminated");
    EXPECT_EQ(Types(d), (Strings{"capture.blocked:blocked", "end.terminated:blocked"}));
  }
  CaptureBlockReport at;
  at.at_ms = 1234;
  EXPECT_EQ(Detail(T().RecordCaptureBlock(at)).Trace.CreatedMs, 1234);
}

TEST_F(TrailTest, Enrichment) {
  ASSERT_FALSE(T().HistoryTrace(Gen(), "h1", Text().get()).empty());
  T().RecordEnrichment(Gen(), "h1", "p.preview", 12, false);
  T().RecordEnrichment(Gen(), "h1", "p.ocr", 5, true);
  T().RecordEnrichment(0, "h1", "p.none", 5, false);
  const AuditTraceDetail d = HistoryDetail("h1");
  EXPECT_EQ(Types(d), (Strings{"enrich.completed:ok", "enrich.failed:failed"}));
  EXPECT_EQ(d.Steps[0].ActorID, "p.preview");
  EXPECT_EQ(d.Steps[0].DurationMs, 12);
  EXPECT_EQ(d.Steps[1].ReasonCode, "plugin_error");
  EXPECT_EQ(d.Steps[1].Meta->ProcessorStage, "enricher");
  EXPECT_EQ(d.Trace.Stages.Processing, "unavailable");  // not changed
}

}  // namespace
}  // namespace zuvi::engine::audittrail
