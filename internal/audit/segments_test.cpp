// The segmented store: layout, routing of batches, rollover, the disk cap, cross-segment queries,
// pruning and clearing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/fs.h"
#include "internal/audit/segments.h"
#include "internal/audit/test_util.h"

namespace zuvi::audit {
namespace {

using testing::Step;
using testing::TempDir;
using testing::Trace;

constexpr int64_t kDay0 = 20'000 * kDayMs + 3600'000;  // 01:00 UTC of some day

WriteOp UpsertOp(TraceSummary t, int64_t gen = 1) {
  WriteOp op;
  op.kind = OpKind::kUpsertTrace;
  op.generation = gen;
  op.trace = std::move(t);
  return op;
}
WriteOp StepOp(std::string trace, StepRecord s, int64_t gen = 1) {
  WriteOp op;
  op.kind = OpKind::kAppendStep;
  op.generation = gen;
  op.step.TraceID = std::move(trace);
  op.step.Step = std::move(s);
  return op;
}
WriteOp GapOp(int64_t ended, int64_t gen = 1) {
  WriteOp op;
  op.kind = OpKind::kGap;
  op.generation = gen;
  op.gap = GapWindow{ended, ended, "queue_overflow", 1};
  return op;
}

bool Exists(const std::string& p) { return base::Lstat(p).has_value(); }

class SegmentsTest : public ::testing::Test {
 protected:
  void Open(int64_t cap = 512 * kMiB) {
    store_.reset();
    auto s = SegmentedStore::Open(dir_.path(), 128, 2048, cap, clock_);
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
  }
  BatchResult Write(std::vector<WriteOp> ops) { return store_->ApplyBatch(ops); }
  void MustWrite(std::vector<WriteOp> ops) {
    BatchResult r = store_->ApplyBatch(ops);
    ASSERT_TRUE(r.status) << r.status.error().message();
    ASSERT_EQ(r.durable, ops.size());
  }
  std::vector<std::string> SegmentIDs() {
    return store_->WithSegments([](bool, std::vector<AuditSegment>& segs, int64_t) {
      std::vector<std::string> ids;
      for (auto& s : segs) ids.push_back(s.id);
      return ids;
    });
  }
  // The number of traces with that ID in segment i.
  int64_t CountIn(size_t i, const std::string& sql_table, const std::string& trace) {
    return store_->WithSegments([&](bool, std::vector<AuditSegment>& segs, int64_t) -> int64_t {
      sqldb::DB& db = segs[i].file->read_db();
      auto n =
          sql_table == "steps"
              ? db.QueryInt64(ctx_, "SELECT COUNT(*) FROM audit_steps WHERE trace_id = ?", trace)
              : db.QueryInt64(ctx_, "SELECT COUNT(*) FROM audit_traces WHERE trace_id = ?", trace);
      return n ? *n : -1;
    });
  }
  // Makes segment i about `bytes` large on disk with one big gap row, WAL folded in.
  void Inflate(size_t i, int64_t bytes, int64_t ended_ms) {
    store_->WithSegments([&](bool, std::vector<AuditSegment>& segs, int64_t) {
      sqldb::DB& db = segs[i].file->write_db();
      auto conn = db.Acquire(ctx_);
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->SetMaxPageCount(ctx_, 1 << 20));
      ASSERT_TRUE(conn->Exec(ctx_,
                             "INSERT INTO audit_gaps(started_ms, ended_ms, reason) VALUES "
                             "(?, ?, printf('%.*c', ?, 'x'))",
                             ended_ms, ended_ms, bytes));
      ASSERT_TRUE(conn->WalCheckpointTruncate(ctx_));
    });
  }

  base::Context ctx_ = base::Context::Background();
  base::ManualClock clock_{kDay0};
  TempDir dir_;
  std::unique_ptr<SegmentedStore> store_;
};

TEST_F(SegmentsTest, FreshLayout) {
  Open();
  base::Result<base::FileInfo> seg = base::Lstat(dir_.path() + "/audit-segments");
  ASSERT_TRUE(seg);
  EXPECT_TRUE(seg->IsDir());
  EXPECT_EQ(seg->mode & 0777, 0700u);
  base::Result<base::FileInfo> catalog = base::Lstat(dir_.path() + "/audit-catalog.sqlite");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->mode & 0777, 0600u);
  EXPECT_TRUE(SegmentIDs().empty());
}

TEST_F(SegmentsTest, LayoutChecks) {
  const std::string segdir = dir_.path() + "/audit-segments";
  const std::string valid = "seg_0123456789abcdef01234567";
  // A regular file or a link in place of the segment directory.
  { std::ofstream(segdir) << "x"; }
  auto s = SegmentedStore::Open(dir_.path(), 128, 2048, 512 * kMiB, clock_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrInvalidSegmentDir));
  (void)base::Remove(segdir);
  ASSERT_TRUE(base::Mkdir(dir_.path() + "/real", 0700));
  std::filesystem::create_symlink(dir_.path() + "/real", segdir);
  s = SegmentedStore::Open(dir_.path(), 128, 2048, 512 * kMiB, clock_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrInvalidSegmentDir));
  (void)base::Remove(segdir);
  // Segment members without a catalog refuse to open; upper-case digits are no segment.
  ASSERT_TRUE(base::Mkdir(segdir, 0700));
  { std::ofstream(segdir + "/" + valid + ".sqlite-wal") << "x"; }
  s = SegmentedStore::Open(dir_.path(), 128, 2048, 512 * kMiB, clock_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrSegmentsWithoutCatalog));
  EXPECT_FALSE(Exists(dir_.path() + "/audit-catalog.sqlite"));
  (void)base::Remove(segdir + "/" + valid + ".sqlite-wal");
  const std::string upper = segdir + "/seg_0123456789ABCDEF01234567.sqlite";
  const std::string extra = segdir + "/" + valid + ".sqlite.bak";
  { std::ofstream(upper) << "x"; }
  Open();
  EXPECT_TRUE(Exists(upper));
  // An orphan family is deleted at open; foreign names stay.
  Open();  // re-open on the existing catalog
  store_.reset();
  for (const char* m : {".sqlite", ".sqlite-wal", ".sqlite-shm"}) {
    std::ofstream(segdir + "/" + valid + m) << "x";
  }
  { std::ofstream(extra) << "x"; }
  Open();
  EXPECT_FALSE(Exists(segdir + "/" + valid + ".sqlite"));
  EXPECT_FALSE(Exists(segdir + "/" + valid + ".sqlite-wal"));
  EXPECT_TRUE(Exists(extra));
  EXPECT_TRUE(Exists(upper));
  EXPECT_EQ(AuditSegmentFileID(valid + ".sqlite-journal"), valid);
  EXPECT_FALSE(AuditSegmentFileID(valid + ".sqlite.bak"));
}

TEST_F(SegmentsTest, BatchRoutesNewTracesToTodayAndOldTracesToTheirSegment) {
  Open();
  MustWrite({UpsertOp(Trace("T0", kDay0))});
  clock_.Advance(kDayMs);
  MustWrite({UpsertOp(Trace("T1", kDay0 + kDayMs)), StepOp("T1", Step("a.b", 1)), GapOp(5),
             StepOp("T0", Step("a.b", 2)), StepOp("@trace:1:T1", Step("a.c", 3))});
  ASSERT_EQ(SegmentIDs().size(), 2u);
  EXPECT_EQ(CountIn(0, "traces", "T0"), 1);
  EXPECT_EQ(CountIn(0, "steps", "T0"), 1);
  EXPECT_EQ(CountIn(1, "traces", "T1"), 1);
  EXPECT_EQ(CountIn(1, "steps", "T1"), 2);  // the reference resolved to the bare ID

  // Operations without destination and of another generation are skipped, not failed.
  BatchResult r = Write({StepOp("nowhere", Step("a.b", 1)), StepOp("@trace:2:T1", Step("a.b", 1)),
                         StepOp("T1", Step("a.b", 1), 7)});
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.durable, 3u);
  EXPECT_EQ(CountIn(1, "steps", "T1"), 2);
}

TEST_F(SegmentsTest, HistoryReferencesAndEnsureHistory) {
  Open();
  TraceSummary first = Trace("H1", kDay0);
  first.HistoryID = "item";
  MustWrite({UpsertOp(first)});
  TraceSummary dup = Trace("H2", kDay0 + 5);
  dup.HistoryID = "item";
  WriteOp ensure = UpsertOp(dup);
  ensure.ensureHistory = true;
  StepRecord s = Step("use.applied", 9);
  s.Meta.emplace();
  s.Meta->ParentTraceID = "@history:1:item";
  s.Meta->ChildTraceID = "@history:1:none";
  MustWrite({ensure, StepOp("@history:1:item", s)});
  EXPECT_FALSE(store_->Detail(ctx_, "H2").value());
  auto d = store_->Detail(ctx_, "H1");
  ASSERT_TRUE(d && *d);
  ASSERT_EQ((*d)->Steps.size(), 1u);
  EXPECT_EQ((*d)->Steps[0].Meta->ParentTraceID, "H1");
  EXPECT_EQ((*d)->Steps[0].Meta->ChildTraceID, "");
  EXPECT_EQ(store_->FindHistory(ctx_, "item"), "H1");
  EXPECT_FALSE(store_->FindHistory(ctx_, "none"));
}

TEST_F(SegmentsTest, FailureReportsTheStartOfTheFailedTransaction) {
  Open();
  MustWrite({UpsertOp(Trace("T0", kDay0))});
  clock_.Advance(kDayMs);
  WriteOp bad;
  bad.kind = OpKind::kPerfSample;
  bad.generation = 1;
  bad.perfSample.Sample.RunID = "r";
  bad.perfSample.Sample.Seq = ~uint64_t{0};  // cannot be bound: the insert fails
  BatchResult r = Write({StepOp("T0", Step("a.b", 1)), StepOp("T0", Step("a.b", 2)), bad});
  EXPECT_FALSE(r.status);
  EXPECT_EQ(r.durable, 2u);
  EXPECT_EQ(CountIn(0, "steps", "T0"), 2);
  r = Write({bad});
  EXPECT_EQ(r.durable, 0u);
}

TEST_F(SegmentsTest, SizeRolloverAndDiskCapRetireOldestSegments) {
  Open(16 * kMiB);  // budget 4 MiB: reuse below 3 MiB, a new segment needs 10 MiB free
  MustWrite({UpsertOp(Trace("A", kDay0))});
  Inflate(0, 3 * kMiB + kMiB / 4, kDay0);
  MustWrite({UpsertOp(Trace("B", kDay0 + 1))});  // same day, but the newest is full
  ASSERT_EQ(SegmentIDs().size(), 2u);
  EXPECT_EQ(CountIn(1, "traces", "B"), 1);
  Inflate(1, 3 * kMiB + kMiB / 4, kDay0);
  const std::string oldest = SegmentIDs()[0];
  MustWrite({UpsertOp(Trace("C", kDay0 + 2))});  // 6.5 MiB in use: the oldest must go
  std::vector<std::string> ids = SegmentIDs();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], oldest);
  EXPECT_FALSE(Exists(dir_.path() + "/audit-segments/" + oldest + ".sqlite"));
  EXPECT_FALSE(store_->Detail(ctx_, "A").value());
  EXPECT_TRUE(store_->Detail(ctx_, "B").value());
}

TEST_F(SegmentsTest, NewestSegmentThatCannotGrowGivesWayToAFreshOne) {
  Open(16 * kMiB);
  MustWrite({UpsertOp(Trace("A", kDay0))});
  Inflate(0, 5 * kMiB, kDay0);
  clock_.Advance(kDayMs);
  MustWrite({UpsertOp(Trace("B", kDay0 + kDayMs))});
  ASSERT_EQ(SegmentIDs().size(), 2u);
  // The older segment grows until the small newest one no longer fits its ceiling in the cap.
  Inflate(0, 3 * kMiB, kDay0);
  const std::string oldest = SegmentIDs()[0];
  MustWrite({UpsertOp(Trace("C", kDay0 + kDayMs + 1))});
  std::vector<std::string> ids = SegmentIDs();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], oldest);
  EXPECT_EQ(CountIn(1, "traces", "C"), 1);
  MustWrite({UpsertOp(Trace("D", kDay0 + kDayMs + 2))});  // and it stays writable
}

TEST_F(SegmentsTest, CapTooSmallForAnySegmentFailsWithDiskCap) {
  Open(4 * kMiB);
  BatchResult r = Write({UpsertOp(Trace("A", kDay0))});
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().Is(kErrDiskCap));
  EXPECT_EQ(r.durable, 0u);
}

TEST_F(SegmentsTest, ListingAndDetailSpanSegments) {
  Open();
  std::vector<WriteOp> day1, day2;
  for (int i = 0; i < 30; ++i) {
    TraceSummary a = Trace("a" + std::to_string(100 + i), kDay0 + i);
    a.UpdatedMs = 1000 + 2 * i;
    day1.push_back(UpsertOp(a));
  }
  TraceSummary parent = Trace("parent", kDay0);
  parent.UpdatedMs = 1;
  day1.push_back(UpsertOp(parent));
  MustWrite(day1);
  clock_.Advance(kDayMs);
  for (int i = 0; i < 30; ++i) {
    TraceSummary b = Trace("b" + std::to_string(100 + i), kDay0 + kDayMs + i);
    b.UpdatedMs = 1001 + 2 * i;
    if (i < 3) b.ParentTraceID = "parent";
    day2.push_back(UpsertOp(b));
  }
  TraceSummary child = Trace("child", kDay0 + kDayMs);
  child.ParentTraceID = "parent";
  child.UpdatedMs = 1;
  day2.push_back(UpsertOp(child));
  MustWrite(day2);
  ASSERT_EQ(SegmentIDs().size(), 2u);

  ListQuery q;
  q.SinceMs = 1000;
  auto page = store_->List(ctx_, q);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->first.size(), 50u);
  EXPECT_EQ(page->first[0].TraceID, "b129");
  EXPECT_EQ(page->first[1].TraceID, "a129");
  q.Cursor = page->second;
  auto rest = store_->List(ctx_, q);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->first.size(), 10u);
  EXPECT_EQ(rest->second, "");

  auto d = store_->Detail(ctx_, "b100");
  ASSERT_TRUE(d && *d);
  EXPECT_TRUE((*d)->ParentTraceAvailable);
  auto p = store_->Detail(ctx_, "parent");
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->ChildTraceIDs, (std::vector<std::string>{"b100", "child", "b101", "b102"}));
}

TEST_F(SegmentsTest, PruningRetiresOldSegmentsAndTrimsOthers) {
  Open();
  std::vector<WriteOp> old_ops;
  for (int i = 0; i < 64; ++i) old_ops.push_back(UpsertOp(Trace("o" + std::to_string(i), kDay0)));
  MustWrite(old_ops);
  clock_.Advance(kDayMs);
  std::vector<WriteOp> mixed;
  for (int i = 0; i < 64; ++i) {
    mixed.push_back(UpsertOp(Trace("m" + std::to_string(i), kDay0 + kDayMs)));
  }
  mixed.push_back(UpsertOp(Trace("recent", kDay0 + 5 * kDayMs)));
  MustWrite(mixed);
  const std::string first = SegmentIDs()[0];
  const int64_t cutoff = kDay0 + 2 * kDayMs;
  auto [removed, err] = store_->Prune(cutoff, 0);
  ASSERT_TRUE(err) << err.error().message();
  EXPECT_EQ(removed, 128);
  ASSERT_EQ(SegmentIDs().size(), 1u);
  EXPECT_NE(SegmentIDs()[0], first);
  EXPECT_FALSE(Exists(dir_.path() + "/audit-segments/" + first + ".sqlite"));
  EXPECT_TRUE(store_->Detail(ctx_, "recent").value());
  EXPECT_FALSE(store_->Detail(ctx_, "m0").value());
  // The newest segment is never retired for being empty.
  clock_.Advance(10 * kDayMs);
  MustWrite({GapOp(kDay0 + 20 * kDayMs)});
  ASSERT_EQ(SegmentIDs().size(), 2u);
  const std::string newest = SegmentIDs()[1];
  store_->WithSegments([&](bool, std::vector<AuditSegment>& segs, int64_t) {
    ASSERT_TRUE(segs[1].file->write_db().Exec(ctx_, "DELETE FROM audit_gaps"));
  });
  auto again = store_->Prune(kDay0 + 30 * kDayMs, 0);
  ASSERT_TRUE(again.second);
  EXPECT_EQ(SegmentIDs(), std::vector<std::string>{newest});
}

TEST_F(SegmentsTest, ClearStartsANewGenerationWithAReceipt) {
  Open();
  MustWrite({UpsertOp(Trace("A", kDay0)), GapOp(3)});
  EXPECT_FALSE(store_->Clear(ctx_, 2));
  auto receipt = store_->Clear(ctx_, 1);
  ASSERT_TRUE(receipt) << receipt.error().message();
  EXPECT_EQ(receipt->Trace.Kind, "system");
  EXPECT_EQ(receipt->Trace.EntryType, "audit.cleared");
  EXPECT_EQ(receipt->Trace.SizeBytes, -1);
  ASSERT_EQ(receipt->Steps.size(), 1u);
  EXPECT_EQ(receipt->Steps[0].Type, "audit.cleared");
  EXPECT_TRUE(SegmentIDs().empty());
  auto page = store_->List(ctx_, ListQuery{});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->first.size(), 1u);
  EXPECT_EQ(page->first[0].TraceID, receipt->Trace.TraceID);
  // Old-generation writes vanish; the next clear replaces the receipt.
  MustWrite({UpsertOp(Trace("stale", kDay0), 1)});
  EXPECT_FALSE(store_->Detail(ctx_, "stale").value());
  auto second = store_->Clear(ctx_, 2);
  ASSERT_TRUE(second);
  page = store_->List(ctx_, ListQuery{});
  ASSERT_EQ(page->first.size(), 1u);
  EXPECT_EQ(page->first[0].TraceID, second->Trace.TraceID);
  store_.reset();
  Open();  // the generation survives a reopen
  MustWrite({UpsertOp(Trace("new", kDay0), 3)});
  EXPECT_TRUE(store_->Detail(ctx_, "new").value());
}

TEST_F(SegmentsTest, MissingSegmentFileIsDroppedAndReportedInsteadOfBlockingTheTrail) {
  Open();
  MustWrite({UpsertOp(Trace("A", kDay0))});
  clock_.Advance(kDayMs);
  MustWrite({UpsertOp(Trace("B", kDay0 + kDayMs))});
  const std::string lost = SegmentIDs()[0];
  store_.reset();
  const std::string path = dir_.path() + "/audit-segments/" + lost + ".sqlite";
  ASSERT_TRUE(base::Remove(path));
  Open();
  std::vector<LostSegment> gone = store_->TakeLostSegments();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, lost);
  EXPECT_EQ(gone[0].createdMs, kDay0);
  EXPECT_EQ(SegmentIDs().size(), 1u);
  EXPECT_TRUE(store_->Detail(ctx_, "B").value());
  EXPECT_FALSE(Exists(path + "-wal"));
  store_.reset();
  Open();  // the registration is gone for good
  EXPECT_TRUE(store_->TakeLostSegments().empty());
}

TEST_F(SegmentsTest, CheckpointRefusesToWaitForReaders) {
  Open();
  MustWrite({UpsertOp(Trace("A", kDay0))});
  store_->WithSegments([&](bool, std::vector<AuditSegment>& segs, int64_t) {
    Store& f = *segs[0].file;
    auto reader = f.read_db().Begin(ctx_, {.read_only = true});
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->QueryInt64(ctx_, "SELECT COUNT(*) FROM audit_traces"));
    auto conn = f.write_db().Acquire(ctx_);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Exec(ctx_,
                           "INSERT INTO audit_gaps(started_ms, ended_ms, reason) "
                           "VALUES (1, 1, 'x')"));
    conn->SetBusyTimeoutMs(1234);
    auto st = CheckpointSegment(ctx_, *conn);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(kErrCheckpointBusy));
    EXPECT_EQ(conn->BusyTimeoutMs(), 1234);
  });
}

}  // namespace
}  // namespace zuvi::audit
