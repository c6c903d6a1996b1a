#include "app/desktop/internal/desktopui/audit/workspace.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/audit/fake_service_test_util.h"
#include "app/desktop/internal/desktopui/live_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::FakeAuditService;
using testing::Trace;

TEST(AuditLayout, SplitWidths) {
  struct Case {
    float body;
    bool single;
    float master, detail;
  };
  const Case cases[] = {
      {699, true, 300, 399},  {700, false, 300, 400}, {919, false, 300, 619},
      {920, false, 368, 552}, {600, true, 300, 360},  {0, false, 300, 360},
  };
  for (const Case& c : cases) {
    SplitWidths w = SplitFor(c.body);
    EXPECT_EQ(w.single, c.single) << c.body;
    EXPECT_EQ(w.master, c.master) << c.body;
    EXPECT_EQ(w.detail, c.detail) << c.body;
  }
  EXPECT_EQ(InitialBodyWidth(1000), 730);
  EXPECT_EQ(InitialBodyWidth(800), 744);
  EXPECT_EQ(InitialBodyWidth(700), 700);
  EXPECT_EQ(InitialBodyWidth(500), 500);
}

class AuditWorkspaceTest : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    ws = std::make_unique<AuditWorkspace>(AuditWorkspaceDeps{
        .service = service,
        .exporter = [](const base::Context&, const ExportRequest&) -> base::Result<std::string> {
          return std::string();
        },
        .resend = [this](ViewState&, const std::string& id) { resent.push_back(id); }});
    v().page = "audit";
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        WorkspaceFrame f{ui, v(), kit, false, 1, width, toolbars};
        WorkspaceLayout layout = ws->Build(f);
        last = layout.props;
        desktopkit::SplitView(kit, ui, layout.props, layout.content);
        if (layout.overlay) layout.overlay();
      });
    });
  }
  void Show(float w) {
    width = w;
    host.SetSize({w, 700});
    host.Frame();
    host.Frame();
  }
  // Frames until the list and the selected detail have been applied.
  void Settled() {
    ASSERT_TRUE(PumpUntil([&] {
      host.Frame();
      return s().loaded && !s().loading && !s().detail_loading;
    }));
    host.Frame();
  }
  WorkspaceState& s() { return ws->model().s; }
  // Clicks the first accessible node with the role and name; false when none is shown.
  bool ClickNamed(gui::Role role, std::string_view name) {
    gui::AccessibleTree tree = host.Accessibility();
    const gui::AccessibleNode* n = tree.FindNamed(role, name);
    if (n == nullptr) return false;
    std::optional<gui::Rect> r = host.ui().BoundsOf(n->id);
    if (!r) return false;
    host.Click({r->x + r->w / 2, r->y + r->h / 2});
    host.Frame();
    clock.Advance(400);  // past the dialogs' and popups' motion
    host.Frame();
    return true;
  }

  std::shared_ptr<FakeAuditService> service = std::make_shared<FakeAuditService>();
  std::unique_ptr<AuditWorkspace> ws;
  desktopkit::Kit kit = desktopkit::For(false);
  HostToolbars toolbars;
  float width = 1200;
  desktopkit::SplitViewProps last;
  std::vector<std::string> resent;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{1200, 700}, 1}};
};

TEST_F(AuditWorkspaceTest, EnterLoadsTheFirstPageAndShowsTheSelectedTrace) {
  TraceSummary a = Trace("trc_a", desktopui::testing::kStartMs);
  a.HistoryID = "hist_1";
  a.SourceAppName = "Editor";
  a.ContentType = "text";
  a.SizeBytes = 5;
  service->SetTraces({a, Trace("trc_b")});
  service->SetDetail(a);
  service->SetDetail(Trace("trc_b"));
  service->AddHistory("hist_1");
  ws->Enter(v());
  Settled();
  EXPECT_EQ(service->list_calls().size(), 1u);
  EXPECT_EQ(s().selected_id, "trc_a");
  EXPECT_EQ(last.Title, "复制生命周期追踪");
  EXPECT_EQ(last.Subtitle, "共 2 条");
  EXPECT_TRUE(host.Bounds("inspector-header")) << "the inspector header of the selected trace";
  EXPECT_TRUE(host.Bounds("ribbon"));
  EXPECT_TRUE(host.Bounds("resend")) << "the history item exists";
  ASSERT_TRUE(host.Bounds("history"));

  host.Click(host.Center("resend"));
  host.Frame();
  EXPECT_EQ(resent, (std::vector<std::string>{"hist_1"}));

  // The JSON view replaces the timeline; the ribbon stays.
  EXPECT_TRUE(host.Bounds("marker")) << "the stage rail of the timeline";
  s().show_structured = true;
  host.Frame();
  EXPECT_FALSE(host.Bounds("marker"));
  EXPECT_TRUE(host.Bounds("json"));
  EXPECT_TRUE(host.Bounds("ribbon"));

  EXPECT_FALSE(ws->Modal(v()));
  OpenClear(v(), s());
  EXPECT_TRUE(ws->Modal(v())) << "a dialog switches the window's keys off";
}

TEST_F(AuditWorkspaceTest, Breakpoints) {
  service->SetTraces({});
  ws->Enter(v());
  Settled();
  struct Case {
    float width;
    bool filters, search_icon, subtitle;
    float search;
  };
  const Case cases[] = {
      {819, false, true, false, 0},
      {820, true, false, false, 190},
      {1019, true, false, false, 190},
      {1020, true, false, true, 240},
  };
  for (const Case& c : cases) {
    Show(c.width);
    EXPECT_EQ(host.Bounds("device-filter").has_value(), c.filters) << c.width;
    EXPECT_EQ(host.Bounds("audit-search-open").has_value(), c.search_icon) << c.width;
    EXPECT_EQ(!last.Subtitle.empty(), c.subtitle) << c.width;
    if (c.search > 0) {
      ASSERT_TRUE(host.Bounds("search")) << c.width;
      EXPECT_EQ(host.Bounds("search")->w, c.search) << c.width;
    }
  }
  // The narrow search takeover, closed again by a wide frame.
  Show(700);
  host.Click(host.Center("audit-search-open"));
  host.Frame();
  host.Frame();
  EXPECT_TRUE(s().narrow_search_open);
  EXPECT_TRUE(last.SearchTakeover);
  EXPECT_TRUE(ws->Escape(v(), 700));
  EXPECT_FALSE(s().narrow_search_open);
  s().narrow_search_open = true;
  Show(1200);
  EXPECT_FALSE(s().narrow_search_open);
}

TEST_F(AuditWorkspaceTest, BannersSubtitlesAndTheRailMark) {
  service->SetTraces({});
  ws->Enter(v());
  Settled();
  EXPECT_FALSE(host.Bounds("err") || host.Bounds("unavail") || host.Bounds("gap"));
  EXPECT_FALSE(ws->Mark(v()).indicator.has_value());

  s().availability.Degraded = true;
  s().availability.DroppedCount = 3;
  host.Frame();
  ASSERT_TRUE(host.Bounds("gap"));
  EXPECT_EQ(last.Subtitle, "采集降级");
  EXPECT_EQ(ws->Mark(v()).indicator, desktopkit::ToneWarning);

  s().availability.Status = "unavailable";
  host.Frame();
  EXPECT_TRUE(host.Bounds("unavail"));
  EXPECT_EQ(last.Subtitle, "采集不可用");

  s().list_failed = true;
  host.Frame();
  EXPECT_TRUE(host.Bounds("err"));
  EXPECT_FALSE(host.Bounds("unavail")) << "one banner at most";
}

TEST_F(AuditWorkspaceTest, ResetNavigationAndTheStorageCard) {
  service->SetTraces({Trace("trc_a")});
  service->SetDetail(Trace("trc_a"));
  ws->Enter(v());
  Settled();
  struct Case {
    std::string nav, range, search;
    bool shown;
  };
  const Case cases[] = {{"all", "7d", "", false},
                        {"system", "7d", "", false},
                        {"failed", "7d", "", true},
                        {"all", "30d", "", true},
                        {"all", "7d", "  ", true}};
  for (const Case& c : cases) {
    s().nav.Value = c.nav;
    s().time_range = c.range;
    s().search = c.search;
    host.Frame();
    EXPECT_EQ(host.Bounds("reset").has_value(), c.shown) << c.nav << c.range << c.search;
  }
  s().nav.Value = "failed";
  host.Frame();
  host.Click(host.Center("reset"));
  host.Frame();
  EXPECT_EQ(s().nav.Value, "all");
  EXPECT_EQ(s().time_range, "7d");
  EXPECT_TRUE(s().search.empty());

  // A storage use of one byte against the default limit still shows.
  s().availability.DiskBytes = 1;
  host.Frame();
  auto bar = host.Bounds("bar"), fill = host.Bounds("fill");
  ASSERT_TRUE(bar && fill);
  EXPECT_NEAR(fill->w / bar->w, 0.03, 0.01);
}

TEST_F(AuditWorkspaceTest, SingleColumnShowsTheInspectorAfterARowClick) {
  service->SetTraces({Trace("trc_a", desktopui::testing::kStartMs)});
  service->SetDetail(Trace("trc_a"));
  ws->Enter(v());
  Show(600);
  Settled();
  s().body_width = 600;
  host.Frame();
  EXPECT_FALSE(host.Bounds("inspector-header")) << "the list alone";
  host.Click(host.Center("micro"));
  host.Frame();
  host.Frame();
  EXPECT_TRUE(s().detail_open);
  ASSERT_TRUE(host.Bounds("back")) << "the back link in the single column";
  host.Click(host.Center("back"));
  host.Frame();
  host.Frame();
  EXPECT_FALSE(s().detail_open);
}

TEST_F(AuditWorkspaceTest, TheMenuOpensEachDialog) {
  service->SetTraces({Trace("trc_a", desktopui::testing::kStartMs)});
  service->SetDetail(Trace("trc_a", desktopui::testing::kStartMs));
  ws->Enter(v());
  Settled();
  struct Case {
    std::string entry, confirm;
    bool ManagementState::*open;
  };
  const Case cases[] = {{"导出审计日志…", "选择保存位置…", &ManagementState::export_open},
                        {"审计日志保留期…", "保存", &ManagementState::retention_open},
                        {"清空审计日志…", "清空", &ManagementState::clear_open}};
  // The sidebar's clear button and storage card open theirs too.
  ASSERT_TRUE(ClickNamed(gui::Role::kButton, "清空本地审计"));
  EXPECT_TRUE(s().management.clear_open);
  ASSERT_TRUE(ClickNamed(gui::Role::kButton, "取消"));
  host.Click(host.Center("storage-card"));
  host.Frame();
  EXPECT_TRUE(s().management.retention_open);
  ASSERT_TRUE(ClickNamed(gui::Role::kButton, "取消"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_TRUE(ClickNamed(gui::Role::kButton, "管理审计日志"));
    ASSERT_TRUE(ClickNamed(gui::Role::kMenuItem, c.entry)) << host.Accessibility().Dump();
    EXPECT_TRUE(s().management.*c.open);
    EXPECT_NE(host.Accessibility().FindNamed(gui::Role::kButton, c.confirm), nullptr)
        << host.Accessibility().Dump();
    ASSERT_TRUE(ClickNamed(gui::Role::kButton, "取消"));
    EXPECT_FALSE(s().management.DialogOpen());
  }
}

}  // namespace
}  // namespace zuvi::desktopui::audit
