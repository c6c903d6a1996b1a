#include "app/desktop/internal/desktopui/workspaces/audit/workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/fake_service_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/tz_test_util.h"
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

constexpr float kWindowButtons = 130;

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
      kit = desktopkit::For(dark);
      ui.Root().Background(kit.WorkspaceCanvas()).Children([&] {
        WorkspaceFrame f{ui, v(), kit, dark, 1, width, toolbars, main_frame ? kWindowButtons : 0};
        WorkspaceLayout layout = ws->Build(f);
        if (main_frame) {
          layout.props.ActivityRail = [&] { ui.Box("rail").Width(56).Grow(1); };
          layout.props.SidebarHidden = &sidebar_hidden;
          layout.props.SidebarToggleLabel = "Sidebar";
          // As the shell completes the main window's toolbar: the window's own buttons.
          layout.props.ToolbarTrailing = [&ui] {
            ui.Box("window-buttons").Width(kWindowButtons).Height(30);
          };
          layout.props.HostTrailingWidth = kWindowButtons;
        }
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
  bool dark = false;
  bool main_frame = false;  // the main window's activity rail, sidebar button and own buttons
  bool sidebar_hidden = false;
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
    float search, least;  // the search field's width, and the least it may give way to
  };
  // In the main window's frame, where at 820 the title, the filters and the window's buttons
  // leave the field a little less than its width.
  main_frame = true;
  const Case cases[] = {
      {819, false, true, false, 0, 0},
      {820, true, false, false, 190, desktopkit::kSearchFieldMinWidth},
      {1019, true, false, false, 190, 190},
      {1020, true, false, true, 240, 240},
  };
  for (const Case& c : cases) {
    Show(c.width);
    EXPECT_EQ(host.Bounds("device-filter").has_value(), c.filters) << c.width;
    EXPECT_EQ(host.Bounds("audit-search-open").has_value(), c.search_icon) << c.width;
    EXPECT_EQ(!last.Subtitle.empty(), c.subtitle) << c.width;
    if (c.search > 0) {
      ASSERT_TRUE(host.Bounds("search")) << c.width;
      EXPECT_LE(host.Bounds("search")->w, c.search) << c.width;
      EXPECT_GE(host.Bounds("search")->w, c.least) << c.width;
    }
  }
  // The narrow search takeover, closed again by a wide frame.
  Show(700);
  host.Click(host.Center("audit-search-open"));
  host.Frame();
  host.Frame();
  EXPECT_TRUE(s().narrow_search_open);
  EXPECT_TRUE(last.SearchTakeover);
  host.TypeText("trc");
  host.Frame();
  EXPECT_EQ(s().search, "trc") << "the opened field takes the keys at once";
  EXPECT_TRUE(ws->Escape(v(), 700));
  EXPECT_FALSE(s().narrow_search_open);
  s().narrow_search_open = true;
  Show(1200);
  EXPECT_FALSE(s().narrow_search_open);
}

// The toolbar's controls stand side by side and before the window's buttons at every width with
// the filters, in the longer labels of German too: the search field gives way to them.
TEST_F(AuditWorkspaceTest, TheToolbarsControlsNeverOverlapInTheLongerTranslations) {
  service->SetTraces({Trace("trc_a")});
  ws->Enter(v());
  Settled();
  main_frame = true;
  for (const char* lang : {"zh", "en", "de"}) {
    v().language = lang;
    live().config.config.desktop.language = lang;
    for (float w : {820.0f, 900.0f, 1019.0f, 1020.0f, 1100.0f, 1200.0f}) {
      Show(w);
      bool filters = host.Bounds("device-filter").has_value();
      // The filters show wherever the Chinese labels leave room, and in German at the main
      // window's first size; where they do not fit, the search folds into its icon.
      if (std::string_view(lang) == "zh" || (std::string_view(lang) == "de" && w >= 1100)) {
        EXPECT_TRUE(filters) << lang << " at " << w;
      }
      EXPECT_NE(filters, host.Bounds("audit-search-open").has_value()) << lang << " at " << w;
      std::vector<const char*> keys = {"split-toggle", "split-heading"};
      if (filters) {
        keys.insert(keys.end(), {"search-field", "device-filter", "time-filter"});
      } else {
        keys.push_back("audit-search-open");
      }
      keys.insert(keys.end(), {"audit-refresh", "window-buttons"});
      std::vector<gui::Rect> row;
      for (const char* key : keys) {
        std::optional<gui::Rect> b = host.Bounds(key);
        ASSERT_TRUE(b) << key << " " << lang << " " << w;
        row.push_back(*b);
      }
      for (size_t i = 1; i < row.size(); ++i) {
        EXPECT_LE(row[i - 1].x + row[i - 1].w, row[i].x + 0.5f)
            << "control " << i << " overlaps the one before it, " << lang << " at " << w;
      }
      EXPECT_EQ(row[0].w, 28) << "the sidebar's button keeps its size, " << lang << " at " << w;
      EXPECT_GE(row[1].w, 96) << "the title keeps a readable part, " << lang << " at " << w;
    }
  }
}

// A page of the traces says how many the list holds, not how many match: with more to load, the
// subtitle says "at least".
TEST_F(AuditWorkspaceTest, TheSubtitleCountsAPartListAsAtLeast) {
  std::vector<TraceSummary> page;
  for (int i = 0; i < 50; ++i) page.push_back(Trace("trc_" + std::to_string(i)));
  service->SetTraces(page, "next");
  ws->Enter(v());
  Settled();
  EXPECT_EQ(last.Subtitle, "共 50+ 条");
}

// With more traces today than a page holds, the subtitle and the day's header count the trail,
// as the service counts it, before and after "加载更多".
TEST_F(AuditWorkspaceTest, TheCountsAreOfTheTrailNotOfTheLoadedPages) {
  testing::ScopedTZ tz("UTC");
  const int64_t today = desktopui::testing::kStartMs / 86'400'000 * 86'400'000;
  const auto page = [](int first, std::string next) {
    ListResult r;
    for (int i = first; i < first + 50; ++i) {
      r.Traces.push_back(Trace("trc_" + std::to_string(i), desktopui::testing::kStartMs - i));
    }
    r.NextCursor = std::move(next);
    r.Availability.Status = "healthy";
    r.Total = 340;
    return r;
  };
  service->SetPage("", page(0, "p2"));
  service->SetPage("p2", page(50, "p3"));
  service->SetCount(today, 310);
  const auto shown = [&](std::string_view text) {
    for (const gui::ShownText& t : host.ShownTexts()) {
      if (t.text == text) return true;
    }
    return false;
  };
  ws->Enter(v());
  Settled();
  EXPECT_EQ(last.Subtitle, "共 340 条");
  EXPECT_TRUE(shown("310 条")) << "today's header counts the day, not the page";
  EXPECT_FALSE(shown("50 条"));

  LoadAudit(v(), ws->shared_model(), false, s().next_cursor);
  Settled();
  ASSERT_EQ(s().traces.size(), 100u);
  EXPECT_EQ(last.Subtitle, "共 340 条");
  EXPECT_TRUE(shown("310 条"));
  EXPECT_FALSE(shown("100 条"));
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

// A copy's trace with a step in each of its stages and a delivery to one device.
TraceDetail CopyTrace(std::string id, int64_t at) {
  TraceDetail d;
  d.Trace = Trace(std::move(id), at);
  d.Trace.Kind = "copy";
  d.Trace.Origin = "local";
  d.Trace.HistoryID = "hist_copy";
  d.Trace.ContentType = "text";
  d.Trace.SizeBytes = 2048;
  d.Trace.SourceAppName = "Editor";
  d.Trace.Impact = "stored";
  d.Trace.Stages.Capture = "ok";
  d.Trace.Stages.Processing = "ok";
  d.Trace.Stages.Commit = "ok";
  d.Trace.Stages.Sync = "failed";
  const char* steps[][3] = {{"capture", "capture.read", "ok"},
                            {"processing", "processing.guard", "ok"},
                            {"commit", "commit.stored", "ok"},
                            {"sync", "sync.dispatched", "ok"},
                            {"sync", "sync.attempt_finished", "failed"}};
  for (int i = 0; i < 5; ++i) {
    Step s;
    s.Seq = i + 1;
    s.Stage = steps[i][0];
    s.Type = steps[i][1];
    s.Status = steps[i][2];
    s.AtMs = at + 10 * i;
    s.DurationMs = 3 + i;
    s.Meta = StepMeta{};
    s.Meta->ProcessorStage = "guard";
    d.Steps.push_back(std::move(s));
  }
  return d;
}

// An item received from a paired device, over the peer channel and then the relay.
TraceDetail ReceiveTrace(std::string id, int64_t at) {
  TraceDetail d = CopyTrace(std::move(id), at);
  d.Trace.Origin = "remote";
  d.Trace.ContentType = "image";
  d.Trace.SizeBytes = 3 << 20;
  d.Trace.HistoryID = "hist_recv";
  d.Steps[0].Type = "receive.admitted";
  d.Steps[0].Meta->ReceiveTransfer = ReceiveTransfer{
      .Route = "hybrid",
      .DeliveryMode = "live",
      .P2P = ReceivePath{.Chunks = 5, .Bytes = 2 << 20, .DurationMs = 900, .TransportPath = "lan"},
      .Relay = ReceivePath{.Chunks = 3, .Bytes = 1 << 20, .DurationMs = 400}};
  return d;
}

// The maintenance trace of the history cleanup: steps but no stages.
TraceDetail SystemTrace(std::string id, int64_t at) {
  TraceDetail d;
  d.Trace = Trace(std::move(id), at);
  d.Trace.Kind = "system";
  d.Trace.EntryType = "history.cleanup";
  Step s;
  s.Seq = 1;
  s.Type = "history.cleanup";
  s.Status = "ok";
  s.AtMs = at;
  s.Meta = StepMeta{};
  s.Meta->RemovedCount = 12;
  d.Steps = {s};
  return d;
}

// Every view of the page at three widths (one column, two, and wide) in both themes: the list
// with the inspector of a copy, a system trace, a received item's transfer, the JSON view and
// each of the three dialogs. With ZUVI_SCREENSHOT_DIR set each is written there as a PNG.
TEST_F(AuditWorkspaceTest, EveryViewAtThreeWidthsInBothThemes) {
  const int64_t at = desktopui::testing::kStartMs;
  const TraceDetail copy = CopyTrace("trc_copy", at);
  const TraceDetail received = ReceiveTrace("trc_recv", at - 60'000);
  const TraceDetail system = SystemTrace("trc_sys", at - 120'000);
  service->SetTraces({copy.Trace, received.Trace, system.Trace});
  for (const TraceDetail& d : {copy, received, system}) service->SetDetail(d);
  service->AddHistory("hist_copy");
  service->AddHistory("hist_recv");
  ws->Enter(v());
  Settled();

  struct View {
    const char* name;
    const char* trace;
    const char* shows;  // the element that makes the view itself
    bool json = false;
    void (*open)(ViewState&, WorkspaceState&) = nullptr;
  };
  const View views[] = {
      {"copy", "trc_copy", "ribbon"},
      {"system", "trc_sys", "marker"},
      {"receive", "trc_recv", "recv-transfer"},
      {"json", "trc_copy", "json", true},
      {"export", "trc_copy", "", false,
       [](ViewState&, WorkspaceState& s) { OpenExport(s, "filtered"); }},
      {"retention", "trc_copy", "", false,
       [](ViewState& v, WorkspaceState& s) { OpenRetention(v, s, 30); }},
      {"clear", "trc_copy", "", false, [](ViewState& v, WorkspaceState& s) { OpenClear(v, s); }},
  };
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  for (bool in_dark : {false, true}) {
    dark = in_dark;
    for (float w : {640.0f, 960.0f, 1400.0f}) {
      for (const View& view : views) {
        SCOPED_TRACE(std::string(view.name) + (dark ? " dark " : " light ") +
                     std::to_string(static_cast<int>(w)));
        SelectTrace(s(), view.trace);
        s().detail_open = true;  // the one column shows the inspector, as after a row click
        s().show_structured = view.json;
        if (view.open) view.open(v(), s());
        Show(w);
        Settled();
        clock.Advance(400);  // past the dialogs' and the inspector's motions
        host.Frame();
        EXPECT_EQ(s().selected_id, view.trace);
        if (*view.shows != '\0') {
          EXPECT_TRUE(host.Bounds(view.shows)) << host.Accessibility().Dump();
        } else {
          EXPECT_TRUE(s().management.DialogOpen());
          EXPECT_NE(host.Accessibility().FindNamed(gui::Role::kButton, "取消"), nullptr);
        }
        if (dir != nullptr) {
          const std::string file = std::string("audit-") + view.name +
                                   (dark ? "-dark-" : "-light-") +
                                   std::to_string(static_cast<int>(w)) + ".png";
          ASSERT_TRUE(host.SavePng(std::filesystem::path(dir) / file));
        }
        if (view.open) {
          ASSERT_TRUE(ClickNamed(gui::Role::kButton, "取消"));
          EXPECT_FALSE(s().management.DialogOpen());
        }
      }
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::audit
