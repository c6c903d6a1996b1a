#include "app/desktop/internal/desktopui/windows/quick/process_panel.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "app/desktop/internal/quickpanel/errors.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::CountingWaker;
using testing::FakeClient;
using testing::FakeClipboard;
using testing::FakePlatform;
using testing::Items;
using testing::kStartMs;
using ::zuvi::quickpanel::Point;
using ::zuvi::quickpanel::Target;

// What happened to one session's window.
struct WindowRecord {
  int shows = 0;
  int invalidates = 0;
  bool visible = false;
  bool focused = false;
  bool destroyed = false;
  std::optional<Point> position;
  std::function<void()> closed;
};

class FakeWindow final : public QuickWindow {
 public:
  explicit FakeWindow(std::shared_ptr<WindowRecord> r) : r_(std::move(r)) {}
  void ShowAndFocus() override {
    ++r_->shows;
    r_->visible = r_->focused = true;
  }
  bool Visible() const override { return r_->visible; }
  bool Focused() const override { return r_->focused; }
  void Invalidate() override { ++r_->invalidates; }
  void Destroy() override {
    r_->destroyed = true;
    r_->visible = r_->focused = false;
  }

 private:
  std::shared_ptr<WindowRecord> r_;
};

// A platform that also places the panel, on one 1000 by 800 display.
class PlacingPlatform final : public FakePlatform,
                              public ::zuvi::quickpanel::PositionResolver,
                              public ::zuvi::quickpanel::DisplayLister {
 public:
  std::pair<::zuvi::quickpanel::PlacementAnchor, bool> CapturePlacement(std::string_view mode,
                                                                        const Target&) override {
    modes.emplace_back(mode);
    return {{}, true};
  }
  std::vector<::zuvi::quickpanel::Display> Displays() override {
    return {{.ID = 1,
             .Bounds = {0, 0, 1000, 800},
             .WorkArea = {0, 0, 1000, 800},
             .ScaleFactor = 1,
             .Primary = true}};
  }
  void Close() override { closed = true; }
  std::vector<std::string> modes;
  bool closed = false;
};

class ClosingClipboard final : public FakeClipboard {
 public:
  void Close() override { closed = true; }
  bool closed = false;
};

class ProcessPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake->SetItems(Items(3));
    for (const api::HistoryItem& i : Items(3)) fake->SetContent(i.id, 0, "text " + i.id);
    Make(platform);
  }
  void TearDown() override {
    panel.reset();
    DrainUI();
  }
  void Make(std::shared_ptr<::zuvi::quickpanel::Platform> native) {
    panel = std::make_unique<ProcessPanel>(ProcessPanelOptions{
        .context = base::Context::Background(clock),
        .live_client = [this] { return fake; },
        .clipboard = clipboard,
        .platform = std::move(native),
        .settings = [this] { return settings; },
        .root = [this](std::string_view r) { routes.emplace_back(r); },
        .post = [this](std::function<void()> fn) { ui_steps.push_back(std::move(fn)); },
        .spawn = [](std::function<void()> fn) { fn(); },
        .open_window = [this](PanelState&, std::optional<Point> at,
                              std::function<void()> closed) -> std::unique_ptr<QuickWindow> {
          if (!windows_open) return nullptr;
          auto r = std::make_shared<WindowRecord>();
          r->position = at;
          r->closed = std::move(closed);
          windows.push_back(r);
          return std::make_unique<FakeWindow>(r);
        },
        .clock = &clock,
    });
    panel->on_visibility = [this](bool v) { visibility.push_back(v); };
    panel->telemetry = [this](observability::QuickPanelSample s) {
      EXPECT_TRUE(observability::ValidateQuickPanelSample(&s)) << s.event;
      samples.push_back(std::move(s));
    };
  }
  void Open(const std::string& code = "", bool favorites = false,
            ::zuvi::quickpanel::OpenTiming timing = {.trigger = "hotkey"}) {
    panel->OpenWithTelemetry(Target{.ID = 42, .PID = 9, .Name = "Terminal"}, code, favorites,
                             std::move(timing));
  }
  void DrainUI() {
    while (!ui_steps.empty()) {
      auto fn = std::move(ui_steps.front());
      ui_steps.erase(ui_steps.begin());
      fn();
    }
  }
  PanelState& s() { return *panel->state(); }
  // Frames of the open session until its rows show.
  [[nodiscard]] bool RowsShown(size_t n) {
    while (true) {
      int seen = waker->count();
      Tick(s(), clock.Now(), waker);
      if (s().rows.size() == n && !s().live->view().live->loading) return true;
      if (!waker->WaitPast(seen)) return false;
    }
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const auto& x : samples) {
      if (x.event == "open_attempt") out.push_back("attempt:" + x.result + "/" + x.warmth);
      if (x.event == "session") out.push_back("session:" + x.outcome);
    }
    return out;
  }

  base::ManualClock clock{kStartMs};
  std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
  std::shared_ptr<CountingWaker> waker = std::make_shared<CountingWaker>();
  std::shared_ptr<PlacingPlatform> platform = std::make_shared<PlacingPlatform>();
  std::shared_ptr<ClosingClipboard> clipboard = std::make_shared<ClosingClipboard>();
  config::Config settings;
  bool windows_open = true;
  std::vector<std::shared_ptr<WindowRecord>> windows;
  std::vector<std::function<void()>> ui_steps;
  std::vector<bool> visibility;
  std::vector<std::string> routes;
  std::vector<observability::QuickPanelSample> samples;
  std::unique_ptr<ProcessPanel> panel;
};

TEST_F(ProcessPanelTest, AnActivationOpensASessionForTheHelpersTarget) {
  settings.desktop.language = "de";
  settings.desktop.quick_panel_position = "caret";
  panel->preferred_languages = {"ja"};
  Open();
  ASSERT_NE(panel->state(), nullptr);
  EXPECT_TRUE(panel->Visible());
  EXPECT_TRUE(panel->Focused());
  // The controller has the helper's target, never a capture of its own ("Editor").
  EXPECT_EQ(panel->controller()->TargetName(), "Terminal");
  EXPECT_TRUE(panel->controller()->CanPaste());
  EXPECT_EQ(visibility, (std::vector<bool>{true}));
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->shows, 1);
  // Centred on the one display in the configured mode.
  EXPECT_EQ(platform->modes, (std::vector<std::string>{"caret"}));
  ASSERT_TRUE(windows[0]->position.has_value());
  const ViewState& v = s().live->view();
  EXPECT_EQ(v.language, "de");
  EXPECT_EQ(v.preferred_languages, (std::vector<std::string>{"ja"}));
  ASSERT_EQ(v.live->roster.devices.size(), 1u);
  EXPECT_EQ(v.live->roster.devices[0].id, "local");
  EXPECT_TRUE(RowsShown(3));
  // No trigger: an already visible panel only comes forward.
  Open("", true, {});
  EXPECT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->shows, 2);
  EXPECT_TRUE(s().favorite_only);
  EXPECT_TRUE(
      std::ranges::none_of(samples, [](const auto& x) { return x.warmth == "already_visible"; }));
  Open();
  EXPECT_EQ(samples.back().event, "open_attempt");
  EXPECT_EQ(samples.back().warmth, "already_visible");
  EXPECT_EQ(samples.back().action, "open");
}

TEST_F(ProcessPanelTest, CaptureFailureCodes) {
  struct Case {
    std::string code;
    std::string_view message;  // "" : the target is usable
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"focus", ::zuvi::quickpanel::kTextFocus},
      {"input", ::zuvi::quickpanel::kTextInput},
      {"plain", ::zuvi::quickpanel::kTextNoPlainText},
      {"clipboard", ::zuvi::quickpanel::kTextClipboardChanged},
      {"protected", ::zuvi::quickpanel::kTextSecureInput},
      {"permission", ::zuvi::quickpanel::kTextPermission},
      {"unsupported", ::zuvi::quickpanel::kTextUnsupported},
      {"target", ::zuvi::quickpanel::kTextNotFound},
      {"bogus", ::zuvi::quickpanel::kTextNotFound},
  };
  for (const Case& c : cases) {
    Open(c.code);
    ASSERT_NE(panel->controller(), nullptr) << c.code;
    // A failed capture still opens the panel, so the user can copy.
    EXPECT_TRUE(panel->Visible()) << c.code;
    EXPECT_EQ(panel->controller()->CanPaste(), c.message.empty()) << c.code;
    EXPECT_EQ(panel->controller()->Message(), c.message) << c.code;
    panel->HideWithOutcome("dismissed_toggle");
    DrainUI();
    EXPECT_EQ(panel->state(), nullptr) << c.code;
  }
}

TEST_F(ProcessPanelTest, DismissalReleasesTheSessionAfterTheControllersCall) {
  Open();
  s().query = "abc";
  s().window_zoom = 2;
  panel->HideWithOutcome("dismissed_toggle");
  EXPECT_FALSE(panel->Visible());
  EXPECT_EQ(platform->pasted.size(), 0u);
  // Hidden, the release waits for the UI loop.
  ASSERT_NE(panel->state(), nullptr);
  EXPECT_FALSE(windows[0]->destroyed);
  DrainUI();
  EXPECT_EQ(panel->state(), nullptr);
  EXPECT_TRUE(windows[0]->destroyed);
  EXPECT_EQ(visibility, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"attempt:cancelled/warm", "session:dismissed_toggle"}));
  EXPECT_EQ(panel->resume().query, "abc");
  EXPECT_EQ(panel->resume().window_zoom, 2);
  // Commands on an idle panel do nothing.
  panel->Focus();
  panel->FilterFavorites();
  panel->HideWithOutcome("dismissed_toggle");
  EXPECT_EQ(windows.size(), 1u);

  // The next session restores the choices once.
  Open();
  EXPECT_EQ(s().query, "abc");
  EXPECT_EQ(s().window_zoom, 2);
  EXPECT_EQ(panel->resume().query, "");
}

TEST_F(ProcessPanelTest, AnActivationSupersedesAHiddenSessionWhosePasteStillRuns) {
  Open();
  ASSERT_TRUE(RowsShown(3));
  Restore(s(), true, false, false);  // the paste's result waits on the UI loop
  ASSERT_TRUE(panel->controller()->Busy());
  panel->controller()->Dismiss(false);
  EXPECT_FALSE(panel->Visible());
  ASSERT_NE(panel->state(), nullptr);  // kept alive while the action runs
  Open();
  EXPECT_TRUE(windows[0]->destroyed);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_TRUE(panel->Visible());
  DrainUI();  // the old action's late result changes nothing
  EXPECT_TRUE(panel->Visible());
  EXPECT_FALSE(windows[1]->destroyed);
  EXPECT_EQ(Events(), (std::vector<std::string>{"attempt:cancelled/warm", "session:superseded"}));
}

TEST_F(ProcessPanelTest, OnlyAFailedActionsTextCarriesOver) {
  struct Case {
    const char* name;
    bool fail;
    bool paste;
    bool carried;
  };
  const std::vector<Case> cases = {
      {"failed paste", true, true, true},
      {"copy", false, false, false},
      {"sent paste", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samples.clear();
    clipboard->fail =
        c.fail ? base::Status(base::Err(base::Error("clipboard busy"))) : base::Status{};
    Open();
    ASSERT_TRUE(RowsShown(3));
    Restore(s(), c.paste, false, false);
    DrainUI();
    if (panel->state() != nullptr) {
      panel->HideWithOutcome("");
      DrainUI();
    }
    EXPECT_EQ(panel->state(), nullptr);
    EXPECT_EQ(!panel->resume().paste_failure.empty(), c.carried);
    Open();
    EXPECT_EQ(!s().paste_failure.empty(), c.carried);
    panel->HideWithOutcome("dismissed_toggle");
    DrainUI();
  }
}

TEST_F(ProcessPanelTest, ActionResultsSetTheOutcome) {
  Open();
  ASSERT_TRUE(RowsShown(3));
  Restore(s(), true, false, false);
  DrainUI();
  DrainUI();
  EXPECT_EQ(panel->state(), nullptr);
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.back().event, "session");
  EXPECT_EQ(samples.back().outcome, "pasted");
}

TEST_F(ProcessPanelTest, AClosedWindowReleasesItsSessionOnly) {
  Open();
  std::function<void()> old_closed = windows[0]->closed;
  old_closed();
  EXPECT_EQ(panel->state(), nullptr);
  EXPECT_FALSE(windows[0]->destroyed);  // already gone: not destroyed again
  Open();
  ASSERT_EQ(windows.size(), 2u);
  old_closed();  // a late event of the old window
  EXPECT_NE(panel->state(), nullptr);
  EXPECT_TRUE(panel->Visible());
}

TEST_F(ProcessPanelTest, AWindowThatCannotOpenEndsTheSession) {
  windows_open = false;
  Open();
  EXPECT_EQ(panel->state(), nullptr);
  EXPECT_FALSE(panel->Visible());
  ASSERT_GE(samples.size(), 2u);
  const auto attempt = std::ranges::find(samples, std::string("open_attempt"),
                                         &observability::QuickPanelSample::event);
  ASSERT_NE(attempt, samples.end());
  EXPECT_EQ(attempt->result, "failed");
  EXPECT_EQ(attempt->code, "window_failed");
}

TEST_F(ProcessPanelTest, CloseReleasesAndClosesTheClipboardAndPlatform) {
  panel->Close();
  EXPECT_TRUE(clipboard->closed);
  EXPECT_TRUE(platform->closed);
  Open();  // after Close nothing opens
  EXPECT_EQ(panel->state(), nullptr);

  clipboard->closed = platform->closed = false;
  Make(platform);
  Open();
  panel->Close();
  EXPECT_TRUE(windows.back()->destroyed);
  EXPECT_TRUE(clipboard->closed);
  EXPECT_EQ(Events().back(), "session:dismissed_escape");
}

// One 1000x800 monitor whose bottom 100 pixels are a dock; the caret sits at (300, 200).
class AnchoredPlatform : public FakePlatform, public ::zuvi::quickpanel::PositionResolver {
 public:
  std::pair<::zuvi::quickpanel::PlacementAnchor, bool> CapturePlacement(
      std::string_view mode, const Target& target) override {
    modes.emplace_back(mode);
    targets.push_back(target.ID);
    ::zuvi::quickpanel::PlacementAnchor a;
    a.Monitors = {{5, {0, 0, 1000, 800}}};
    if (mode == "caret") {
      a.Kind = ::zuvi::quickpanel::AnchorKind::kCaret;
      a.Rect = {300, 200, 2, 16};
    }
    return {a, found};
  }
  std::vector<std::string> modes;
  std::vector<uint64_t> targets;
  bool found = true;
};

class ListingPlatform final : public AnchoredPlatform, public ::zuvi::quickpanel::DisplayLister {
 public:
  std::vector<::zuvi::quickpanel::Display> Displays() override {
    return {{5, {0, 0, 1000, 800}, {0, 0, 1000, 700}, 1.0, true}};
  }
};

TEST_F(ProcessPanelTest, EachOpeningIsPlacedInTheModeConfiguredAtThatMoment) {
  auto listing = std::make_shared<ListingPlatform>();
  Make(listing);
  struct Case {
    std::string configured, asked;
    Point at;
    int zoom = 0;
  };
  // Centred in the work area above the dock, not in the whole monitor; at the caret: its left
  // edge, 6 below it; a zoomed panel is placed at its zoomed size.
  const Case cases[] = {
      {"", "center", {310, 167}},
      {"caret", "caret", {300, 222}},
      {"center", "center", {310, 167}},
      {"center", "center", {253, 112}, 3},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    settings.desktop.quick_panel_position = c.configured;
    Open();
    EXPECT_EQ(s().window_zoom, c.zoom);
    ASSERT_TRUE(windows.back()->position);
    EXPECT_EQ(*windows.back()->position, c.at);
    EXPECT_EQ(listing->modes.back(), c.asked);
    EXPECT_EQ(listing->targets.back(), 42u);
    // The zoom step carries over to the next opening.
    s().window_zoom = i + 1 < std::size(cases) ? cases[i + 1].zoom : 0;
    panel->HideWithOutcome("dismissed_escape");
    DrainUI();
  }
  const std::vector<std::string> placements = [&] {
    std::vector<std::string> out;
    for (const auto& x : samples) {
      if (x.stage == "placement") out.push_back(x.placement_mode);
    }
    return out;
  }();
  EXPECT_EQ(placements, (std::vector<std::string>{"center", "caret", "center", "center"}));
}

TEST_F(ProcessPanelTest, WithoutADisplayListEachMonitorIsADisplay) {
  Make(std::make_shared<AnchoredPlatform>());
  Open();
  ASSERT_TRUE(windows.back()->position);
  EXPECT_EQ(*windows.back()->position, (Point{310, 217}));
}

TEST_F(ProcessPanelTest, NoMonitorOrNoResolverLeavesTheWindowToTheFramework) {
  auto anchored = std::make_shared<AnchoredPlatform>();
  anchored->found = false;
  Make(anchored);
  Open();
  EXPECT_FALSE(windows.back()->position);
  EXPECT_EQ(anchored->modes.size(), 1u);
  EXPECT_TRUE(panel->Visible());

  Make(std::make_shared<FakePlatform>());
  Open();
  EXPECT_FALSE(windows.back()->position);
  EXPECT_TRUE(panel->Visible());
}

TEST(ProcessPanelValuesTest, OutcomeOfActionResults) {
  struct Case {
    std::string result, kind, want;
  };
  const std::vector<Case> cases = {
      {"dispatched", "paste", "pasted"},
      {"succeeded", "copy", "copied"},
      {"succeeded", "plugin_action", "plugin_action"},
      {"failed", "paste", "failed"},
      {"succeeded", "paste", ""},
      {"cancelled", "copy", ""},
  };
  for (const Case& c : cases) {
    observability::QuickPanelSample s{.event = "action_result", .kind = c.kind, .result = c.result};
    EXPECT_EQ(OutcomeOfActionResult(s), c.want) << c.result << " " << c.kind;
  }
  EXPECT_EQ(OutcomeOfActionResult({.event = "search", .result = "failed"}), "");
  EXPECT_EQ(PanelExtent(0), (std::pair<int64_t, int64_t>{380, 366}));
  // In single precision 1.3 · 380 falls just short of 494.
  EXPECT_EQ(PanelExtent(3), (std::pair<int64_t, int64_t>{493, 475}));
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
