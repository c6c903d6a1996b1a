// Performance samples and background sessions through the recorder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/clock.h"
#include "internal/audit/audit.h"
#include "internal/audit/test_util.h"

namespace zuvi::audit {
namespace {

using testing::TempDir;

constexpr int64_t kPerfStart = 20'000 * kDayMs;

PerfEntry Entry(std::string id, std::string runtime = "lua") {
  PerfEntry e;
  e.ID = std::move(id);
  e.Runtime = std::move(runtime);
  e.Name = "Display Name";
  e.CPUValid = true;
  e.CPUPercent = 1.5;
  return e;
}

PerfSample Sample(uint64_t seq, int64_t at, std::string run = "run1") {
  PerfSample s;
  s.RunID = std::move(run);
  s.Seq = seq;
  s.AtMs = at;
  s.ElapsedNs = static_cast<int64_t>(seq) * 1000;
  s.GoElapsedNs = static_cast<int64_t>(seq) * 10;
  s.Entries.push_back(Entry("builtin.preview"));
  return s;
}

PerfSession Session(std::string id, std::string status, int64_t started, int64_t ended = 0) {
  PerfSession p;
  p.SessionID = std::move(id);
  p.RunID = "run1";
  p.Status = std::move(status);
  p.StartedAtMs = started;
  p.EndedAtMs = ended;
  return p;
}

class PerfTest : public ::testing::Test {
 protected:
  void Open() {
    rec_.reset();
    Options o;
    o.Clock = &clock_;
    o.MaxQueueLen = 4096;
    auto r = Recorder::Open(dir_.path(), o);
    ASSERT_TRUE(r) << r.error().message();
    rec_ = std::move(*r);
  }
  void SetUp() override { Open(); }

  base::Context ctx_ = base::Context::Background();
  base::ManualClock clock_{kPerfStart};
  TempDir dir_;
  std::unique_ptr<Recorder> rec_;
};

TEST_F(PerfTest, InvalidSamplesAreRejectedAndCounted) {
  std::vector<PerfSample> bad;
  PerfSample many = Sample(1, kPerfStart);
  many.Entries.assign(1025, Entry("builtin.preview"));
  bad.push_back(many);
  bad.push_back(Sample(0, kPerfStart));
  bad.push_back(Sample(1, 0));
  bad.push_back(Sample(1, kPerfStart, ""));
  bad.push_back(Sample(1, kPerfStart, "bad run id"));
  for (const char* id : {"Builtin.preview", "single"}) {
    PerfSample s = Sample(1, kPerfStart);
    s.Entries[0].ID = id;
    bad.push_back(s);
  }
  PerfSample runtime = Sample(1, kPerfStart);
  runtime.Entries[0].Runtime = "jvm";
  bad.push_back(runtime);
  for (const PerfSample& s : bad) EXPECT_FALSE(rec_->RecordPerfSample(s));
  Availability a = rec_->Availability(ctx_);
  EXPECT_EQ(a.DroppedCount, static_cast<int64_t>(bad.size()));
  EXPECT_EQ(a.LastErrorReason, "metadata_limit");
  EXPECT_FALSE(rec_->RecordPerfSession(Session("s", "paused", kPerfStart)));
  EXPECT_FALSE(rec_->RecordPerfSession(Session("s", "active", 0)));
}

TEST_F(PerfTest, SamplesAreSanitisedAndPagedByKeyset) {
  PerfSample first = Sample(1, kPerfStart);
  first.Kind = "START";
  first.Entries[0].CPUPercent = -1;
  first.Entries.push_back(Entry("proc.helper", "proc"));
  first.Entries[1].CPUPercent = std::numeric_limits<double>::infinity();
  first.Entries.push_back(Entry("lua.x", "lua"));
  first.Entries[2].CPUPercent = std::nan("");
  first.Entries[2].PID = -5;
  ASSERT_TRUE(rec_->RecordPerfSample(first));
  PerfSample odd = Sample(2, kPerfStart + 1);
  odd.Kind = "weird";
  ASSERT_TRUE(rec_->RecordPerfSample(odd));
  ASSERT_TRUE(rec_->RecordPerfSample(odd));  // a repeat is ignored
  for (uint64_t i = 3; i <= 300; ++i)
    ASSERT_TRUE(rec_->RecordPerfSample(Sample(i, kPerfStart + i)));
  ASSERT_TRUE(rec_->Flush(ctx_));

  auto page = rec_->QueryPerfSamples(ctx_, 0, kPerfStart + 1000, "", 100);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->first.size(), 100u);
  const PerfSample& s = page->first[0];
  EXPECT_EQ(s.Kind, "start");
  EXPECT_EQ(page->first[1].Kind, "tick");
  ASSERT_EQ(s.Entries.size(), 3u);
  for (const PerfEntry& e : s.Entries) {
    EXPECT_EQ(e.CPUPercent, 0);
    EXPECT_FALSE(e.CPUValid);
    EXPECT_EQ(e.Name, "");
  }
  EXPECT_EQ(s.Entries[2].PID, 0);
  std::string cursor = page->second;
  size_t total = 100;
  int full_pages = 1;
  while (!cursor.empty()) {
    auto next = rec_->QueryPerfSamples(ctx_, 0, kPerfStart + 1000, cursor, 100);
    ASSERT_TRUE(next);
    total += next->first.size();
    if (next->first.size() == 100) ++full_pages;
    cursor = next->second;
  }
  EXPECT_EQ(total, 300u);
  EXPECT_EQ(full_pages, 3);  // the last full page still gives a cursor, then an empty page

  for (const char* bad : {"!!!", "e30", "eyJzIjoiIiwiciI6MX0"}) {  // not Base64, {}, empty s
    auto r = rec_->QueryPerfSamples(ctx_, 0, 1, bad, 10);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(kErrPerfCursorExpired));
  }
  EXPECT_TRUE(rec_->QueryPerfSamples(ctx_, 5, 4, "", 10).error().Is(kErrInvalidPerfSampleQuery));

  auto before = rec_->QueryPerfSampleBefore(ctx_, kPerfStart + 10);
  ASSERT_TRUE(before && *before);
  EXPECT_EQ((*before)->Seq, 9u);
  auto run = rec_->QueryPerfRunSampleBeforeElapsed(ctx_, "run1", 50'500, true);
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->Seq, 50u);
  run = rec_->QueryPerfRunSampleBeforeElapsed(ctx_, "run1", 505, false);
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->Seq, 50u);
  EXPECT_FALSE(*rec_->QueryPerfRunSampleBeforeElapsed(ctx_, "other", 1 << 30, true));

  // A cursor into a segment that was cleared away has expired.
  ASSERT_TRUE(rec_->Clear(ctx_));
  auto gone = rec_->QueryPerfSamples(ctx_, 0, kPerfStart + 1000, page->second, 100);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(kErrPerfCursorExpired));
}

// A range inside the stored times is read in row order from its first row to its last, small
// pages included; a row written late with an earlier time is found where it was written.
TEST_F(PerfTest, ARangeReadsItsRowsInRowOrderWhateverTheirTimes) {
  for (uint64_t i = 1; i <= 40; ++i) ASSERT_TRUE(rec_->RecordPerfSample(Sample(i, kPerfStart + i)));
  ASSERT_TRUE(rec_->RecordPerfSample(Sample(41, kPerfStart + 12)));  // late, inside the range
  ASSERT_TRUE(rec_->RecordPerfSample(Sample(42, kPerfStart + 5)));   // late, before the range
  ASSERT_TRUE(rec_->Flush(ctx_));
  std::vector<uint64_t> seqs;
  std::string cursor;
  do {
    auto page = rec_->QueryPerfSamples(ctx_, kPerfStart + 10, kPerfStart + 20, cursor, 3);
    ASSERT_TRUE(page) << page.error().message();
    for (const PerfSample& s : page->first) seqs.push_back(s.Seq);
    cursor = page->second;
  } while (!cursor.empty());
  EXPECT_EQ(seqs, (std::vector<uint64_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 41}));
  auto none = rec_->QueryPerfSamples(ctx_, kPerfStart + 100, kPerfStart + 200, "", 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->first.empty());
  EXPECT_TRUE(none->second.empty());
}

TEST_F(PerfTest, SessionsTakeTheirLatestMarkerAndAreWindowed) {
  PerfSession active = Session("a", "active", kPerfStart + 100, kPerfStart + 500);
  active.DurationMs = 9;
  ASSERT_TRUE(rec_->RecordPerfSession(active));
  ASSERT_TRUE(rec_->RecordPerfSession(Session("b", "active", kPerfStart + 50)));
  ASSERT_TRUE(rec_->RecordPerfSession(Session("b", "completed", kPerfStart + 50, kPerfStart + 10)));
  ASSERT_TRUE(
      rec_->RecordPerfSession(Session("c", "completed", kPerfStart + 100, kPerfStart + 200)));
  ASSERT_TRUE(rec_->RecordPerfSession(Session("late", "active", kPerfStart + 5000)));
  ASSERT_TRUE(rec_->RecordPerfSession(Session("old", "completed", kPerfStart + 1, kPerfStart + 2)));
  ASSERT_TRUE(rec_->Flush(ctx_));
  auto sessions = rec_->QueryPerfSessions(ctx_, kPerfStart + 40, kPerfStart + 1000, 0);
  ASSERT_TRUE(sessions) << sessions.error().message();
  ASSERT_EQ(sessions->size(), 3u);
  EXPECT_EQ((*sessions)[0].SessionID, "c");  // same start: descending IDs
  EXPECT_EQ((*sessions)[1].SessionID, "a");
  EXPECT_EQ((*sessions)[1].EndedAtMs, kPerfStart + 1000);  // open: ends at the query's until
  EXPECT_EQ((*sessions)[1].DurationMs, 0);
  EXPECT_EQ((*sessions)[2].SessionID, "b");
  EXPECT_EQ((*sessions)[2].EndedAtMs, kPerfStart + 50);  // an end before the start becomes it
  auto limited = rec_->QueryPerfSessions(ctx_, kPerfStart + 40, kPerfStart + 1000, 1);
  ASSERT_EQ(limited->size(), 1u);
  EXPECT_TRUE(rec_->QueryPerfSessions(ctx_, 0, 1, -1).error().Is(kErrInvalidPerfSessionQuery));
}

TEST_F(PerfTest, InterruptedSessionsEndAtTheirLastSample) {
  PerfSession s = Session("bg", "active", kPerfStart + 100);
  s.StartedElapsedNs = 5'000'000;
  ASSERT_TRUE(rec_->RecordPerfSession(s));
  ASSERT_TRUE(rec_->RecordPerfSession(Session("empty", "active", kPerfStart + 100)));
  PerfSample tick = Sample(1, kPerfStart + 400);
  tick.BackgroundSessionID = "bg";
  tick.ElapsedNs = 305'000'000;
  ASSERT_TRUE(rec_->RecordPerfSample(tick));
  ASSERT_TRUE(rec_->Flush(ctx_));
  Open();  // the restart turns active markers into interrupted ones
  auto sessions = rec_->QueryPerfSessions(ctx_, 0, kPerfStart + 1000, 0);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  for (const PerfSession& p : *sessions) {
    EXPECT_EQ(p.Status, "interrupted");
    if (p.SessionID == "bg") {
      EXPECT_EQ(p.EndedAtMs, kPerfStart + 400);
      EXPECT_EQ(p.EndedElapsedNs, 305'000'000);
      EXPECT_EQ(p.DurationMs, 300);  // by the boot clock
    } else {
      EXPECT_EQ(p.EndedAtMs, kPerfStart + 100);
      EXPECT_EQ(p.DurationMs, 0);
    }
  }
}

// Segments roll over at midnight, so a session running across it has its markers and samples in
// two segment files: its latest marker and its last sample still decide the row.
TEST_F(PerfTest, ASessionAcrossMidnightKeepsItsLatestMarkerAndSample) {
  const int64_t before = kPerfStart + kDayMs - 1000;
  const int64_t after = kPerfStart + kDayMs + 2000;
  clock_.Set(before);
  ASSERT_TRUE(rec_->RecordPerfSession(Session("night", "active", before)));
  PerfSession bg = Session("bg", "active", before);
  bg.StartedElapsedNs = 1'000'000;
  ASSERT_TRUE(rec_->RecordPerfSession(bg));
  ASSERT_TRUE(rec_->Flush(ctx_));
  clock_.Set(after);
  ASSERT_TRUE(rec_->RecordPerfSession(Session("night", "completed", before, after)));
  PerfSample tick = Sample(1, after);
  tick.BackgroundSessionID = "bg";
  tick.ElapsedNs = 3'001'000'000;
  ASSERT_TRUE(rec_->RecordPerfSample(tick));
  ASSERT_TRUE(rec_->Flush(ctx_));
  size_t segments = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path() + "/audit-segments")) {
    if (e.path().extension() == ".sqlite") ++segments;
  }
  ASSERT_GE(segments, 2u) << "the test must cross a segment boundary";
  Open();  // bg was still active: the restart marks it interrupted
  auto sessions = rec_->QueryPerfSessions(ctx_, before, after + 1000, 0);
  ASSERT_TRUE(sessions) << sessions.error().message();
  ASSERT_EQ(sessions->size(), 2u);
  for (const PerfSession& p : *sessions) {
    if (p.SessionID == "night") {
      EXPECT_EQ(p.Status, "completed");
      EXPECT_EQ(p.EndedAtMs, after);
    } else {
      EXPECT_EQ(p.SessionID, "bg");
      EXPECT_EQ(p.Status, "interrupted");
      EXPECT_EQ(p.EndedAtMs, after);
      EXPECT_EQ(p.DurationMs, 3000);
    }
  }
}

}  // namespace
}  // namespace zuvi::audit

namespace zuvi::audit {
namespace {

// The background filter keeps the samples taken without the window inside a session, in store
// order and paged like the rest.
TEST_F(PerfTest, TheBackgroundFilterKeepsOnlyBackgroundSessionSamples) {
  struct Case {
    bool gui_absent;
    const char* session;
    bool kept;
  };
  const Case kCases[] = {
      {false, "", false}, {true, "", false}, {false, "bg", false}, {true, "bg", true}};
  uint64_t seq = 0;
  std::vector<uint64_t> kept;
  for (int round = 0; round < 30; ++round) {
    for (const Case& c : kCases) {
      ++seq;
      PerfSample s = Sample(seq, kPerfStart + static_cast<int64_t>(seq));
      s.GUIAbsent = c.gui_absent;
      s.BackgroundSessionID = c.session;
      ASSERT_TRUE(rec_->RecordPerfSample(s));
      if (c.kept) kept.push_back(seq);
    }
  }
  ASSERT_TRUE(rec_->Flush(ctx_));
  std::vector<uint64_t> got;
  std::string cursor;
  do {
    auto page = rec_->QueryPerfSamples(ctx_, 0, kPerfStart + 1000, cursor, 7, true);
    ASSERT_TRUE(page) << page.error().message();
    for (const PerfSample& s : page->first) {
      EXPECT_TRUE(s.GUIAbsent);
      EXPECT_EQ(s.BackgroundSessionID, "bg");
      ASSERT_EQ(s.Entries.size(), 1u);
      EXPECT_EQ(s.Entries[0].ID, "builtin.preview");
      got.push_back(s.Seq);
    }
    cursor = page->second;
  } while (!cursor.empty());
  EXPECT_EQ(got, kept);
  auto all = rec_->QueryPerfSamples(ctx_, 0, kPerfStart + 1000, "", 1000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->first.size(), seq);
}

}  // namespace
}  // namespace zuvi::audit
