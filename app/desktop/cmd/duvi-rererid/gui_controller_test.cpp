#include "app/desktop/cmd/duvi-rererid/gui_controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"

namespace zuvi::desktopcli {
namespace {

class FakeMain : public guisession::MainWindow {
 public:
  std::vector<std::string> opened;
  bool loaded = false;
  bool prompts = false;  // lightweight close shows the prompt
  int prompt_requests = 0;
  void Poll() override {}
  void View(gui::Ui&) override {}
  void Open(std::string_view route) override { opened.emplace_back(route); }
  bool Loaded() const override { return loaded; }
  void Close() override {}
  void ShowToast(std::string_view, std::string_view, std::string_view, std::string_view) override {}
  bool RequestLightweightClose() override {
    ++prompt_requests;
    return prompts;
  }
};

// A controller over a real session whose helper, window and loop are fakes; the session's
// background work runs when the test says, on the test's thread (the UI thread).
class GuiControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_.reset();
    helper_.clear();
    main_ = nullptr;
    lightweight_ = visible_ = focused_ = false;
    ended_ = shows_ = redraws_ = 0;
    raised_.clear();
    ui_.MarkCurrent();
    guisession::SessionHost h;
    h.call_helper = [this](const base::Context&, std::string_view cmd,
                           const std::optional<std::string>&) {
      helper_.emplace_back(cmd);
      return base::Status();
    };
    h.run_on_ui = [](const std::function<void()>& fn) { fn(); };
    h.spawn = [this](std::function<void()> fn) { background_.push_back(std::move(fn)); };
    h.quit = [this] { controller_->RequestQuit(); };
    h.build_main = [this](const base::Context&) {
      auto m = std::make_unique<FakeMain>();
      main_ = m.get();
      return m;
    };
    h.startup_token = "tok";
    session_ = std::make_unique<guisession::Session>(clock_, ctx_, std::move(h));

    GuiControllerDeps d;
    d.session = ctx_;
    d.ui = &ui_;
    d.call_helper = [this](const base::Context& c, std::string_view cmd) {
      EXPECT_FALSE(c.Done());
      helper_.emplace_back(cmd);
      return base::Status();
    };
    d.end_app = [this] { ++ended_; };
    d.lightweight = [this] { return lightweight_; };
    d.wait_ready = [](const base::Context& c) { return c.Err(); };
    d.status_json = [](bool focused) -> base::Result<std::string> {
      return std::string(focused ? "focused" : "unfocused");
    };
    d.startup_token = "tok";
    d.raise_above_main = [this](uint64_t w) {
      raised_.push_back(w);
      return base::Status();
    };
    d.window = GuiWindowOps{
        .exists = [] { return true; },
        .show_and_focus =
            [this] {
              ++shows_;
              visible_ = true;
            },
        .visible = [this] { return visible_; },
        .focused = [this] { return focused_; },
        .redraw = [this] { ++redraws_; },
    };
    controller_ = std::make_unique<GuiController>(std::move(d), *session_);
    commands_ = controller_->CommandHost();
  }
  void TearDown() override { RunBackground(); }
  void RunBackground() {
    while (!background_.empty()) {
      auto fn = std::move(background_.front());
      background_.pop_front();
      fn();
    }
  }
  // Starts the runtime and builds the main window.
  void BuildMain() {
    session_->StartRuntime("");
    RunBackground();
    ASSERT_TRUE(session_->has_main());
    helper_.clear();
  }
  base::Result<desktopprocess::Reply> Command(const std::string& command,
                                              const std::string& payload = "") {
    base::Result<desktopprocess::Reply> r =
        guisession::HandleGuiCommand(ctx_, commands_, command, payload);
    if (r && r->after) r->after(true);
    return r;
  }

  base::ManualClock clock_;
  std::pair<base::Context, base::CancelFunc> session_ctx_ =
      base::WithCancel(base::Context::Background());
  base::Context ctx_ = session_ctx_.first;
  UiThread ui_{[](std::function<void()> fn) { fn(); }, ctx_};
  std::unique_ptr<guisession::Session> session_;
  std::unique_ptr<GuiController> controller_;
  guisession::GuiCommandHost commands_;
  std::deque<std::function<void()>> background_;
  std::vector<std::string> helper_;
  FakeMain* main_ = nullptr;
  bool lightweight_ = false, visible_ = false, focused_ = false;
  int ended_ = 0, shows_ = 0, redraws_ = 0;
  std::vector<uint64_t> raised_;
};

// Who ends the process decides what the helper hears: "quit" now when the whole application
// quits, "gui-closed" at exit when only the window process ends, nothing when the helper asked
// or a signal ended the session.
TEST_F(GuiControllerTest, TheQuitTable) {
  struct Case {
    std::string name;
    std::function<void()> trigger;
    std::vector<std::string> told_now;
    bool told_closed_at_exit;
  };
  const std::vector<Case> cases = {
      {"Ctrl+Q or the service's stop", [this] { controller_->RequestQuit(); }, {"quit"}, false},
      {"the close button", [this] { EXPECT_FALSE(controller_->CloseRequested()); }, {}, true},
      {"the close command", [this] { ASSERT_TRUE(Command("close")); }, {}, true},
      {"the quit command", [this] { ASSERT_TRUE(Command("quit")); }, {}, false},
      {"a termination signal",
       [this] {
         session_ctx_.second();
         controller_->RequestQuit();
       },
       {},
       false},
  };
  for (const Case& c : cases) {  // the signal last: it ends the fixture's session context
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    BuildMain();
    c.trigger();
    EXPECT_EQ(helper_, c.told_now);
    EXPECT_EQ(ended_, 1);
    EXPECT_TRUE(controller_->quit().quitting());
    EXPECT_EQ(controller_->quit().TellsHelperClosed(), c.told_closed_at_exit);
    // The window's close is let through once the quit goes ahead; nothing ends twice.
    EXPECT_TRUE(controller_->CloseRequested());
    controller_->RequestQuit();
    EXPECT_EQ(ended_, 1);
  }
}

TEST_F(GuiControllerTest, AQuitDuringTheStartWaitsForItThenTellsTheHelper) {
  session_->StartRuntime("");
  controller_->RequestQuit();
  EXPECT_EQ(ended_, 0);
  EXPECT_FALSE(controller_->quit().quitting());
  EXPECT_TRUE(helper_.empty());
  RunBackground();  // the start returns; the session asks for the quit again
  EXPECT_EQ(helper_, (std::vector<std::string>{"start-runtime", "quit"}));
  EXPECT_EQ(ended_, 1);
  EXPECT_FALSE(session_->has_main());
}

TEST_F(GuiControllerTest, ClosingDuringTheStartEndsOnlyTheWindowWhenItReturns) {
  session_->StartRuntime("");
  EXPECT_FALSE(controller_->CloseRequested());
  EXPECT_EQ(ended_, 0);
  RunBackground();
  EXPECT_EQ(helper_, (std::vector<std::string>{"start-runtime"}));
  EXPECT_EQ(ended_, 1);
  EXPECT_TRUE(controller_->quit().TellsHelperClosed());
}

TEST_F(GuiControllerTest, TheLightweightPromptHoldsTheClose) {
  struct Case {
    bool lightweight, prompts;
    bool held;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lightweight << c.prompts);
    TearDown();
    SetUp();
    BuildMain();
    lightweight_ = c.lightweight;
    main_->prompts = c.prompts;
    EXPECT_FALSE(controller_->CloseRequested());
    EXPECT_EQ(ended_, c.held ? 0 : 1);
    EXPECT_EQ(controller_->quit().TellsHelperClosed(), !c.held);
    EXPECT_EQ(main_->prompt_requests, c.lightweight ? 1 : 0);
    EXPECT_EQ(redraws_ > 0, c.held);
    EXPECT_TRUE(helper_.empty());
  }
}

TEST_F(GuiControllerTest, ActivateRoutesShowsTheWindowAndKeepsARouteForTheMainWindow) {
  // Before the main window exists: shown, not ready, the route kep
  base::Result<desktopprocess::Reply> early =
      Command("activate", R"({"route":"settings","token":"tok"})");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->json, R"({"claimed":true,"ready":false})");
  EXPECT_EQ(shows_, 1);
  EXPECT_EQ(session_->pending_action(), "settings");
  BuildMain();
  EXPECT_EQ(main_->opened, (std::vector<std::string>{"settings"}));

  struct Case {
    std::string payload;
    bool loaded;
    std::string reply;
    std::vector<std::string> opened;
  } cases[] = {
      {"", false, "null", {}},
      {R"("settings")", false, "null", {"settings"}},
      {R"({"action":"devices:d1","route":"settings","token":"other"})",
       true,
       R"({"claimed":false,"ready":true})",
       {"devices:d1"}},
      {R"({"action":"nowhere","token":"tok"})", true, R"({"claimed":true,"ready":true})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    main_->opened.clear();
    main_->loaded = c.loaded;
    const int shows = shows_;
    base::Result<desktopprocess::Reply> r = Command("activate", c.payload);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->json, c.reply);
    EXPECT_EQ(main_->opened, c.opened);
    EXPECT_EQ(shows_, shows + 1);
  }
  focused_ = true;
  base::Result<desktopprocess::Reply> status = Command("status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->json, "focused");
  EXPECT_EQ(ended_, 0);
}

TEST_F(GuiControllerTest, TheUpdateWindowIsRaisedByItsHandleAndABadHandleIsRefused) {
  ASSERT_TRUE(Command("raise-update-window", "4194311"));
  for (const char* bad : {"", "\"4194311\"", "-1", "0", "{", "1.5"}) {
    SCOPED_TRACE(bad);
    base::Result<desktopprocess::Reply> r = Command("raise-update-window", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid update window handle");
  }
  EXPECT_EQ(raised_, (std::vector<uint64_t>{4194311}));
}

}  // namespace
}  // namespace zuvi::desktopcli
