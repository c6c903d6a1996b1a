#include "app/desktop/internal/desktopui/workspaces/audit/data.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/fake_service_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/marks.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::FakeAuditService;
using testing::Trace;

constexpr int64_t kNow = desktopui::testing::kStartMs;
constexpr int64_t kDay = 24LL * 3600 * 1000;

TEST(AuditQuery, NavigationAndTimeRangeMakeTheQuery) {
  struct Case {
    std::string nav, range;
    std::string impact, origin, kind;
    int64_t since;
  };
  const Case cases[] = {
      {"", "", "", "", "", kNow - 7 * kDay},
      {"synced", "24h", "synced", "", "", kNow - kDay},
      {"blocked", "30d", "blocked", "", "", kNow - 30 * kDay},
      {"failed", "all", "failed", "", "", 0},
      {"unknown", "7d", "unknown", "", "", kNow - 7 * kDay},
      {"received", "7d", "", "remote", "", kNow - 7 * kDay},
      {"system", "bogus", "", "", "system", 0},
      {"whatever", "7d", "", "", "", kNow - 7 * kDay},
  };
  for (const Case& c : cases) {
    WorkspaceState s;
    s.nav.Value = c.nav;
    s.time_range = c.range;
    s.search = "  needle ";
    s.target_filter = " dev ";
    ListQuery q = BuildQuery(s, kNow);
    EXPECT_EQ(q.Impact, c.impact) << c.nav;
    EXPECT_EQ(q.Origin, c.origin) << c.nav;
    EXPECT_EQ(q.Kind, c.kind) << c.nav;
    EXPECT_EQ(q.SinceMs, c.since) << c.range;
    EXPECT_EQ(q.Search, "needle");
    EXPECT_EQ(q.TargetID, "dev");
    EXPECT_EQ(q.Limit, 50);
    EXPECT_TRUE(q.Cursor.empty());
  }
  WorkspaceState s;
  s.search = " x ";
  EXPECT_EQ(QueryKey(s), "all|7d|x|");
  EXPECT_EQ(s.nav.Value, "all") << "the defaults are written back";
  EXPECT_EQ(s.time_range, "7d");
  // The key leaves out the lower bound: time passing never makes a list stale.
  EXPECT_NE(BuildQuery(s, kNow).SinceMs, BuildQuery(s, kNow + 5000).SinceMs);

  const std::pair<std::string, std::string> tabs[] = {
      {"perf", "perf"}, {"system", "system"}, {"all", "copy"}, {"received", "copy"}, {"", "copy"}};
  for (const auto& [nav, tab] : tabs) {
    WorkspaceState t;
    t.nav.Value = nav;
    EXPECT_EQ(TabValue(t), tab) << nav;
  }
}

TEST(AuditCache, EvictsFirstInsertedButKeepsTheSelectedTrace) {
  WorkspaceState s;
  TraceDetail d;
  for (int i = 0; i < 64; ++i) CacheDetail(s, "t" + std::to_string(i), HistoryState::kNone, d);
  CacheDetail(s, "t3", HistoryState::kAvailable, d);  // a re-store keeps its place
  EXPECT_EQ(s.detail_cache_order[3], "t3");
  EXPECT_EQ(s.detail_cache.at("t3").history, HistoryState::kAvailable);

  s.selected_id = "t0";
  CacheDetail(s, "t64", HistoryState::kNone, d);
  EXPECT_EQ(s.detail_cache_order.size(), 64u);
  EXPECT_EQ(s.detail_cache_order.front(), "t1");
  EXPECT_TRUE(s.detail_cache.contains("t0")) << "the selected trace's entry stays";
  CacheDetail(s, "t65", HistoryState::kNone, d);
  EXPECT_FALSE(s.detail_cache.contains("t1"));
  EXPECT_TRUE(s.detail_cache.contains("t0"));
  CacheDetail(s, "", HistoryState::kNone, d);
  EXPECT_FALSE(s.detail_cache.contains(""));
}

class AuditDataTest : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    m = std::make_shared<AuditModel>(service);
  }
  // Polls until n more answers have reached the UI thread.
  void Answers(uint64_t n) {
    uint64_t want = m->answers + n;
    ASSERT_TRUE(PumpUntil([&] { return m->answers >= want; }));
  }
  void DetailFrame() { LoadAuditDetail(v(), m, m->s.selected_id, false); }
  void Frame() {
    LoadAudit(v(), m, false, "");
    if (!m->s.detail_failed) LoadAuditDetail(v(), m, m->s.selected_id, false);
  }

  std::shared_ptr<FakeAuditService> service = std::make_shared<FakeAuditService>();
  std::shared_ptr<AuditModel> m;
};

TEST_F(AuditDataTest, FirstFrameLoadsSelectsAndChecksTheHistoryItem) {
  TraceSummary a = Trace("a"), b = Trace("b");
  a.HistoryID = "h1";
  service->SetTraces({a, b});
  service->SetDetail(a);
  service->AddHistory("h1");
  Frame();
  EXPECT_TRUE(m->s.loading);
  Frame();  // nothing more while the request runs
  Answers(2);
  EXPECT_EQ(service->list_calls().size(), 1u);
  EXPECT_TRUE(m->s.loaded);
  EXPECT_EQ(m->s.selected_id, "a");
  ASSERT_TRUE(m->s.detail.has_value());
  EXPECT_EQ(m->s.detail_loaded_id, "a");
  EXPECT_EQ(m->s.detail_history, HistoryState::kAvailable);
  EXPECT_FALSE(m->s.detail_loading);
  Frame();
  Frame();
  EXPECT_EQ(service->list_calls().size(), 1u) << "an unchanged question is not asked again";
  EXPECT_EQ(service->detail_calls().size(), 1u);
}

TEST_F(AuditDataTest, AnswersToStaleQuestionsAreDropped) {
  service->SetTraces({Trace("a")});
  service->SetDetail(Trace("a"));
  LoadAudit(v(), m, false, "");
  InvalidateReads(v(), m->s);  // a clear happened while the list was read
  Answers(1);
  EXPECT_FALSE(m->s.loaded) << "the old revision's answer changes nothing";
  EXPECT_TRUE(m->s.traces.empty());
  EXPECT_TRUE(audit::Marks(v()).dirty);

  // Typing while a request runs: one more request, for the final text.
  LoadAudit(v(), m, false, "");
  m->s.search = "a";
  Frame();
  m->s.search = "ab";
  Frame();
  m->s.search = "abc";
  Answers(1);
  EXPECT_FALSE(m->s.loaded) << "an answer for another key is dropped";
  Frame();
  Answers(1);
  std::vector<ListQuery> calls = service->list_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].Search, "abc");
  EXPECT_TRUE(m->s.loaded);

  // Refresh while a request runs: nothing at once, dirty, and asked again afterwards.
  LoadAudit(v(), m, true, "");
  RefreshAudit(v(), m);
  EXPECT_TRUE(audit::Marks(v()).dirty);
  while (m->s.loading) Answers(1);
  Frame();
  EXPECT_TRUE(m->s.loading) << "the dirty mark asks again after the running answer";
}

TEST_F(AuditDataTest, DetailAnswersFollowRequestNumberAndSelection) {
  service->SetDetail(Trace("A"));
  service->SetDetail(Trace("B"));
  SelectTrace(m->s, "A");
  LoadAuditDetail(v(), m, "A", false);
  EXPECT_EQ(m->s.detail_loading_since, kNow) << "a trace other than the shown one dims later";
  service->Hold("B");
  SelectTrace(m->s, "B");
  LoadAuditDetail(v(), m, "B", false);
  uint64_t b_seq = m->s.detail_request_seq;
  Answers(1);  // A's answer: cached, B's loading state untouched, not shown
  EXPECT_TRUE(m->s.detail_cache.contains("A"));
  EXPECT_FALSE(m->s.detail.has_value());
  EXPECT_TRUE(m->s.detail_loading);
  EXPECT_EQ(m->s.detail_loading_id, "B");
  EXPECT_EQ(m->s.detail_request_seq, b_seq);
  service->Release("B");
  Answers(1);
  ASSERT_TRUE(m->s.detail.has_value());
  EXPECT_EQ(m->s.detail->Trace.TraceID, "B");
  EXPECT_FALSE(m->s.detail_loading);

  SelectTrace(m->s, "A");
  EXPECT_EQ(m->s.detail->Trace.TraceID, "A") << "a cached detail shows at once";
  EXPECT_EQ(m->s.detail_loaded_id, "A");
  DetailFrame();
  EXPECT_EQ(service->detail_calls().size(), 2u) << "and is not asked again";

  // A trace whose sync still runs shows from the cache and reloads in place without dimming.
  TraceSummary c = Trace("C");
  c.Stages.Sync = "in_flight";
  TraceDetail cd;
  cd.Trace = c;
  CacheDetail(m->s, "C", HistoryState::kNone, cd);
  SelectTrace(m->s, "C");
  EXPECT_TRUE(m->s.detail_loaded_id.empty());
  service->SetDetail(c);
  DetailFrame();
  EXPECT_TRUE(m->s.detail_loading);
  EXPECT_EQ(m->s.detail_loading_since, 0);
  Answers(1);
  EXPECT_EQ(m->s.detail_loaded_id, "C");

  // A failed detail stays failed until asked again.
  SelectTrace(m->s, "missing");
  DetailFrame();
  Answers(1);
  EXPECT_TRUE(m->s.detail_failed);
  EXPECT_FALSE(m->s.detail.has_value());
  EXPECT_FALSE(m->s.detail_cache.contains("missing"));
}

TEST_F(AuditDataTest, OnlyNotFoundMarksTheHistoryItemRemoved) {
  TraceSummary gone = Trace("gone"), away = Trace("away"), none = Trace("none");
  gone.HistoryID = "h-gone";
  away.HistoryID = "h-away";
  service->SetDetail(gone);
  service->SetDetail(away);
  service->SetDetail(none);

  SelectTrace(m->s, "gone");
  DetailFrame();
  Answers(1);
  EXPECT_EQ(m->s.detail_history, HistoryState::kRemoved);
  EXPECT_TRUE(m->s.detail_cache.contains("gone"));

  service->SetHistoryUnreachable(true);
  SelectTrace(m->s, "away");
  DetailFrame();
  Answers(1);
  EXPECT_EQ(m->s.detail_history, HistoryState::kUnknown);
  EXPECT_FALSE(m->s.detail_cache.contains("away")) << "an unreachable check is asked again";

  SelectTrace(m->s, "none");
  DetailFrame();
  Answers(1);
  EXPECT_EQ(m->s.detail_history, HistoryState::kNone);
  EXPECT_EQ(service->history_calls(), (std::vector<std::string>{"h-gone", "h-away"}))
      << "no history ID, no history request";
}

TEST_F(AuditDataTest, PagingAppendsAndTheSelectionFollowsTheList) {
  service->SetTraces({Trace("a"), Trace("b")}, "next");
  ListResult second;
  second.Traces = {Trace("c")};
  service->SetPage("next", second);
  for (const char* id : {"a", "b", "c", "x"}) service->SetDetail(Trace(id));
  Frame();
  Answers(2);
  SelectTrace(m->s, "b");
  EXPECT_TRUE(m->s.detail_cache.contains("a"));
  LoadAudit(v(), m, true, m->s.next_cursor);
  Answers(2);
  ASSERT_EQ(m->s.traces.size(), 3u);
  EXPECT_EQ(m->s.traces[2].TraceID, "c");
  EXPECT_TRUE(m->s.next_cursor.empty());
  EXPECT_EQ(m->s.selected_id, "b");
  EXPECT_TRUE(m->s.detail_cache.contains("a")) << "paging keeps the cache";
  EXPECT_EQ(service->list_calls().back().Cursor, "next");

  // A new filter without the selected trace selects the first one.
  service->SetTraces({Trace("x")});
  m->s.search = "x";
  Frame();
  Answers(2);
  EXPECT_EQ(m->s.selected_id, "x");
  EXPECT_FALSE(m->s.detail_cache.contains("a")) << "a new list empties the cache";

  // A pending return trace keeps a selection that is not listed (a followed lineage link).
  SelectTrace(m->s, "c");
  m->s.return_trace_id = "x";
  RefreshAudit(v(), m);
  Answers(2);
  EXPECT_EQ(m->s.selected_id, "c");

  // An empty list selects nothing.
  service->SetTraces({});
  m->s.return_trace_id.clear();
  RefreshAudit(v(), m);
  Answers(1);
  EXPECT_TRUE(m->s.selected_id.empty());
  EXPECT_FALSE(m->s.detail.has_value());

  // A failed list keeps the traces of the last answer.
  service->SetTraces({Trace("x")});
  RefreshAudit(v(), m);
  Answers(2);
  service->FailList(true);
  RefreshAudit(v(), m);
  Answers(1);
  EXPECT_TRUE(m->s.list_failed);
  EXPECT_EQ(m->s.traces.size(), 1u);
}

TEST(AuditDeadline, ThresholdsAheadAndTheHighlightEnd) {
  WorkspaceState s;
  EXPECT_EQ(NextDeadline(s, kNow), 0);
  s.detail_loading = true;
  s.detail_loading_since = kNow - 20;
  s.management.write_since = kNow - 100;
  EXPECT_EQ(NextDeadline(s, kNow), kNow + 20);
  s.highlight_until = kNow + 5;
  EXPECT_EQ(NextDeadline(s, kNow), kNow + 5);
  s.highlight_until = 0;
  EXPECT_EQ(NextDeadline(s, kNow + 200), 0) << "passed thresholds arm nothing";
}

}  // namespace
}  // namespace zuvi::desktopui::audit
