// The recorder: queue, loss accounting and gap windows, the writer task, management requests,
// closing, and recovery after a crash.
#include "internal/audit/audit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/sync.h"
#include "internal/audit/test_util.h"
#include "internal/sqldb/sqldb.h"
#include "platform/forked_child.h"

namespace zuvi::audit {
namespace {

using testing::Step;
using testing::TempDir;
using testing::Trace;

constexpr int64_t kStart = 20'000 * kDayMs + 3600'000;

// A before-write hook the test can hold shut: the writer blocks in it until released.
struct Gate {
  base::Event entered;
  base::Event release;
  std::atomic<bool> closed{true};
  std::atomic<int> calls{0};
  base::Status Hook(const base::Context& ctx) {
    ++calls;
    if (!closed.load()) return {};
    entered.Set();
    return release.Wait(ctx);
  }
};

class RecorderTest : public ::testing::Test {
 protected:
  void Open(Options o = {}) {
    rec_.reset();
    o.Clock = &clock_;
    if (!o.OnChange) o.OnChange = [this] { ++changes_; };
    auto r = Recorder::Open(dir_.path(), std::move(o));
    ASSERT_TRUE(r) << r.error().message();
    rec_ = std::move(*r);
  }
  Options Gated(int64_t queue_len) {
    Options o;
    o.MaxQueueLen = queue_len;
    o.BeforeWrite = [this](const base::Context& ctx) { return gate_.Hook(ctx); };
    return o;
  }
  std::string StartTrace(const std::string& id) {
    const int64_t g = rec_->Generation();
    TraceSummary t = Trace(id, clock_.Now());
    t.Generation = g;
    rec_->UpsertTrace(t);
    return rec_->TraceRef(g, id);
  }
  TraceDetail Get(const std::string& id) {
    auto d = rec_->GetTrace(ctx_, id);
    EXPECT_TRUE(d && *d) << id;
    return d && *d ? **d : TraceDetail{};
  }
  void MustFlush() { ASSERT_TRUE(rec_->Flush(ctx_)); }

  base::Context ctx_ = base::Context::Background();
  base::ManualClock clock_{kStart};
  TempDir dir_;
  Gate gate_;
  std::atomic<int> changes_{0};
  std::unique_ptr<Recorder> rec_;
};

TEST_F(RecorderTest, ManyProducersLoseNothingBelowCapacity) {
  Options o;
  o.MaxQueueLen = 8 * 200 * 3;
  Open(o);
  std::vector<std::thread> producers;
  for (int p = 0; p < 8; ++p) {
    producers.emplace_back([this, p] {
      for (int i = 0; i < 200; ++i) {
        const std::string ref = StartTrace("p" + std::to_string(p) + "_" + std::to_string(i));
        rec_->AppendStep(ref, Step("capture.read", 0));
        rec_->AppendStep(ref, Step("commit.stored", 0));
      }
    });
  }
  for (auto& t : producers) t.join();
  MustFlush();
  Availability a = rec_->Availability(ctx_);
  EXPECT_EQ(a.Status, "healthy");
  EXPECT_EQ(a.DroppedCount, 0);
  EXPECT_EQ(Get("p7_199").Trace.StepCount, 2);
  ListQuery q;
  q.Limit = 200;
  int64_t total = 0;
  while (true) {
    auto [page, err] = rec_->ListTraces(ctx_, q);
    ASSERT_TRUE(err);
    total += static_cast<int64_t>(page.Traces.size());
    if (page.NextCursor.empty()) break;
    q.Cursor = page.NextCursor;
  }
  EXPECT_EQ(total, 1600);
  EXPECT_GT(changes_.load(), 0);
}

// Every page tells how many traces of the trail match the filters, not how many it holds.
TEST_F(RecorderTest, EveryPageCountsTheMatchingTrailNotItself) {
  Open();
  for (int i = 0; i < 130; ++i) {
    TraceSummary t = Trace("t" + std::to_string(i), clock_.Now());
    t.Generation = rec_->Generation();
    t.Kind = i % 3 == 0 ? "system" : "copy";
    rec_->UpsertTrace(t);
    clock_.Advance(1);
  }
  MustFlush();
  struct Case {
    std::string kind;
    int64_t limit;
    int64_t total;
  } cases[] = {{"", 50, 130}, {"system", 20, 44}, {"copy", 100, 86}, {"system", 50, 44}};
  for (const Case& c : cases) {
    ListQuery q;
    q.Kind = c.kind;
    q.Limit = c.limit;
    int64_t listed = 0;
    while (true) {
      auto [page, err] = rec_->ListTraces(ctx_, q);
      ASSERT_TRUE(err) << err.error().message();
      EXPECT_EQ(page.Total, c.total) << c.kind << " after " << listed;
      listed += static_cast<int64_t>(page.Traces.size());
      if (page.NextCursor.empty()) break;
      q.Cursor = page.NextCursor;
    }
    EXPECT_EQ(listed, c.total) << c.kind;
  }
}

TEST_F(RecorderTest, OverflowIsCountedAndWrittenAsAGap) {
  Open(Gated(4));
  const std::string ref = StartTrace("t");
  ASSERT_TRUE(gate_.entered.Wait(ctx_));  // the writer holds the trace in its batch
  for (int i = 0; i < 4; ++i) rec_->AppendStep(ref, Step("a.b", 0));  // fills the queue
  rec_->AppendStep(ref, Step("a.lost", 0));
  Availability a = rec_->Availability(ctx_);
  EXPECT_EQ(a.Status, "degraded");
  EXPECT_EQ(a.DroppedCount, 1);
  EXPECT_EQ(a.QueueDepth, 4);
  EXPECT_EQ(a.QueueCapacity, 4);
  ASSERT_EQ(a.Gaps.size(), 1u);
  EXPECT_EQ(a.Gaps[0].Reason, "queue_overflow");
  EXPECT_EQ(a.Gaps[0].DroppedCount, 1);
  gate_.closed = false;
  gate_.release.Set();
  MustFlush();
  rec_->AppendStep(ref, Step("a.c", 0));  // one more batch writes the recovery operations
  MustFlush();
  TraceDetail d = Get("t");
  EXPECT_EQ(d.Steps.size(), 5u);
  EXPECT_TRUE(d.Trace.Incomplete);
  EXPECT_EQ(d.Trace.IncompleteReason, "queue_overflow");
  a = rec_->Availability(ctx_);
  EXPECT_FALSE(a.Degraded);
  EXPECT_EQ(a.Status, "degraded");  // a stored gap and a positive dropped count
  ASSERT_EQ(a.Gaps.size(), 1u);
  EXPECT_EQ(a.Gaps[0].Reason, "queue_overflow");
}

TEST_F(RecorderTest, LossesMarkAtMost256Traces) {
  Open(Gated(1));
  gate_.closed = false;
  std::vector<std::string> refs;
  for (int i = 0; i < 300; ++i) {
    refs.push_back(StartTrace("t" + std::to_string(i)));
    MustFlush();
  }
  gate_.closed = true;
  rec_->AppendStep(refs[0], Step("a.b", 0));
  ASSERT_TRUE(gate_.entered.Wait(ctx_));
  rec_->AppendStep(refs[0], Step("a.b", 0));  // fills the queue of one
  for (const std::string& r : refs) rec_->AppendStep(r, Step("a.lost", 0));
  EXPECT_EQ(rec_->Availability(ctx_).DroppedCount, 300);
  gate_.closed = false;
  gate_.release.Set();
  MustFlush();
  rec_->AppendStep(refs[0], Step("a.b", 0));
  MustFlush();
  ListQuery q;
  q.ReasonCode = "";
  q.Limit = 200;
  int incomplete = 0;
  while (true) {
    auto [page, err] = rec_->ListTraces(ctx_, q);
    ASSERT_TRUE(err);
    for (const TraceSummary& t : page.Traces) incomplete += t.Incomplete ? 1 : 0;
    if (page.NextCursor.empty()) break;
    q.Cursor = page.NextCursor;
  }
  EXPECT_EQ(incomplete, 256);
  Availability a = rec_->Availability(ctx_);
  ASSERT_FALSE(a.Gaps.empty());
  EXPECT_EQ(a.Gaps[0].DroppedCount, 300);
}

TEST_F(RecorderTest, WriteFailureLosesTheBatchWithWriteError) {
  Options o;
  std::atomic<bool> fail{false};
  o.BeforeWrite = [&](const base::Context&) -> base::Status {
    if (fail.load()) return base::Err("injected");
    return {};
  };
  Open(o);
  const std::string ref = StartTrace("t");
  MustFlush();
  fail = true;
  rec_->AppendStep(ref, Step("a.b", 0));
  MustFlush();
  Availability a = rec_->Availability(ctx_);
  EXPECT_EQ(a.LastErrorReason, "write_error");
  EXPECT_EQ(a.DroppedCount, 1);
  // A second failing batch puts the unwritten recovery operations back: one window, two losses.
  clock_.Advance(10);
  rec_->AppendStep(ref, Step("a.b", 0));
  MustFlush();
  a = rec_->Availability(ctx_);
  ASSERT_EQ(a.Gaps.size(), 1u);
  EXPECT_EQ(a.Gaps[0].DroppedCount, 2);
  EXPECT_EQ(a.Gaps[0].EndedMs - a.Gaps[0].StartedMs, 10);
  fail = false;
  rec_->AppendStep(ref, Step("a.c", 0));
  MustFlush();
  EXPECT_EQ(Get("t").Trace.IncompleteReason, "write_error");
  a = rec_->Availability(ctx_);
  EXPECT_FALSE(a.Degraded);
  ASSERT_EQ(a.Gaps.size(), 1u);  // the stored window
  EXPECT_EQ(a.Gaps[0].DroppedCount, 2);
}

TEST_F(RecorderTest, WriteOperationsSanitiseAndIgnoreIncompleteInput) {
  Open();
  const int64_t g = rec_->Generation();
  EXPECT_EQ(rec_->TraceRef(0, "x"), "");
  EXPECT_EQ(rec_->TraceRef(g + 1, "x"), "");
  EXPECT_EQ(rec_->TraceRef(g, "x"), "@trace:1:x");
  const std::string ref = StartTrace("t");
  AttemptRecord a;
  rec_->UpsertAttempt(ref, a);  // no attempt ID: nothing queued
  a.AttemptID = "att";
  a.RequestID = "secret";
  a.Trigger = "AUTO";
  rec_->UpsertAttempt(ref, a);
  TargetRecord t;
  t.TargetID = "dev";
  t.TargetKind = "group";
  t.BackendID = "b";
  rec_->UpsertTarget(ref, "att", t);
  TraceSummary no_id;
  rec_->UpsertTrace(no_id);
  rec_->UpdateTrace(ref, [](TraceUpdate& u) {
    u.PrimaryReason = "TOKEN";
    u.StageSync = "ok";
  });
  MustFlush();
  TraceDetail d = Get("t");
  ASSERT_EQ(d.Attempts.size(), 1u);
  EXPECT_EQ(d.Attempts[0].Trigger, "auto");
  EXPECT_EQ(d.Attempts[0].RequestID, "");
  ASSERT_EQ(d.Attempts[0].Targets.size(), 1u);
  EXPECT_EQ(d.Attempts[0].Targets[0].TargetKind, "device");
  EXPECT_EQ(d.Trace.PrimaryReason, "api_token");
  EXPECT_EQ(d.Trace.Stages.Sync, "ok");
  EXPECT_EQ(d.Trace.Origin, "local_system");
}

TEST_F(RecorderTest, HistoryReferences) {
  Open();
  const int64_t g = rec_->Generation();
  TraceSummary t = Trace("", clock_.Now());
  t.HistoryID = "item";
  const std::string ref = rec_->ResolveHistory(g, t);
  EXPECT_EQ(ref, "@history:1:item");
  rec_->AppendStep(ref, Step("use.applied", 0));
  rec_->ResolveHistory(g, t);  // the item has a trace: nothing more is written
  MustFlush();
  auto [id, found] = rec_->FindTraceByHistoryID(ctx_, "item");
  ASSERT_TRUE(found);
  EXPECT_EQ(Get(id).Steps.size(), 1u);
  ListQuery q;
  q.HistoryID = "item";
  EXPECT_EQ(rec_->ListTraces(ctx_, q).first.Traces.size(), 1u);
  EXPECT_EQ(rec_->ResolveHistory(g + 5, t), "");
}

TEST_F(RecorderTest, ClearDropsStaleWritesAndBreaksRunningExports) {
  Open();
  const int64_t g = rec_->Generation();
  for (int i = 0; i < 10; ++i) StartTrace("t" + std::to_string(i));
  MustFlush();
  ListQuery q;
  q.ExportBeforeMs = clock_.Now();
  auto batch = rec_->ExportBatch(ctx_, g, q);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->first.size(), 8u);
  ASSERT_FALSE(batch->second.empty());
  const int before = changes_.load();
  auto receipt = rec_->Clear(ctx_);
  ASSERT_TRUE(receipt) << receipt.error().message();
  EXPECT_GT(changes_.load(), before);
  EXPECT_EQ(rec_->Generation(), g + 1);
  q.Cursor = batch->second;
  auto next = rec_->ExportBatch(ctx_, g, q);
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().Is(kErrGenerationChanged));
  // Stale stamps and stale references vanish without being counted.
  TraceSummary stale = Trace("stale", clock_.Now());
  stale.Generation = g;
  rec_->UpsertTrace(stale);
  rec_->AppendStep("@trace:1:t0", Step("a.b", 0));
  MustFlush();
  EXPECT_FALSE(*rec_->GetTrace(ctx_, "stale"));
  EXPECT_EQ(rec_->Availability(ctx_).DroppedCount, 0);
  auto [page, err] = rec_->ListTraces(ctx_, ListQuery{});
  ASSERT_EQ(page.Traces.size(), 1u);
  EXPECT_EQ(page.Traces[0].TraceID, receipt->Trace.TraceID);
}

TEST_F(RecorderTest, ExportWalksEveryTraceCreatedBeforeTheCutoff) {
  Open();
  const int64_t g = rec_->Generation();
  for (int i = 0; i < 20; ++i) {
    const std::string ref = StartTrace("t" + std::to_string(i));
    rec_->AppendStep(ref, Step("a.b", 0));
    clock_.Advance(1);
  }
  const int64_t cutoff = clock_.Now();
  clock_.Advance(1);
  StartTrace("later");
  MustFlush();
  ListQuery q;
  q.ExportBeforeMs = cutoff;
  std::set<std::string> seen;
  int batches = 0;
  while (true) {
    auto batch = rec_->ExportBatch(ctx_, g, q);
    ASSERT_TRUE(batch) << batch.error().message();
    EXPECT_LE(batch->first.size(), 8u);
    for (const TraceDetail& d : batch->first) {
      EXPECT_EQ(d.Steps.size(), 1u);
      seen.insert(d.Trace.TraceID);
    }
    ++batches;
    if (batch->second.empty()) break;
    q.Cursor = batch->second;
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_FALSE(seen.contains("later"));
  EXPECT_EQ(batches, 3);
  EXPECT_TRUE(rec_->ExportBatch(ctx_, 0, q).error().Is(kErrGenerationChanged));
}

TEST_F(RecorderTest, ClearWithEndedContextDoesNothing) {
  Open();
  StartTrace("t");
  MustFlush();
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto r = rec_->Clear(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCanceled));
  EXPECT_EQ(rec_->Generation(), 1);
  EXPECT_TRUE(*rec_->GetTrace(ctx_, "t"));
}

TEST_F(RecorderTest, RetentionIsValidatedStoredAndApplied) {
  Open();
  auto err = rec_->SetRetention(ctx_, 14);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Is(kErrInvalidRetention));
  EXPECT_EQ(rec_->Availability(ctx_).RetentionDays, 30);
  TraceSummary old = Trace("old", kStart - 10 * kDayMs);
  rec_->UpsertTrace(old);
  TraceSummary edge = Trace("edge", kStart - 7 * kDayMs);
  rec_->UpsertTrace(edge);
  MustFlush();
  ASSERT_TRUE(rec_->SetRetention(ctx_, 7));
  EXPECT_FALSE(*rec_->GetTrace(ctx_, "old"));
  EXPECT_TRUE(*rec_->GetTrace(ctx_, "edge"));  // exactly at the cut-off: kept
  Open();
  EXPECT_EQ(rec_->Availability(ctx_).RetentionDays, 7);
  auto removed = rec_->PruneNow(clock_.Now() + kDayMs);  // the clock stays before any tick
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1);
}

TEST_F(RecorderTest, PeriodicPruneRunsOnTheTicker) {
  Open();
  // A minute short of the 30-day retention now, past it by the time the 5-minute ticker fires.
  // The writer reads the clock some time after the tick, so the trace must be due at the tick's
  // own time already.
  rec_->UpsertTrace(Trace("old", kStart - 30 * kDayMs + 60'000));
  MustFlush();
  ASSERT_TRUE(*rec_->GetTrace(ctx_, "old"));
  clock_.Advance(5 * 60 * 1000);  // fires the ticker once
  // The prune runs on the writer task; a management round-trip orders after it.
  ASSERT_TRUE(rec_->PruneNow(0));
  EXPECT_FALSE(*rec_->GetTrace(ctx_, "old"));
}

TEST_F(RecorderTest, CloseDrainsAFullQueueAndCancelsTheHook) {
  Open(Gated(1024));
  gate_.closed = false;
  const std::string ref = StartTrace("t");
  MustFlush();
  gate_.closed = true;
  rec_->AppendStep(ref, Step("a.first", 0));
  ASSERT_TRUE(gate_.entered.Wait(ctx_));
  for (int i = 0; i < 2000; ++i) rec_->AppendStep(ref, Step("a.b", 0));
  gate_.closed = false;  // after the cancelled batch the hook lets everything through
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rec_->Close());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(rec_->Flush(ctx_));             // closed: returns at once
  rec_->AppendStep(ref, Step("a.after", 0));  // does nothing
  rec_.reset();
  Open();
  TraceDetail d = Get("t");
  EXPECT_EQ(d.Steps.size(), 128u);
  // Overflow came first; the batch cancelled by the stop was lost as well.
  EXPECT_EQ(d.Trace.IncompleteReason, "queue_overflow");
  Availability a = rec_->Availability(ctx_);
  ASSERT_EQ(a.Gaps.size(), 1u);
  EXPECT_EQ(a.Gaps[0].DroppedCount, 2000 - 1024 + 1);
}

TEST_F(RecorderTest, CloseDoesNotWaitForeverForAHangingHook) {
  std::atomic<bool> release{false};
  Options o;
  o.BeforeWrite = [&](const base::Context&) -> base::Status {
    while (!release.load()) std::this_thread::yield();
    return {};
  };
  Open(o);
  StartTrace("t");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rec_->Close());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(6));
  release = true;  // the writer now meets closed files and ends; the store outlives it
  rec_.reset();
}

// A process that dies with an attempt in flight and a batch transaction open.
TEST_F(RecorderTest, RecoversAfterACrashInTheMiddleOfABatch) {
  auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
    base::ManualClock clock(kStart);
    Options o;
    o.Clock = &clock;
    auto r = Recorder::Open(dir_.path(), o);
    if (!r) return 2;
    Recorder& rec = **r;
    const std::string ref = rec.TraceRef(1, "t");
    TraceSummary t = Trace("t", kStart);
    rec.UpsertTrace(t);
    AttemptRecord a;
    a.AttemptID = "a";
    a.InFlight = true;
    a.Disposition = "queued";
    rec.UpsertAttempt(ref, a);
    if (!rec.Flush(base::Context::Background())) return 3;
    // A second writer's transaction on the segment, killed before its commit.
    std::string seg;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() + "/audit-segments")) {
      if (e.path().extension() == ".sqlite") seg = e.path().string();
    }
    sqldb::Options so;
    so.path = seg;
    so.journal_mode_wal = true;
    auto db = sqldb::DB::Open(so);
    if (!db) return 4;
    auto tx = (*db)->Begin(base::Context::Background());
    if (!tx) return 5;
    (void)tx->Exec(base::Context::Background(),
                   "INSERT INTO audit_traces(trace_id, kind, origin, created_ms, updated_ms) "
                   "VALUES ('half', 'copy', 'x', 1, 1)");
    link.Exit(0);  // dies without committing or closing anything
  });
  ASSERT_TRUE(child) << child.error().message();
  auto code = (*child)->Wait();
  ASSERT_TRUE(code) << code.error().message();
  ASSERT_EQ(*code, 0);
  clock_.Set(kStart + 1000);
  Open();
  EXPECT_FALSE(*rec_->GetTrace(ctx_, "half"));
  TraceDetail d = Get("t");
  ASSERT_EQ(d.Attempts.size(), 1u);
  EXPECT_FALSE(d.Attempts[0].InFlight);
  EXPECT_EQ(d.Attempts[0].Disposition, "unknown");
  EXPECT_EQ(d.Attempts[0].FinishedMs, kStart + 1000);
  EXPECT_EQ(d.Trace.IncompleteReason, "service_restart");
}

TEST_F(RecorderTest, MissingSegmentIsReportedAsAGap) {
  Open();
  StartTrace("a");
  MustFlush();
  rec_.reset();
  for (const auto& e : std::filesystem::directory_iterator(dir_.path() + "/audit-segments")) {
    if (e.path().extension() == ".sqlite") std::filesystem::remove(e.path());
  }
  clock_.Advance(1000);
  Open();
  Availability a = rec_->Availability(ctx_);
  EXPECT_TRUE(a.Degraded);
  ASSERT_EQ(a.Gaps.size(), 1u);
  EXPECT_EQ(a.Gaps[0].Reason, "storage_error");
  EXPECT_EQ(a.Gaps[0].StartedMs, kStart);
  StartTrace("b");
  MustFlush();
  EXPECT_TRUE(*rec_->GetTrace(ctx_, "b"));
  a = rec_->Availability(ctx_);
  EXPECT_FALSE(a.Degraded);
  ASSERT_EQ(a.Gaps.size(), 1u);  // now stored
}

}  // namespace
}  // namespace zuvi::audit
