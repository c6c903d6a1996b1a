#include "app/desktop/internal/desktopui/workspaces/audit/perf_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/fake_service_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_fake_service_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::FakePerfService;

PerfSeries Plugin(std::string id, double cpu, uint64_t mem) {
  PerfSeries p;
  p.id = std::move(id);
  p.name = p.id;
  p.runtime = "proc";
  p.running = true;
  p.current_cpu_percent = cpu;
  p.memory_supported = true;
  p.current_memory_bytes = mem;
  return p;
}

class PerfViewTest : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    ws = std::make_unique<AuditWorkspace>(AuditWorkspaceDeps{
        .service = std::make_shared<testing::FakeAuditService>(), .perf = NewPerfHooks(m)});
    ws->model().s.nav.Value = "perf";
    v().page = "audit";
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        WorkspaceFrame f{ui, v(), kit, dark, 1, width, toolbars};
        if (page_only) {
          // The page alone, at exactly the width the workspace would measure.
          LoadAuditPerf(v(), m, false);
          ui.Column("page").Width(gui::Pct(100)).Height(gui::Pct(100)).Children([&] {
            PerfView(f, m, width);
          });
          return;
        }
        WorkspaceLayout layout = ws->Build(f);
        last = layout.props;
        desktopkit::SplitView(kit, ui, layout.props, layout.content);
      });
    });
  }
  void Show(float w) {
    width = w;
    host.SetSize({w, 800});
    host.Frame();
    host.Frame();
  }
  void Settled() {
    ASSERT_TRUE(PumpUntil([&] {
      host.Frame();
      return m->answers > 0 && !m->s.loading;
    }));
    host.Frame();
  }

  // Saves the page light and dark as <name>-light.png and <name>-dark.png in
  // ZUVI_SCREENSHOT_DIR, when set.
  void Shots(const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    for (bool d : {false, true}) {
      dark = d;
      kit = desktopkit::For(d);
      host.Frame();
      host.Frame();
      ASSERT_TRUE(
          host.SavePng(std::filesystem::path(dir) / (name + (d ? "-dark.png" : "-light.png")))
              .has_value());
    }
    dark = false;
    kit = desktopkit::For(false);
    host.Frame();
  }

  std::shared_ptr<FakePerfService> service = std::make_shared<FakePerfService>();
  std::shared_ptr<PerfModel> m = std::make_shared<PerfModel>(service);
  std::unique_ptr<AuditWorkspace> ws;
  desktopkit::Kit kit = desktopkit::For(false);
  HostToolbars toolbars;
  float width = 1200;
  bool dark = false;
  bool page_only = false;
  desktopkit::SplitViewProps last;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{1200, 800}, 1}};
};

TEST_F(PerfViewTest, EmptyStateUntilAnswerThenSections) {
  PerfResult r;
  r.sample_interval_ms = 2000;
  service->SetResult(r);
  service->Hold(true);
  host.Frame();
  EXPECT_TRUE(m->s.loading) << "the page's first frame asks";
  EXPECT_TRUE(host.Bounds("ic-box"));
  EXPECT_FALSE(host.Bounds("hint")) << "no hint while sampling";
  EXPECT_FALSE(host.Bounds("kpi"));
  EXPECT_EQ(last.Title, "性能统计");
  Shots("perf-empty");
  service->Hold(false);
  Settled();
  EXPECT_FALSE(host.Bounds("ic-box")) << "an answer without plugins shows the sections";
  EXPECT_TRUE(host.Bounds("background")) << "the background section follows the cards";
  EXPECT_TRUE(host.Bounds("trends"));
  EXPECT_TRUE(host.Bounds("kpi"));
  EXPECT_TRUE(host.Bounds("no-rows"));
  EXPECT_FALSE(host.Bounds("perf-gap"));
  EXPECT_EQ(last.Subtitle, "0 个进程与插件 · 采样间隔 2s");
  EXPECT_TRUE(host.Bounds("perf-runtime"));
  EXPECT_TRUE(host.Bounds("perf-window"));
  EXPECT_EQ(host.Bounds("perf-window")->h, 30) << "the header's controls are 30 high";
  Show(819);
  EXPECT_FALSE(host.Bounds("perf-runtime")) << "a narrow toolbar holds only the refresh button";
  EXPECT_FALSE(host.Bounds("perf-window"));
  EXPECT_TRUE(host.Bounds("perf-refresh"));
  EXPECT_TRUE(host.Bounds("range-select")) << "the window select moved into the range controls";
  EXPECT_EQ(host.Bounds("range-select")->h, 28) << "with the kit's own height";
}

// The window select shows once, in the toolbar or in the page, at every width and in German,
// whose wider sidebar leaves the page narrower than the window.
TEST_F(PerfViewTest, TheWindowSelectShowsOnce) {
  service->SetResult(PerfResult{});
  v().language = "de";
  host.Frame();
  Settled();
  for (float w : {760.0f, 819.0f, 820.0f, 900.0f, 1000.0f, 1200.0f}) {
    SCOPED_TRACE(w);
    Show(w);
    int shown = 0;
    const gui::Tree& t = host.LastTree();
    for (const gui::Node& n : t.nodes()) shown += t.Text(n) == "Letzte Stunde" ? 1 : 0;
    EXPECT_EQ(shown, 1);
    EXPECT_NE(host.Bounds("perf-window").has_value(), host.Bounds("range-select").has_value());
  }
}

TEST_F(PerfViewTest, ErrorBannerOnlyBeforeAnythingLoaded) {
  service->Fail(true, false);
  host.Frame();
  Settled();
  EXPECT_TRUE(host.Bounds("perf-err"));
  EXPECT_TRUE(host.Bounds("ic-box"));
  Shots("perf-error");
  service->Fail(false, false);
  LoadAuditPerf(v(), m, true);
  m->answers = 0;
  Settled();
  EXPECT_FALSE(host.Bounds("perf-err"));
  service->Fail(true, false);
  LoadAuditPerf(v(), m, true);
  m->answers = 0;
  Settled();
  EXPECT_TRUE(m->s.failed);
  EXPECT_FALSE(host.Bounds("perf-err")) << "the last data stays without a banner";
  EXPECT_TRUE(host.Bounds("kpi"));
}

TEST_F(PerfViewTest, RangeControlsBreakpointsAndGapBanner) {
  PerfResult r;
  r.availability = audit::Availability{};
  r.availability->Degraded = true;
  service->SetResult(r);
  page_only = true;
  host.Frame();
  Settled();
  EXPECT_TRUE(host.Bounds("perf-gap"));
  struct Case {
    float width;
    std::string window;
    bool range, fields;
  };
  const Case cases[] = {
      {819, "1h", true, false},
      {820, "1h", false, false},
      {820, "custom", true, true},
      {700, "custom", true, true},
  };
  for (const Case& c : cases) {
    m->s.window = c.window;
    m->s.since_ms = 1;
    m->s.until_ms = 2;
    Show(c.width);
    EXPECT_EQ(host.Bounds("range").has_value(), c.range) << c.width << c.window;
    EXPECT_EQ(host.Bounds("range-select").has_value(), c.width < 820) << c.width;
    EXPECT_EQ(host.Bounds("apply-range").has_value() || host.Bounds("from-field").has_value(),
              c.fields)
        << c.width << c.window;
  }
  ASSERT_TRUE(host.Bounds("from") && host.Bounds("until"));
  EXPECT_GT(host.Bounds("until")->y, host.Bounds("from")->y) << "stacked when narrow";
  Show(900);
  EXPECT_EQ(host.Bounds("until")->y, host.Bounds("from")->y) << "side by side from 820";
}

TEST_F(PerfViewTest, KeyFiguresStayOnOneLineInNarrowCards) {
  PerfResult r;
  r.plugins = {Plugin("system.vazez", 11.5, 564u << 20)};
  r.plugins[0].runtime = "core";
  r.total_memory_bytes = (564u << 20) + (1u << 19);  // 564.5 MB
  r.total_cpu_percent = 11.5;
  service->SetResult(r);
  page_only = true;
  host.Frame();
  Settled();
  Show(830);  // four cards of about 180 pixels
  std::optional<gui::Rect> value_row = host.Bounds("vrow");
  ASSERT_TRUE(value_row);
  EXPECT_LT(value_row->h, 40) << "564.5 is not broken over two lines";
}

TEST_F(PerfViewTest, HeaderClicksSortAndRowClicksFocus) {
  PerfResult r;
  r.plugins = {Plugin("a", 1, 5 << 20), Plugin("b", 3, 1 << 20)};
  service->SetResult(r);
  host.Frame();
  Settled();
  ASSERT_TRUE(host.Bounds("row-a") && host.Bounds("row-b"));
  EXPECT_LT(host.Bounds("row-b")->y, host.Bounds("row-a")->y) << "highest CPU first";
  host.Click(host.Center("h-mem"));
  host.Frame();
  host.Frame();
  EXPECT_EQ(m->s.sort_col, "mem");
  EXPECT_FALSE(m->s.sort_asc);
  EXPECT_LT(host.Bounds("row-a")->y, host.Bounds("row-b")->y);
  host.Click(host.Center("h-mem"));
  host.Frame();
  EXPECT_TRUE(m->s.sort_asc);
  host.Click(host.Center("h-cpu"));
  host.Frame();
  EXPECT_EQ(m->s.sort_col, "cpu");
  EXPECT_FALSE(m->s.sort_asc);

  host.Frame();
  host.Click(host.Center("row-a"));
  host.Frame();
  EXPECT_EQ(m->s.focused_series, "a");
  host.Click(host.Center("row-a"));
  host.Frame();
  EXPECT_EQ(m->s.focused_series, "");
}

}  // namespace
}  // namespace zuvi::desktopui::audit
