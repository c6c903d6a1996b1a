#include "app/desktop/internal/quickpanel/panel_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"

namespace zuvi::quickpanel {
namespace {

struct WindowState {
  bool can_show = true;
  bool visible = false;
  bool focused = false;
  int shows = 0;
};

class FakeWindow : public PanelWindow {
 public:
  explicit FakeWindow(WindowState* s) : s_(s) {}
  bool Show() override {
    ++s_->shows;
    if (!s_->can_show) return false;
    s_->visible = s_->focused = true;
    return true;
  }
  void Hide() override { s_->visible = s_->focused = false; }
  bool Visible() override { return s_->visible; }
  bool Focused() override { return s_->focused; }

 private:
  WindowState* s_;
};

class QuietPlatform : public Platform {
 public:
  base::Result<Target> Capture() override { return Target{}; }
  base::Status Check(const Target&) override { return {}; }
  base::Status Activate(const Target&) override {
    ++activations;
    return {};
  }
  bool OwnsForeground() override { return true; }
  base::Result<bool> Ready(const Target&) override { return true; }
  base::Status Paste(const Target&) override { return {}; }
  void Close() override { closed = true; }
  int activations = 0;
  bool closed = false;
};

class QuietClipboard : public ClipboardApplier {
 public:
  std::pair<std::string, base::Status> Apply(const base::Context&, const api::Client*,
                                             std::string_view, bool) override {
    return {"m", {}};
  }
  bool Matches(std::string_view) override { return true; }
  void Close() override { closed = true; }
  bool closed = false;
};

class PanelCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = std::make_shared<QuietPlatform>();
    clipboard_ = std::make_shared<QuietClipboard>();
    auto inline_run = [](std::function<void()> fn) { fn(); };
    panel_ = std::make_unique<PanelHost>(PanelHostOptions{
        .clipboard = clipboard_,
        .platform = platform_,
        .dispatch = inline_run,
        .spawn = inline_run,
        .window = std::make_unique<FakeWindow>(&window_),
    });
    panel_->on_visibility = [this](bool v) { visibility_.push_back(v); };
    commands_ = std::make_unique<PanelCommands>(PanelCommandOptions{
        .post = inline_run,
        .opened = [this](bool visible) { opened_.push_back(visible); },
        .now_ns = [] { return int64_t{5}; },
    });
  }
  PanelStatus Status() {
    base::Result<CommandResult> r = commands_->Handle(base::Context::Background(), "status", "");
    EXPECT_TRUE(r && r->status);
    return r && r->status ? *r->status : PanelStatus{};
  }
  void Send(const std::string& command, const std::string& payload = "null") {
    ASSERT_TRUE(commands_->Handle(base::Context::Background(), command, payload)) << command;
  }

  WindowState window_;
  std::shared_ptr<QuietPlatform> platform_;
  std::shared_ptr<QuietClipboard> clipboard_;
  std::unique_ptr<PanelHost> panel_;
  std::unique_ptr<PanelCommands> commands_;
  std::vector<bool> visibility_;
  std::vector<bool> opened_;
};

TEST_F(PanelCommandsTest, CommandsWaitForThePanel) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  base::Result<CommandResult> early = commands_->Handle(ctx, "status", "");
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(base::kCanceled));

  base::Result<CommandResult> waited;
  std::thread waiter(
      [&] { waited = commands_->Handle(base::Context::Background(), "status", ""); });
  commands_->SetPanel(panel_.get());
  waiter.join();
  ASSERT_TRUE(waited && waited->status);
  EXPECT_TRUE(waited->status->ready);
  EXPECT_FALSE(waited->status->visible);
}

TEST_F(PanelCommandsTest, ActivateOpensTogglesAndFocuses) {
  commands_->SetPanel(panel_.get());
  Send("activate", R"({"target":{"ID":42,"PID":7,"Born":1,"Name":"Editor"},"action":"toggle"})");
  EXPECT_EQ(opened_, (std::vector<bool>{true}));
  PanelStatus s = Status();
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.focused);
  EXPECT_TRUE(panel_->controller().CanPaste());
  EXPECT_EQ(panel_->controller().TargetName(), "Editor");

  Send("activate", R"({"action":"open"})");  // visible: focused again, not reopened
  EXPECT_EQ(window_.shows, 2);
  EXPECT_EQ(opened_.size(), 1u);

  Send("activate", R"({"action":"favorites"})");
  EXPECT_TRUE(panel_->FavoritesFilter());

  Send("activate", R"({"action":"toggle"})");  // visible: hidden, focus handed back
  EXPECT_FALSE(Status().visible);
  EXPECT_EQ(panel_->Outcome(), "dismissed_toggle");
  EXPECT_EQ(platform_->activations, 1);
  EXPECT_EQ(visibility_, (std::vector<bool>{true, false}));

  // Hidden again: the same activation opens a fresh panel.
  Send("activate", R"({"action":"toggle","favorites":true})");
  EXPECT_TRUE(Status().visible);
  EXPECT_TRUE(panel_->FavoritesFilter());
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(PanelCommandsTest, AnActivationWithACaptureFailureOpensWithoutATarget) {
  commands_->SetPanel(panel_.get());
  Send("activate", R"({"target":{"ID":0},"error":"unsupported","action":"open"})");
  EXPECT_FALSE(panel_->controller().CanPaste());
  EXPECT_EQ(panel_->controller().Message(), kTextUnsupported);
}

TEST_F(PanelCommandsTest, AWindowThatCannotBeShownIsReported) {
  window_.can_show = false;
  commands_->SetPanel(panel_.get());
  Send("activate", R"({"action":"open"})");
  EXPECT_EQ(opened_, (std::vector<bool>{false}));
  EXPECT_FALSE(Status().visible);
  EXPECT_TRUE(visibility_.empty());
}

TEST_F(PanelCommandsTest, CommandsOnAClosedPanelDoNothing) {
  commands_->SetPanel(panel_.get());
  for (const char* c : {"focus", "favorites", "close"}) Send(c);
  EXPECT_EQ(window_.shows, 0);
  EXPECT_FALSE(panel_->HasOpenState());
  EXPECT_EQ(platform_->activations, 0);
}

TEST_F(PanelCommandsTest, QuitBadPayloadsAndUnknownCommands) {
  commands_->SetPanel(panel_.get());
  base::Result<CommandResult> quit = commands_->Handle(base::Context::Background(), "quit", "");
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->quit_after_reply);

  base::Result<CommandResult> bad =
      commands_->Handle(base::Context::Background(), "activate", "{\"action\":");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(panel_->HasOpenState());

  base::Result<CommandResult> unknown =
      commands_->Handle(base::Context::Background(), "dance", "null");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(kErrUnknownPanelCommand));
}

TEST_F(PanelCommandsTest, CloseReleasesTheApplierAndThePlatform) {
  commands_->SetPanel(panel_.get());
  Send("activate", R"({"action":"open"})");
  panel_->Close();
  EXPECT_FALSE(panel_->HasOpenState());
  EXPECT_TRUE(platform_->closed);
  EXPECT_TRUE(clipboard_->closed);
}

// Each opening yields one "open_attempt" with its real result and one "session" when it hides.
class PanelSessionTest : public PanelCommandsTest {
 protected:
  void SetUp() override {
    PanelCommandsTest::SetUp();
    auto inline_run = [](std::function<void()> fn) { fn(); };
    panel_ = std::make_unique<PanelHost>(PanelHostOptions{
        .clipboard = clipboard_,
        .platform = platform_,
        .dispatch = inline_run,
        .spawn = inline_run,
        .clock = &clock_,
        .window = std::make_unique<FakeWindow>(&window_),
    });
    panel_->timing_sink = [this](observability::QuickPanelSample s) {
      ASSERT_TRUE(observability::ValidateQuickPanelSample(&s)) << s.event;
      samples_.push_back(std::move(s));
    };
    commands_->SetPanel(panel_.get());
  }
  // event:result/code or event:outcome, in order.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const auto& s : samples_) {
      out.push_back(s.event + ":" + (s.event == "session" ? s.outcome : s.result + "/" + s.code));
    }
    return out;
  }
  const observability::QuickPanelSample& Last(std::string_view event) const {
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
      if (it->event == event) return *it;
    }
    static const observability::QuickPanelSample kNone;
    ADD_FAILURE() << "no " << event;
    return kNone;
  }

  base::ManualClock clock_;
  std::vector<observability::QuickPanelSample> samples_;
};

TEST_F(PanelSessionTest, AnOpeningSucceedsWhenTheHistoryArrivesAndTheSessionEndsWithItsOutcome) {
  Send("activate",
       R"({"action":"open","trigger":"hotkey","warmth":"warm","pre_ipc_ns":250000000})");
  EXPECT_TRUE(samples_.empty());  // open until the history arrives
  clock_.Advance(500);
  panel_->HistoryLoaded(true);
  panel_->HistoryLoaded(true);  // once per opening
  const auto& ready = Last("open_duration");
  EXPECT_EQ(ready.milestone, "history_ready");
  EXPECT_DOUBLE_EQ(*ready.duration_seconds, 0.75);
  Send("activate", R"({"action":"open","trigger":"hotkey"})");  // already visible
  EXPECT_EQ(Last("open_attempt").warmth, "already_visible");
  clock_.Advance(1500);
  Send("activate", R"({"action":"toggle"})");
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"open_duration:/", "open_attempt:succeeded/none",
                                      "open_attempt:succeeded/none", "session:dismissed_toggle"}));
  EXPECT_DOUBLE_EQ(*Last("session").duration_seconds, 2.0);
  EXPECT_EQ(Last("session").used_filter, false);
}

TEST_F(PanelSessionTest, FailuresAndEarlyDismissalsAreReportedAsSuch) {
  struct Case {
    const char* name;
    bool can_show;
    std::function<void(PanelHost&)> then;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"the window cannot be shown",
       false,
       [](PanelHost&) {},
       {"open_attempt:failed/window_failed"}},
      {"the history fails",
       true,
       [](PanelHost& p) {
         p.HistoryLoaded(false);
         p.HideWithOutcome("dismissed_escape");
       },
       {"open_attempt:failed/history_failed", "session:dismissed_escape"}},
      {"hidden before the history",
       true,
       [](PanelHost& p) { p.controller().Dismiss(false); },
       {"open_attempt:cancelled/none", "session:dismissed_escape"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samples_.clear();
    window_.can_show = c.can_show;
    Send("activate", R"({"action":"open","trigger":"hotkey","warmth":"cold","favorites":true})");
    c.then(*panel_);
    EXPECT_EQ(Events(), c.want);
    if (c.can_show) {
      EXPECT_EQ(Last("session").used_filter, true);
    }
  }
}

TEST(PanelWindowTest, TheUnavailableWindowNeverShows) {
  std::unique_ptr<PanelWindow> w = NewUnavailableWindow();
  EXPECT_FALSE(w->Show());
  EXPECT_FALSE(w->Visible());
  EXPECT_FALSE(w->Focused());
}

}  // namespace
}  // namespace zuvi::quickpanel
