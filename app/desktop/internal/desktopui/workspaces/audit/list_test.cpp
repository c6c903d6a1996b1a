#include "app/desktop/internal/desktopui/workspaces/audit/list.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include "app/desktop/internal/desktopui/workspaces/audit/tz_test_util.h"

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/fake_service_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::Trace;

using testing::ScopedTZ;

TEST(AuditDays, CalendarDaysAcrossADaylightSavingChange) {
  ScopedTZ tz("America/New_York");  // 2024-03-10 has 23 hours
  ViewState v;
  const int64_t now = 1710131400'000;  // 2024-03-11 00:30 EDT
  std::vector<TraceSummary> traces = {
      Trace("t1", 1710131460'000),  // 00:31 today
      Trace("y1", 1710047400'000),  // 2024-03-10 00:10 EST: yesterday
      Trace("t2", 1710131400'000),  // today again joins the first group
      Trace("o1", 1710046200'000),  // 2024-03-09 23:50 EST, less than 24 h ago
      Trace("u1", 0),
  };
  TraceSummary updated = Trace("y2", 0);
  updated.UpdatedMs = 1710047400'000;
  traces.push_back(updated);
  std::vector<DayGroup> groups = GroupTracesByDay(v, traces, now);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].label, "今天");
  EXPECT_EQ(groups[0].items, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(groups[1].label, "昨天");
  EXPECT_EQ(groups[1].items, (std::vector<size_t>{1, 5})) << "updated_ms when created_ms is 0";
  EXPECT_EQ(groups[2].label, "2024-03-09");
  EXPECT_EQ(groups[3].label, "未知日期");

  v.language = "en";
  EXPECT_EQ(GroupTracesByDay(v, traces, now)[1].label, "Yesterday");
}

class AuditListTest : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    m = std::make_shared<AuditModel>(service);
    host.SetView([this](gui::Ui& ui) {
      Palette p = NewPalette(kit);
      ui.Root().Children(
          [&] { ui.Column("stage").Grow(1).Children([&] { list.Build(ui, kit, v(), m, p); }); });
    });
  }

  std::shared_ptr<testing::FakeAuditService> service =
      std::make_shared<testing::FakeAuditService>();
  std::shared_ptr<AuditModel> m;
  desktopkit::Kit kit = desktopkit::For(false);
  TraceList list;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{500, 600}, 1}};
};

TEST_F(AuditListTest, EmptyStatesAndARowClick) {
  m->s.loading = true;
  host.Frame();
  EXPECT_TRUE(host.Bounds("msg"));
  EXPECT_FALSE(host.Bounds("hint")) << "no hint while loading";
  m->s.loading = false;
  host.Frame();
  EXPECT_TRUE(host.Bounds("hint"));

  TraceSummary t = Trace("trc_a", desktopui::testing::kStartMs);
  t.Impact = "blocked";
  t.PrimaryReason = "private_key";
  m->s.traces = {t};
  ++m->s.traces_revision;
  m->s.next_cursor = "c2";
  service->SetDetail(t);
  host.Frame();
  host.Frame();
  EXPECT_TRUE(host.Bounds("hdr"));
  EXPECT_TRUE(host.Bounds("more-row")) << "a further page offers load more";
  EXPECT_FALSE(host.Bounds("sel-bar"));
  host.Click(host.Center("title"));
  host.Frame();
  EXPECT_EQ(m->s.selected_id, "trc_a");
  EXPECT_TRUE(m->s.detail_open);
  EXPECT_TRUE(m->s.detail_loading) << "the click asks for the detail";
  host.Frame();
  EXPECT_TRUE(host.Bounds("sel-bar"));
}

// In a narrow list (a 760-pixel window, the inspector beside it) a long badge is cut short within
// its row, never drawn past the row's edge under the pane beside it.
TEST_F(AuditListTest, TheBadgeStaysInsideItsRowInEveryLanguage) {
  TraceSummary t = Trace("trc_a", desktopui::testing::kStartMs);
  t.Impact = "blocked";
  t.PrimaryReason = "private_key";
  m->s.traces = {t};
  ++m->s.traces_revision;
  for (const char* language : {"zh-CN", "en", "de", "ja", "pt-BR", "ru"}) {
    v().language = language;
    for (float width : {500.0f, 300.0f, 260.0f}) {
      host.SetSize({width, 600});
      host.Frame();
      host.Frame();
      std::optional<gui::Rect> row = host.Bounds("trace"), badge = host.Bounds("impact");
      ASSERT_TRUE(row && badge) << language << " " << width;
      EXPECT_LE(badge->x + badge->w, row->x + row->w - 14 + 0.5f)
          << language << " at " << width << ": the badge ends at " << badge->x + badge->w
          << ", the row at " << row->x + row->w;
      EXPECT_GT(badge->w, 40) << language << " at " << width;
    }
  }
}

TEST_F(AuditListTest, OnlyTheRowsInViewAreBuilt) {
  for (int i = 0; i < 2000; ++i) {
    m->s.traces.push_back(Trace("trc_" + std::to_string(i), desktopui::testing::kStartMs - i));
  }
  ++m->s.traces_revision;
  host.Frame();
  host.Frame();
  size_t titles = 0;
  for (const auto& node : host.Accessibility().nodes) {
    if (node.role == gui::Role::kOption) ++titles;
  }
  EXPECT_GT(titles, 3u);
  EXPECT_LT(titles, 40u);
}

}  // namespace
}  // namespace zuvi::desktopui::audit
