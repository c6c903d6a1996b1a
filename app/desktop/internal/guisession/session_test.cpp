#include "app/desktop/internal/guisession/session.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "gui/headless_host.h"
#include "internal/observability/startup.h"

namespace zuvi::guisession {
namespace {

constexpr int64_t kT0 = 1'700'000'000'000;

class FakeMain : public MainWindow {
 public:
  explicit FakeMain(int* closes) : closes_(closes) {}
  int polls = 0, views = 0, migrations = 0;
  std::string typed;
  bool loaded = false;
  std::vector<std::string> opened;
  void Poll() override { ++polls; }
  void View(gui::Ui& ui) override {
    ++views;
    ui.Box("main-window").Grow(1);
    if (ui.Shortcut(gui::KeyChord{gui::KeyCode::kM, gui::kModCtrl})) ++migrations;
    ui.TextInput(typed, {}, "field").Autofocus();
  }
  void Open(std::string_view route) override { opened.emplace_back(route); }
  bool Loaded() const override { return loaded; }
  void Close() override { ++*closes_; }
  void ShowToast(std::string_view status, std::string_view title, std::string_view description,
                 std::string_view id) override {
    toasts.push_back(std::string(id) + " " + std::string(status) + " " + std::string(title) + " " +
                     std::string(description));
  }
  std::vector<std::string> toasts;

 private:
  int* closes_;
};

class FakeSetup : public SetupScreen {
 public:
  struct Seen {
    int views = 0;
    std::vector<std::string> failures;
    bool allow_close = true;
    int destroyed = 0;
  };
  explicit FakeSetup(Seen* seen) : seen_(seen) {}
  ~FakeSetup() override { ++seen_->destroyed; }
  void View(gui::Ui& ui) override {
    ++seen_->views;
    ui.Box("setup-wizard").Grow(1);
  }
  bool RequestClose(std::function<void()>) override { return seen_->allow_close; }
  void EnterFailed(std::string_view message) override { seen_->failures.emplace_back(message); }

 private:
  Seen* seen_;
};

// The helper's answer is held until the test releases it; background work runs when the test
// says, on the test's thread.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.Set(kT0);
    session_ = std::make_unique<Session>(clock_, base::Context::Background(), Host());
    host_.SetView([this](gui::Ui& ui) { session_->View(ui); });
  }
  SessionHost Host() {
    SessionHost h;
    h.call_helper = [this](const base::Context&, std::string_view cmd,
                           const std::optional<std::string>& payload) {
      calls_.push_back(std::string(cmd) + " " + payload.value_or(""));
      return answer_;
    };
    h.run_on_ui = [](const std::function<void()>& fn) { fn(); };
    h.spawn = [this](std::function<void()> fn) { background_.push_back(std::move(fn)); };
    h.quit = [this] { ++quits_; };
    h.redraw = [this] { ++redraws_; };
    h.build_main = [this](const base::Context& runtime) {
      auto m = std::make_unique<FakeMain>(&model_closes_);
      main_ = m.get();
      runtimes_.push_back(runtime);
      return m;
    };
    h.language = [] { return std::string("zh-CN"); };
    h.left_setup = [this] { ++left_setup_; };
    h.entered_setup = [this] { ++entered_setup_; };
    h.reopen_setup_for_migration = [this]() -> base::Result<std::unique_ptr<SetupScreen>> {
      ++reopens_;
      if (!reopen_answer_) return base::Err(reopen_answer_.error());
      return std::unique_ptr<SetupScreen>(std::make_unique<FakeSetup>(&wizard_));
    };
    h.reopen_setup_if_migration_pending = [this]() -> std::unique_ptr<SetupScreen> {
      ++pending_checks_;
      if (!migration_pending_) return nullptr;
      return std::make_unique<FakeSetup>(&wizard_);
    };
    h.start_failed = [this](const base::Error&) { ++start_failures_; };
    h.record_dismissal = [this](const std::string& id) {
      dismissed_.push_back(id);
      return base::Status();
    };
    h.record_lightweight_close_dismissal = [this] {
      dismissed_.push_back("lightweight-close");
      return base::Status();
    };
    h.export_diagnostics = [this](const base::Context& ctx,
                                  const std::string& lang) -> base::Result<std::string> {
      EXPECT_FALSE(ctx.Done());
      EXPECT_LE(ctx.Remaining().value_or(0), kExportDiagnosticsMs);
      exports_.push_back(lang);
      return export_result_;
    };
    h.startup_token = token_;
    return h;
  }
  void TearDown() override {
    RunBackground();
    session_.reset();
  }
  void RunBackground() {
    while (!background_.empty()) {
      auto fn = std::move(background_.front());
      background_.pop_front();
      fn();
    }
  }
  bool Has(std::string_view key) const { return host_.Bounds(key).has_value(); }
  bool Shows(std::string_view text) const {
    const gui::Tree& t = host_.LastTree();
    for (uint32_t i = 0; i < t.size(); ++i) {
      if (t.Text(t.at(i)) == text) return true;
    }
    return false;
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{1100, 720}, 1}};
  std::unique_ptr<Session> session_;
  std::deque<std::function<void()>> background_;
  std::vector<std::string> calls_;
  std::vector<std::string> dismissed_;
  base::Status answer_;
  std::vector<std::string> exports_;
  base::Result<std::string> export_result_ = std::string();
  int quits_ = 0, redraws_ = 0, model_closes_ = 0, left_setup_ = 0;
  int entered_setup_ = 0, reopens_ = 0, pending_checks_ = 0, start_failures_ = 0;
  bool migration_pending_ = false;
  base::Status reopen_answer_;
  FakeSetup::Seen wizard_;  // the migration-only wizard
  std::vector<base::Context> runtimes_;
  FakeMain* main_ = nullptr;
  std::string token_;
};

TEST_F(SessionTest, PreparingShowsAtLeastOneSecondThenTheMainWindow) {
  session_->StartRuntime("");
  host_.Frame();
  EXPECT_TRUE(Has("preparing-root"));
  EXPECT_EQ(calls_.size(), 0u);  // the request runs on its thread
  RunBackground();
  ASSERT_EQ(calls_, (std::vector<std::string>{R"(start-runtime "")"}));
  ASSERT_TRUE(session_->has_main());
  clock_.Advance(300);
  host_.Frame();
  EXPECT_TRUE(Has("preparing-root"));  // the model loads behind the screen
  EXPECT_GT(main_->polls, 0);
  EXPECT_EQ(main_->views, 0);
  clock_.Advance(700);
  host_.Frame();
  EXPECT_TRUE(Has("main-window"));
  EXPECT_FALSE(Has("preparing-root"));
  EXPECT_EQ(left_setup_, 0);  // the window keeps the size it opened with
}

// Keys typed while the preparing screen shows are the main window's: its shortcuts and its
// focused field get them once it shows, in their order; Ctrl+Q still quits at once.
TEST_F(SessionTest, KeysTypedWhilePreparingReachTheMainWindow) {
  session_->StartRuntime("");
  host_.Frame();
  host_.TypeText("a");  // before the main window exists
  host_.Frame();
  RunBackground();
  ASSERT_TRUE(session_->has_main());
  clock_.Advance(300);
  host_.Frame();
  host_.PressKey(gui::KeyCode::kM, gui::kModCtrl);
  host_.TypeText("bc");
  host_.Frame();
  EXPECT_TRUE(Has("preparing-root"));
  EXPECT_EQ(main_->views, 0);
  clock_.Advance(700);
  for (int i = 0; i < 3; ++i) host_.Frame();
  ASSERT_TRUE(Has("main-window"));
  EXPECT_EQ(main_->migrations, 1) << "the shortcut pressed on the preparing screen";
  EXPECT_EQ(main_->typed, "abc");
}

TEST_F(SessionTest, CtrlQQuitsFromThePreparingScreen) {
  session_->StartRuntime("");
  host_.Frame();
  host_.PressKey(gui::KeyCode::kQ, gui::kModCtrl);
  host_.Frame();
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(Has("preparing-root"));
}

TEST_F(SessionTest, SlowNoticeOnlyAfterFiveSeconds) {
  session_->StartRuntime("");
  clock_.Advance(kSlowStartMs - 1);
  EXPECT_FALSE(session_->slow());
  clock_.Advance(1);
  EXPECT_TRUE(session_->slow());
  host_.Frame();
  RunBackground();
  EXPECT_FALSE(session_->slow());
  // A start that ends earlier never sets it.
  session_->Close();
}

TEST_F(SessionTest, FailureShowsItsCauseAndRetryAndRetryClearsIt) {
  const std::string cause =
      "vazez exited before readiness: exit status 75: the profile /p is in use by another "
      "process; see desktop-daemon.log";
  answer_ = base::Err(cause);
  session_->StartRuntime("");
  RunBackground();
  EXPECT_EQ(session_->message(), kStartFailedText);
  EXPECT_EQ(session_->cause(), cause);
  EXPECT_FALSE(session_->has_main());
  host_.Frame();
  host_.Frame();
  EXPECT_TRUE(Has("retry-startup"));
  // The window says what went wrong, and so does the toast.
  const gui::Tree& tree = host_.LastTree();
  const uint32_t shown = tree.FindKey("err-cause");
  ASSERT_NE(shown, gui::kNoNode);
  EXPECT_EQ(tree.Text(tree.at(shown)), cause);
  int shown_times = 0;  // on the screen and in the toast
  for (const gui::Node& n : tree.nodes()) shown_times += tree.Text(n) == cause ? 1 : 0;
  EXPECT_EQ(shown_times, 2);
  answer_ = {};
  host_.Click(host_.Center("retry-startup"));
  host_.Frame();
  EXPECT_TRUE(session_->message().empty());
  EXPECT_TRUE(session_->starting());
  RunBackground();
  EXPECT_TRUE(session_->has_main());
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(SessionTest, QuitDuringStartIsDeferredAndNoMainWindowIsBuilt) {
  session_->StartRuntime("");
  EXPECT_FALSE(session_->RequestQuit());
  EXPECT_TRUE(session_->closing());
  RunBackground();
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(session_->has_main());
  // Without a request in flight a quit goes ahead.
  EXPECT_TRUE(session_->RequestQuit());
}

TEST_F(SessionTest, ActivationWaitsForTheMainWindowAndCtrlQQuits) {
  EXPECT_FALSE(session_->Activate("settings"));
  EXPECT_EQ(session_->pending_action(), "settings");
  session_->StartRuntime("");
  session_->StartRuntime("");  // one request only
  RunBackground();
  EXPECT_EQ(calls_.size(), 1u);
  ASSERT_NE(main_, nullptr);
  EXPECT_EQ(main_->opened, (std::vector<std::string>{"settings"}));
  EXPECT_TRUE(session_->pending_action().empty());
  EXPECT_FALSE(session_->Activate("history"));  // unknown routes are ignored, not ready yet
  main_->loaded = true;
  EXPECT_TRUE(session_->Activate("devices:d1"));
  EXPECT_EQ(main_->opened.back(), "devices:d1");
  host_.Frame();
  host_.PressKey(gui::KeyCode::kQ, gui::kModCtrl);
  host_.Frame();
  EXPECT_EQ(quits_, 1);
}

TEST_F(SessionTest, TheDiagnosticsExportOfThePreparingScreenTellsItsOutcomeInOneToast) {
  answer_ = base::Err("helper refused");
  session_->StartRuntime("");
  RunBackground();
  host_.Frame();
  host_.Frame();
  ASSERT_TRUE(Has("export-startup-diagnostics"));

  // Each outcome replaces the toast before; the button is busy while the export runs.
  struct Case {
    const char* name;
    base::Result<std::string> saved;
    const char* shown;
    bool described;  // the saved path shows with it
  };
  const std::string path = "/home/u/zuvi-diagnostics.zip";
  const Case cases[] = {
      {"failed", base::Err("disk full"), "诊断操作失败，请重试。", false},
      {"saved", path, "日志已导出", true},
      {"cancelled", std::string(), "已取消导出。", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    export_result_ = c.saved;
    const size_t before = exports_.size();
    host_.Click(host_.Center("export-startup-diagnostics"));
    host_.Frame();
    EXPECT_TRUE(session_->exporting());
    host_.Click(host_.Center("export-startup-diagnostics"));  // disabled meanwhile
    host_.Frame();
    EXPECT_EQ(exports_.size(), before) << "never on the UI thread";
    RunBackground();
    EXPECT_EQ(exports_.size(), before + 1);
    EXPECT_EQ(exports_.back(), "zh-CN");
    EXPECT_FALSE(session_->exporting());
    for (int i = 0; i < 4; ++i) {  // the toaster's change of text ends
      clock_.Advance(150);
      host_.Frame();
    }
    EXPECT_TRUE(Shows(c.shown));
    EXPECT_EQ(Shows(path), c.described);
    if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
      ASSERT_TRUE(host_.SavePng(std::filesystem::path(dir) /
                                (std::string("preparing-export-") + c.name + ".png")));
    }
    for (const Case& other : cases) {
      if (&other != &c) {
        EXPECT_FALSE(Shows(other.shown)) << other.shown;
      }
    }
  }

  // Once the main window exists the toast goes there, with the path as its description.
  answer_ = {};
  session_->Start();
  RunBackground();
  ASSERT_TRUE(session_->has_main());
  export_result_ = std::string("/tmp/d.zip");
  session_->ExportStartupDiagnostics("en");
  RunBackground();
  EXPECT_EQ(exports_.back(), "en");
  EXPECT_EQ(main_->toasts,
            std::vector<std::string>{"diagnostics-feedback success 日志已导出 /tmp/d.zip"});
}

TEST_F(SessionTest, AnExportThatEndsAfterTheQuitShowsNothing) {
  session_->StartRuntime("");
  session_->ExportStartupDiagnostics("zh-CN");
  EXPECT_FALSE(session_->RequestQuit());  // the start is still running
  RunBackground();
  host_.Frame();
  EXPECT_FALSE(Shows("已取消导出。"));
  EXPECT_TRUE(session_->exporting());
}

TEST_F(SessionTest, CloseJoinsTrackedWorkAndClosesTheModel) {
  session_->StartRuntime("");
  RunBackground();
  ASSERT_TRUE(session_->has_main());
  session_->Close();
  EXPECT_FALSE(session_->has_main());
  EXPECT_EQ(model_closes_, 1);
  session_->Close();  // at exit again: nothing more
  EXPECT_EQ(model_closes_, 1);
}

TEST_F(SessionTest, ADismissedAnnouncementIsRecordedInTheBackground) {
  session_->DismissRemoteAnnouncement("a1");
  EXPECT_TRUE(dismissed_.empty()) << "never on the UI thread";
  RunBackground();
  EXPECT_EQ(dismissed_, std::vector<std::string>{"a1"});
}

TEST_F(SessionTest, LightweightCloseRemembersDontAskAgainOnlyWhenTicked) {
  int closes = 0;
  session_->ConfirmLightweightClose(false, [&] { ++closes; });
  RunBackground();
  EXPECT_TRUE(dismissed_.empty());
  session_->ConfirmLightweightClose(true, [&] { ++closes; });
  EXPECT_EQ(closes, 2);
  RunBackground();
  EXPECT_EQ(dismissed_, std::vector<std::string>{"lightweight-close"});
}

TEST_F(SessionTest, CloseWaitsForTheRequestInFlight) {
  // A real thread this time: Close must not return before the request has completed.
  std::vector<std::thread> threads;
  base::Event release;
  SessionHost h;
  h.call_helper = [&](const base::Context& ctx, std::string_view,
                      const std::optional<std::string>&) {
    (void)release.Wait(ctx);
    return base::Status();
  };
  h.run_on_ui = [](const std::function<void()>& fn) { fn(); };
  h.spawn = [&](std::function<void()> fn) { threads.emplace_back(std::move(fn)); };
  h.build_main = [this](const base::Context&) {
    return std::make_unique<FakeMain>(&model_closes_);
  };
  Session s(clock_, base::Context::Background(), std::move(h));
  s.StartRuntime("");
  std::thread closer([&] { s.Close(); });
  release.Set();
  closer.join();
  EXPECT_EQ(model_closes_, 1);  // the built model was closed after its request ended
  for (std::thread& t : threads) t.join();
}

TEST_F(SessionTest, RestartNeedsTheMainWindow) {
  std::vector<std::string> results;
  auto record = [&](base::Status st) { results.push_back(st ? "ok" : st.error().message()); };
  session_->Restart(true, record);
  EXPECT_EQ(results, (std::vector<std::string>{"desktop session is not ready to restart"}));
  session_->StartRuntime("");
  session_->Restart(false, record);  // still starting
  RunBackground();
  session_->Restart(false, record);
  session_->Restart(true, record);
  RunBackground();
  EXPECT_EQ(results.size(), 4u);
  EXPECT_EQ(results[1], "desktop session is not ready to restart");
  EXPECT_EQ(results[2], "ok");
  EXPECT_EQ(calls_, (std::vector<std::string>{R"(start-runtime "")", "restart-gui ", "restart "}));
}

TEST_F(SessionTest, StopServiceAndQuit) {
  struct Case {
    const char* name;
    base::Result<std::string> instance;
    base::Status stop;
    std::vector<std::string> stopped;
    int quits;
    std::string error;
  };
  Case cases[] = {
      {"running", std::string("inst-1"), {}, {"inst-1"}, 1, ""},
      {"already gone", std::string(""), {}, {}, 1, ""},
      {"stop refused", std::string("inst-2"), base::Err("busy"), {"inst-2"}, 0, "busy"},
      {"status fails",
       base::Result<std::string>(base::Err("socket broken")),
       {},
       {},
       0,
       "socket broken"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> stopped;
    std::string error;
    SessionHost h;
    h.run_on_ui = [](const std::function<void()>& fn) { fn(); };
    h.spawn = [this](std::function<void()> fn) { background_.push_back(std::move(fn)); };
    int quits = 0;
    h.quit = [&] { ++quits; };
    h.service_instance = [&](const base::Context&) { return c.instance; };
    h.stop_service = [&](const base::Context&, const std::string& id) {
      stopped.push_back(id);
      return c.stop;
    };
    Session s(clock_, base::Context::Background(), std::move(h));
    s.StopServiceAndQuit([&](base::Status st) { error = st.error().message(); });
    RunBackground();
    EXPECT_EQ(stopped, c.stopped);
    EXPECT_EQ(quits, c.quits);
    EXPECT_EQ(error, c.error);
  }
}

class TrackedStart : public SessionTest {
 protected:
  void SetUp() override {
    token_ = "tok-1";
    SessionTest::SetUp();
  }
};

TEST_F(TrackedStart, PayloadCarriesTheStartupToken) {
  session_->StartRuntime("skip-migration");
  RunBackground();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0],
            R"(start-runtime {"mode":"skip-migration","token":"tok-1","kind":"normal"})");
}

// The start-up log of the gui role follows the request: its phase, the slow mark at 5 s, and the
// phase that covers building the main window, each ended with the request's outcome.
TEST_F(SessionTest, TheStartupLogFollowsTheRequest) {
  struct Case {
    std::string name;
    base::Status answer;
    bool slow;
    std::vector<std::string> phases;
  };
  const std::vector<Case> cases = {
      {"a slow start",
       {},
       true,
       {"tray_request started", "tray_request waiting", "tray_request succeeded",
        "gui_prepare started", "gui_prepare succeeded"}},
      {"a refused start",
       base::Err("helper refused"),
       false,
       {"tray_request started", "tray_request failed", "gui_prepare started",
        "gui_prepare failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/zuvi-session-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    auto [ctx, close_log] =
        observability::WithStartupLog(base::Context::Background(), dir, "gui", clock_);
    session_ = std::make_unique<Session>(clock_, ctx, Host());
    answer_ = c.answer;
    session_->StartRuntime("");
    if (c.slow) clock_.Advance(kSlowStartMs);
    RunBackground();
    EXPECT_EQ(session_->has_main(), c.answer.has_value());
    session_.reset();
    close_log();
    std::string lines;
    for (const base::DirEntry& e :
         base::ReadDir(dir + "/logs").value_or(std::vector<base::DirEntry>{})) {
      lines += base::ReadFile(dir + "/logs/" + e.name, 1 << 20).value_or("");
    }
    std::vector<std::string> phases;
    for (size_t at = lines.find("\"phase\":\""); at != std::string::npos;
         at = lines.find("\"phase\":\"", at + 1)) {
      const size_t name = at + 9, name_end = lines.find('"', name);
      const size_t result = lines.find("\"result\":\"", name_end) + 10;
      phases.push_back(lines.substr(name, name_end - name) + " " +
                       lines.substr(result, lines.find('"', result) - result));
    }
    EXPECT_EQ(phases, c.phases) << lines;
    (void)base::RemoveAll(dir);
  }
}

TEST_F(SessionTest, TheSetupWizardShowsUntilTheStartItAsksForSucceeds) {
  FakeSetup::Seen seen;
  session_->ShowSetup(std::make_unique<FakeSetup>(&seen));
  host_.Frame();
  EXPECT_TRUE(Has("setup-wizard"));
  EXPECT_FALSE(Has("preparing-root"));
  EXPECT_TRUE(calls_.empty());  // nothing starts before the wizard enters

  // A failed start stays in the wizard, which says so.
  answer_ = base::Err("helper unavailable");
  session_->StartRuntime("finish-setup");
  RunBackground();
  EXPECT_EQ(calls_, (std::vector<std::string>{R"(start-runtime "finish-setup")"}));
  EXPECT_EQ(seen.failures, std::vector<std::string>{std::string(kStartFailedText)});
  EXPECT_TRUE(session_->showing_setup());
  EXPECT_TRUE(session_->message().empty());
  host_.Frame();
  EXPECT_TRUE(Has("setup-wizard"));
  EXPECT_EQ(left_setup_, 0);

  // A successful one leaves it for the main window, which takes its own size.
  answer_ = {};
  session_->StartRuntime("skip-migration");
  RunBackground();
  EXPECT_EQ(calls_.back(), R"(start-runtime "skip-migration")");
  EXPECT_FALSE(session_->showing_setup());
  EXPECT_EQ(seen.destroyed, 1);
  EXPECT_TRUE(session_->has_main());
  EXPECT_EQ(left_setup_, 1);
}

TEST_F(SessionTest, ARefusedFinishWithAMigrationPendingReturnsToTheWizardSilently) {
  struct Case {
    const char* name;
    const char* mode;
    bool pending;
    int checks;
    bool replaced;
  };
  const Case cases[] = {
      {"finish refused, migration pending", "finish-setup", true, 1, true},
      {"finish refused, nothing pending", "finish-setup", false, 1, false},
      {"skip refused", "skip-migration", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSetup::Seen seen;
    wizard_ = {};
    pending_checks_ = start_failures_ = 0;
    migration_pending_ = c.pending;
    session_->ShowSetup(std::make_unique<FakeSetup>(&seen));
    answer_ = base::Err("a migration is pending");
    session_->StartRuntime(c.mode);
    RunBackground();
    EXPECT_EQ(pending_checks_, c.checks);
    EXPECT_TRUE(session_->showing_setup());
    EXPECT_FALSE(session_->starting());
    EXPECT_TRUE(session_->message().empty());
    if (c.replaced) {
      EXPECT_EQ(seen.destroyed, 1) << "the full wizard takes the place of the one that entered";
      EXPECT_TRUE(seen.failures.empty());
      EXPECT_EQ(start_failures_, 0) << "nothing is reported as failed";
    } else {
      EXPECT_EQ(seen.failures, std::vector<std::string>{std::string(kStartFailedText)});
      EXPECT_EQ(start_failures_, 1);
    }
    host_.Frame();
    EXPECT_TRUE(Has("setup-wizard"));
    EXPECT_EQ(entered_setup_, 0) << "the window already has the wizard's size";
    session_->ShowSetup(nullptr);
  }
}

TEST_F(SessionTest, TheWizardDecidesAboutTheWindowsClose) {
  EXPECT_TRUE(session_->RequestSetupClose([] {}));
  FakeSetup::Seen seen;
  seen.allow_close = false;
  session_->ShowSetup(std::make_unique<FakeSetup>(&seen));
  EXPECT_FALSE(session_->RequestSetupClose([] {}));
  session_->ShowSetup(nullptr);  // the wizard goes while what it records is still here
}

// Starts the runtime and lets the main window show.
class MigrationTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    session_->StartRuntime("");
    host_.Frame();
    RunBackground();
    clock_.Advance(1000);
    host_.Frame();
    ASSERT_TRUE(Has("main-window"));
    calls_.clear();
  }
};

TEST_F(MigrationTest, MigratePressedTwiceSendsOnePauseAndShowsTheWizardUntilItEntersAgain) {
  session_->Migrate();
  session_->Migrate();
  EXPECT_TRUE(session_->starting());
  EXPECT_TRUE(calls_.empty()) << "never on the UI thread";
  RunBackground();
  EXPECT_EQ(calls_, std::vector<std::string>{"pause-runtime "});
  EXPECT_FALSE(session_->starting());
  EXPECT_EQ(reopens_, 1);
  EXPECT_FALSE(session_->has_main());
  EXPECT_EQ(model_closes_, 1);
  EXPECT_TRUE(runtimes_.back().Done()) << "the runtime (and the host follower) ends";
  EXPECT_TRUE(session_->showing_setup());
  EXPECT_EQ(entered_setup_, 1);
  host_.Frame();
  EXPECT_TRUE(Has("setup-wizard"));
  EXPECT_FALSE(Has("main-window"));

  // Entering the wizard again builds a new main window at the main window's size.
  session_->StartRuntime("finish-setup");
  RunBackground();
  EXPECT_EQ(calls_.back(), R"(start-runtime "finish-setup")");
  EXPECT_EQ(wizard_.destroyed, 1);
  ASSERT_TRUE(session_->has_main());
  EXPECT_EQ(runtimes_.size(), 2u);
  EXPECT_FALSE(runtimes_.back().Done());
  EXPECT_EQ(left_setup_, 1);
  host_.Frame();
  EXPECT_TRUE(Has("preparing-root"));  // the new model loads behind the preparing screen
  clock_.Advance(1000);
  host_.Frame();
  EXPECT_TRUE(Has("main-window"));
}

TEST_F(MigrationTest, AFailureKeepsTheMainWindowWithItsToast) {
  struct Case {
    const char* name;
    base::Status pause;
    base::Status reopen;
    int reopens;
    std::string_view toast;
  };
  const Case cases[] = {
      {"the helper cannot pause", base::Err("service held"), {}, 0, kPauseFailedText},
      {"the setup state cannot be read", {}, base::Err("corrupt"), 1, kSetupReopenFailedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_ = c.pause;
    reopen_answer_ = c.reopen;
    reopens_ = 0;
    main_->toasts.clear();
    session_->Migrate();
    RunBackground();
    EXPECT_EQ(reopens_, c.reopens);
    EXPECT_EQ(main_->toasts, std::vector<std::string>{" error " + std::string(c.toast) + " "});
    EXPECT_FALSE(session_->starting());
    EXPECT_TRUE(session_->has_main());
    EXPECT_FALSE(session_->showing_setup());
    EXPECT_EQ(model_closes_, 0);
    EXPECT_FALSE(runtimes_.back().Done());
    EXPECT_EQ(entered_setup_, 0);
    host_.Frame();
    EXPECT_TRUE(Has("main-window"));
  }
  EXPECT_EQ(calls_, (std::vector<std::string>{"pause-runtime ", "pause-runtime "}));
}

TEST_F(SessionTest, MigrateNeedsTheMainWindowAndNoStartInFlight) {
  session_->Migrate();  // no main window
  RunBackground();
  EXPECT_TRUE(calls_.empty());
  session_->StartRuntime("");
  session_->Migrate();  // still starting
  RunBackground();
  EXPECT_EQ(calls_, std::vector<std::string>{R"(start-runtime "")"});
  EXPECT_EQ(reopens_, 0);
  EXPECT_TRUE(session_->has_main());
}

TEST_F(MigrationTest, AQuitDuringThePauseIsDeferredUntilItEnds) {
  session_->Migrate();
  EXPECT_FALSE(session_->RequestQuit());
  RunBackground();
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(reopens_, 0);
  EXPECT_FALSE(session_->showing_setup());
}

}  // namespace
}  // namespace zuvi::guisession
