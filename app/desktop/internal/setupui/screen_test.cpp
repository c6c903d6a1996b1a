// The setup screen driven without a window: its stages as the workers' results arrive, the
// passphrase's life, closing during a run, the folder picker and the accessibility detour.
#include "app/desktop/internal/setupui/screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/desktop/internal/setupflow/flow.h"
#include "base/sync.h"
#include "gui/headless_host.h"
#include "internal/v1migration/errors.h"

namespace zuvi::setupui {
namespace {

// What the fake backend answers; guarded by mu where a worker reads it.
struct World {
  std::mutex mu;
  std::string remembered;
  bool pending = false;
  bool select_fails = false;
  std::vector<std::string> selected;
  // Detection: result per call; held until release when hold_detect.
  bool found = true;
  bool detect_fails = false;
  bool hold_detect = false;
  base::Event detect_release;
  // The run: waits for finish (or its context), then answers run_result with run_report.
  base::Event run_started;
  base::Event run_finish;
  std::optional<base::Error> run_error;
  std::string run_status = "complete";
  std::vector<v1migration::Progress> run_progress;
  std::string passphrase_seen;
  // The picker: waits for pick_release, then answers.
  base::Event pick_release;
  std::atomic<int> picks{0};
  std::optional<base::Error> pick_error;
  std::string pick_path;
  std::string pick_title;
};

Backend FakeBackend(std::shared_ptr<World> w) {
  Backend b;
  b.remembered_source = [w] { return w->remembered; };
  b.migration_pending = [w] { return w->pending; };
  b.select_source = [w](std::string_view dir) -> base::Status {
    if (w->select_fails) return base::Err("cannot save");
    w->selected.emplace_back(dir);
    return {};
  };
  b.default_source = []() -> base::Result<std::string> { return std::string("/home/u/v1"); };
  b.detect = [w](std::string_view) -> base::Result<bool> {
    if (w->hold_detect) (void)w->detect_release.Wait(base::Context::Background());
    std::lock_guard lock(w->mu);
    if (w->detect_fails) return base::Err(v1migration::kErrSourceFormat);
    return w->found;
  };
  b.run = [w](const base::Context& ctx, std::span<const uint8_t> pass,
              const v1migration::CredentialReader&, const setupflow::ProgressFn& progress,
              v1migration::Report& report) -> base::Status {
    {
      std::lock_guard lock(w->mu);
      w->passphrase_seen.assign(reinterpret_cast<const char*>(pass.data()), pass.size());
    }
    w->run_started.Set();
    std::vector<v1migration::Progress> steps;
    {
      std::lock_guard lock(w->mu);
      steps = w->run_progress;
    }
    for (const auto& p : steps) progress(p);
    (void)w->run_finish.Wait(ctx);
    std::lock_guard lock(w->mu);
    report.status = w->run_status;
    if (w->run_error) return base::Err(*w->run_error);
    return {};
  };
  b.secret_reader = [](const base::Context&) { return v1migration::CredentialReader(); };
  b.pick_folder = [w](const base::Context& ctx,
                      const platform::FolderDialogOptions& o) -> base::Result<std::string> {
    ++w->picks;
    {
      std::lock_guard lock(w->mu);
      w->pick_title = o.title;
    }
    ZUVI_RETURN_IF_ERROR(w->pick_release.Wait(ctx));
    std::lock_guard lock(w->mu);
    if (w->pick_error) return base::Err(*w->pick_error);
    return w->pick_path;
  };
  return b;
}

// Polls until pred holds (the workers answer within moments; 10 s is a hang).
template <typename Pred>
bool PollUntil(Screen& s, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
    s.Poll();
  }
  return true;
}

struct Fixture {
  std::shared_ptr<World> w = std::make_shared<World>();
  std::vector<bool> entered;  // the skip flags given to enter
  std::unique_ptr<Screen> s;

  explicit Fixture(bool migration_only = false, AccessibilityHooks hooks = {},
                   std::function<void(World&)> setup = {}) {
    if (setup) setup(*w);
    s = std::make_unique<Screen>(
        FakeBackend(w), "en", migration_only, [this](bool skip) { entered.push_back(skip); },
        hooks);
  }
  const Model& m() const { return s->model(); }
  bool Detected() {
    return PollUntil(*s, [&] { return !m().Detecting; });
  }
  // From a finished detection that found data, into "confirm".
  void Confirm() {
    ASSERT_TRUE(Detected());
    s->Actions().OnBegin();
    ASSERT_EQ(m().Stage, kStageConfirm);
  }
  void Finish(std::string status, std::optional<base::Error> err = {}) {
    {
      std::lock_guard lock(w->mu);
      w->run_status = std::move(status);
      w->run_error = std::move(err);
    }
    w->run_finish.Set();
    ASSERT_TRUE(PollUntil(*s, [&] { return !s->running(); }));
  }
};

TEST(ScreenTest, TheFirstStageFollowsTheRememberedState) {
  struct Case {
    std::string remembered;
    bool migration_only, pending;
    std::string_view stage;
  } cases[] = {{"", false, false, kStageWelcome},
               {"/old/v1", false, false, kStageConfirm},
               {"", true, false, kStageConfirm},
               {"", false, true, kStageConfirm}};
  for (const Case& c : cases) {
    Fixture f(c.migration_only, {}, [&](World& w) {
      w.remembered = c.remembered;
      w.pending = c.pending;
    });
    EXPECT_EQ(f.m().Stage, c.stage) << c.remembered << c.migration_only << c.pending;
    EXPECT_TRUE(f.m().Detecting);
    ASSERT_TRUE(f.Detected());
    // An empty remembered source is detected in the default directory.
    EXPECT_EQ(f.m().Source, c.remembered.empty() ? "/home/u/v1" : c.remembered);
  }
}

TEST(ScreenTest, DetectionResultsByStage) {
  struct Case {
    bool remembered;  // starts in "confirm"
    bool found, fails;
    std::string_view stage, error;
  } cases[] = {
      {false, true, false, kStageWelcome, ""},
      {false, false, false, kStageWelcome, ""},
      {false, false, true, kStageWelcome, kErrDetect},
      {true, true, false, kStageConfirm, ""},
      {true, false, false, kStageInvalid, kErrNotFound},
      {true, false, true, kStageInvalid, kErrDetect},
  };
  for (const Case& c : cases) {
    Fixture f(false, {}, [&](World& w) {
      if (c.remembered) w.remembered = "/old/v1";
      w.found = c.found;
      w.detect_fails = c.fails;
    });
    ASSERT_TRUE(f.Detected());
    EXPECT_EQ(f.m().Stage, c.stage) << c.remembered << c.found << c.fails;
    EXPECT_EQ(f.m().Error, c.error) << c.remembered << c.found << c.fails;
    EXPECT_EQ(f.m().Found, c.found && !c.fails);
  }
}

TEST(ScreenTest, BeginDuringDetectionWaitsForIt) {
  for (bool found : {true, false}) {
    Fixture f(false, {}, [&](World& w) {
      w.hold_detect = true;
      w.found = found;
    });
    f.s->Actions().OnBegin();
    EXPECT_TRUE(f.m().PendingStart);
    EXPECT_EQ(f.m().Stage, kStageWelcome);
    f.w->detect_release.Set();
    ASSERT_TRUE(f.Detected());
    EXPECT_FALSE(f.m().PendingStart);
    if (found) {
      EXPECT_EQ(f.m().Stage, kStageConfirm);
      EXPECT_EQ(f.w->selected, std::vector<std::string>{"/home/u/v1"});
      EXPECT_TRUE(f.entered.empty());
    } else {
      // Nothing to migrate: setup simply finishes.
      EXPECT_EQ(f.entered, std::vector<bool>{false});
      EXPECT_TRUE(f.m().Entering);
    }
  }
}

TEST(ScreenTest, BeginWhoseSourceCannotBeSavedIsInvalid) {
  Fixture f(false, {}, [](World& w) { w.select_fails = true; });
  ASSERT_TRUE(f.Detected());
  f.s->Actions().OnBegin();
  EXPECT_EQ(f.m().Stage, kStageInvalid);
  EXPECT_EQ(f.m().Error, kErrSaveState);
}

TEST(ScreenTest, APassphraseIsWipedWhenTheRunStarts) {
  Fixture f;
  f.Confirm();
  f.s->fields().Passphrase = "correct horse battery";
  const std::string& field = f.s->fields().Passphrase;
  const char* buffer = field.data();
  const size_t held = field.size();
  f.s->Actions().OnStartWithPassphrase();
  EXPECT_EQ(f.m().Stage, kStageCredentials);
  EXPECT_TRUE(field.empty());
  ASSERT_EQ(field.data(), buffer);  // the same buffer, overwritten in place
  for (size_t i = 0; i < held; ++i) EXPECT_EQ(buffer[i], '\0') << i;
  ASSERT_TRUE(f.w->run_started.Wait(base::Context::Background()));
  {
    std::lock_guard lock(f.w->mu);
    EXPECT_EQ(f.w->passphrase_seen, "correct horse battery");
  }
  f.Finish("complete");
  EXPECT_EQ(f.m().Stage, kStageComplete);
}

TEST(ScreenTest, ARunEndsInTheStageOfItsOutcome) {
  const base::Error held_early =
      base::Error(setupflow::kErrMigrationTargetInUse)
          .WithDetail(std::make_shared<setupflow::TargetHeldBeforeSource>());
  struct Case {
    std::string status;
    std::optional<base::Error> err;
    std::string_view stage, error;
    bool toast, early;
  } cases[] = {
      {"complete", std::nullopt, kStageComplete, "", false, false},
      {"partial", std::nullopt, kStagePartial, "", false, false},
      {"failed", base::Error(v1migration::kErrCredentials), kStagePassword, kErrUnlock, false,
       false},
      {"failed", held_early, kStageConflict, "", false, true},
      {"failed", base::Error(setupflow::kErrMigrationTargetInUse), kStageConflict, "", false,
       false},
      {"failed", base::Error("disk full"), kStageFailed, kErrMigration, true, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.Confirm();
    f.s->Actions().OnStart();
    f.Finish(c.status, c.err);
    EXPECT_EQ(f.m().Stage, c.stage) << c.status;
    EXPECT_EQ(f.m().Error, c.error) << c.status;
    EXPECT_EQ(f.m().ConflictBeforeSource, c.early) << c.status;
    EXPECT_EQ(f.s->toasts().items().size(), c.toast ? 1u : 0u) << c.status;
  }
}

// A failed run says what failed in its own words (the file it could not read), in the toast and
// in the model the failure is drawn from, until the next run starts.
TEST(ScreenTest, AFailedRunNamesItsCause) {
  const std::string cause =
      "v1 migration: unsupported or damaged source format: open /old/vault/keyslot.json: "
      "permission denied";
  Fixture f;
  f.Confirm();
  f.s->Actions().OnStart();
  f.Finish("failed", base::Error(cause));
  EXPECT_EQ(f.m().Stage, kStageFailed);
  EXPECT_EQ(f.m().FailureCause, cause);
  ASSERT_EQ(f.s->toasts().items().size(), 1u);
  EXPECT_EQ(f.s->toasts().items()[0].options.Description, cause);
  f.s->Actions().OnStart();
  EXPECT_EQ(f.m().FailureCause, "");
}

TEST(ScreenTest, ProgressMovesTheStageUntilStopped) {
  Fixture f(false, {}, [](World& w) { w.run_progress = {{"import", 5, 10}}; });
  f.Confirm();
  f.s->Actions().OnStart();
  ASSERT_TRUE(PollUntil(*f.s, [&] { return f.m().Stage == kStageImport; }));
  EXPECT_EQ(f.m().Progress.processed, 5);
  f.s->Actions().OnStop();
  EXPECT_EQ(f.m().Stage, kStageStopping);
  f.s->Actions().OnStop();  // again: still only stopping
  EXPECT_EQ(f.m().Stage, kStageStopping);
  // The import answers another error after the cancel: still a cancelled run, without error.
  {
    std::lock_guard lock(f.w->mu);
    f.w->run_error = base::Error("interrupted write");
    f.w->run_status = "failed";
  }
  ASSERT_TRUE(PollUntil(*f.s, [&] { return !f.s->running(); }));
  EXPECT_EQ(f.m().Stage, kStageCancelled);
  EXPECT_EQ(f.m().Error, "");
  EXPECT_TRUE(f.s->toasts().items().empty());
}

TEST(ScreenTest, TheImportingScreenSaysWhatTheRetentionDoesBeforeTheRunEnds) {
  v1migration::Progress first{.stage = "import", .processed = 1, .total = 120};
  first.older_than_retention = 68;
  first.retention_days = 30;
  Fixture f(false, {}, [&](World& w) { w.run_progress = {first}; });
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {780, 540}});
  host.SetView([&](gui::Ui& ui) { f.s->View(ui); });
  f.Confirm();
  f.s->Actions().OnStart();
  // The run is held open: what the screen shows came from the worker's progress alone.
  ASSERT_TRUE(PollUntil(*f.s, [&] { return f.m().Progress.older_than_retention == 68; }));
  ASSERT_TRUE(f.s->running());
  host.Frame();
  EXPECT_EQ(f.m().Stage, kStageImport);
  EXPECT_TRUE(host.Bounds("retention-note"));
  EXPECT_NE(host.Accessibility().Dump().find("68 imported items are older"), std::string::npos)
      << host.Accessibility().Dump();
  f.Finish("complete");
}

TEST(ScreenTest, StopWithoutARunDoesNothing) {
  Fixture f;
  f.Confirm();
  f.s->Actions().OnStop();
  EXPECT_EQ(f.m().Stage, kStageConfirm);
}

TEST(ScreenTest, ClosingDuringARunWaitsForItAndContinuesOnce) {
  Fixture f;
  f.Confirm();
  EXPECT_TRUE(f.s->RequestClose([] { FAIL() << "no run: nothing is deferred"; }));
  f.s->fields().Passphrase = "secret";
  f.s->Actions().OnStartWithPassphrase();
  int closed = 0;
  f.s->fields().Passphrase = "typed again";
  EXPECT_FALSE(f.s->RequestClose([&] { ++closed; }));
  EXPECT_TRUE(f.s->fields().Passphrase.empty());
  EXPECT_EQ(f.m().Stage, kStageStopping);
  ASSERT_TRUE(PollUntil(*f.s, [&] { return !f.s->running(); }));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(f.m().Stage, kStageCancelled);
  f.s->Poll();
  EXPECT_EQ(closed, 1);
}

TEST(ScreenTest, AStartIsRefusedWhileARunIsActiveOrTheSourceIsRejected) {
  Fixture f;
  f.Confirm();
  f.s->Actions().OnStart();
  ASSERT_TRUE(f.s->running());
  f.s->fields().Passphrase = "second";
  f.s->Actions().OnStartWithPassphrase();  // ignored
  EXPECT_EQ(f.m().Stage, kStageCredentials);
  f.Finish("complete");

  Fixture g;
  g.Confirm();
  g.w->select_fails = true;
  g.s->Actions().OnStart();
  EXPECT_FALSE(g.s->running());
  EXPECT_EQ(g.m().Stage, kStageInvalid);
  EXPECT_EQ(g.m().Error, kErrUnsupported);
}

TEST(ScreenTest, EnterSkipsTheMigrationUnlessItIsComplete) {
  struct Case {
    std::string status;
    std::optional<base::Error> err;
    bool skip;
  } cases[] = {{"complete", std::nullopt, false},
               {"partial", std::nullopt, true},
               {"failed", base::Error("broken"), true},
               {"cancelled", base::Error(base::kCanceled), true},
               {"failed", base::Error(setupflow::kErrMigrationTargetInUse), true},
               {"failed", base::Error(v1migration::kErrCredentials), true}};
  for (const Case& c : cases) {
    Fixture f;
    f.Confirm();
    f.s->Actions().OnStart();
    f.Finish(c.status, c.err);
    f.s->Actions().OnEnter();
    f.s->Actions().OnEnter();  // entering: ignored
    EXPECT_EQ(f.entered, std::vector<bool>{c.skip}) << f.m().Stage;
    EXPECT_TRUE(f.m().Entering);
    f.s->Actions().OnStart();  // ignored while entering
    EXPECT_FALSE(f.s->running());
  }
}

TEST(ScreenTest, AFailedEnterIsReportedAndCanBeRetried) {
  Fixture f;
  f.Confirm();
  f.s->Actions().OnEnter();
  ASSERT_TRUE(f.m().Entering);
  constexpr std::string_view kFailed = "无法启动应用。请检查数据目录和后台服务，然后重试。";
  f.s->EnterFailed(kFailed);
  EXPECT_FALSE(f.m().Entering);
  EXPECT_EQ(f.m().Error, kFailed);
  ASSERT_EQ(f.s->toasts().items().size(), 1u);
  EXPECT_EQ(f.s->toasts().items()[0].id, kToastSetupError);
  f.s->Actions().OnEnter();
  EXPECT_EQ(f.entered, (std::vector<bool>{true, true}));
}

TEST(ScreenTest, ThePickerRunsOnAWorkerAndDeliversItsChoice) {
  Fixture f(false, {}, [](World& w) {
    w.remembered = "/old/v1";
    w.pick_path = "/elsewhere/v1";
  });
  ASSERT_TRUE(f.Detected());
  f.s->Actions().OnPick();
  f.s->Actions().OnPick();  // one picker at a time
  EXPECT_TRUE(f.s->picking());
  // The screen keeps polling while the dialog is open.
  for (int i = 0; i < 5; ++i) f.s->Poll();
  EXPECT_EQ(f.m().Stage, kStageConfirm);
  f.w->pick_release.Set();
  ASSERT_TRUE(PollUntil(*f.s, [&] { return !f.s->picking(); }));
  EXPECT_EQ(f.w->picks.load(), 1);
  {
    std::lock_guard lock(f.w->mu);
    EXPECT_EQ(f.w->pick_title, "Choose the v1 data folder");
  }
  EXPECT_TRUE(f.m().Detecting);
  ASSERT_TRUE(f.Detected());
  EXPECT_EQ(f.m().Source, "/elsewhere/v1");
  EXPECT_EQ(f.m().Stage, kStageConfirm);
}

TEST(ScreenTest, ACancelledPickerChangesNothingAndAFailedOneSaysSo) {
  for (bool fails : {false, true}) {
    Fixture f(false, {}, [&](World& w) {
      w.remembered = "/old/v1";
      w.pick_path = "";
      if (fails) w.pick_error = base::Error(platform::kErrNoFileDialog);
    });
    ASSERT_TRUE(f.Detected());
    f.s->Actions().OnPick();
    f.w->pick_release.Set();
    ASSERT_TRUE(PollUntil(*f.s, [&] { return !f.s->picking(); }));
    EXPECT_FALSE(f.m().Detecting);
    EXPECT_EQ(f.m().Source, "/old/v1");
    EXPECT_EQ(f.m().Error, fails ? kErrPicker : "");
    EXPECT_EQ(f.s->toasts().items().size(), fails ? 1u : 0u);
  }
}

TEST(ScreenTest, DestroyingTheScreenClosesAnOpenPickerAndStopsARun) {
  Fixture f;
  f.Confirm();
  f.s->Actions().OnPick();
  Fixture g;
  g.Confirm();
  g.s->Actions().OnStart();
  ASSERT_TRUE(g.w->run_started.Wait(base::Context::Background()));
  f.s.reset();  // returns: the picker's context ended
  g.s.reset();  // returns: the run's context ended
}

// Hooks over a scripted permission and guides whose callbacks the test calls.
struct Guides {
  bool granted = false;
  int focus = 0;
  int opened = 0;
  std::vector<int> closed;  // generations (1-based opens) whose close function ran
  std::vector<AccessibilityGuideConfig> configs;
  bool open_fails = false;

  AccessibilityHooks Hooks() {
    AccessibilityHooks h;
    h.Check = [this] { return granted; };
    h.FocusHost = [this] { ++focus; };
    h.OpenGuide = [this](const AccessibilityGuideConfig& c) -> base::Result<std::function<void()>> {
      if (open_fails) return base::Err("no settings app");
      configs.push_back(c);
      const int n = ++opened;
      return std::function<void()>([this, n] { closed.push_back(n); });
    };
    return h;
  }
};

TEST(ScreenTest, WithoutHooksTheAccessibilityStageIsNeverShown) {
  Fixture f(false, {}, [](World& w) { w.found = false; });
  ASSERT_TRUE(f.Detected());
  f.s->Actions().OnOpenAccessibilityGuide();
  EXPECT_FALSE(f.m().AccessibilityGuiding);
  f.s->Actions().OnBegin();
  EXPECT_EQ(f.entered, std::vector<bool>{false});
  EXPECT_NE(f.m().Stage, kStageAccessibility);
}

TEST(ScreenTest, AMissingPermissionDetoursThroughTheAccessibilityStage) {
  Guides g;
  Fixture f(false, g.Hooks(), [](World& w) { w.found = false; });
  ASSERT_TRUE(f.Detected());
  f.s->fields().Passphrase = "x";
  f.s->Actions().OnBegin();
  EXPECT_EQ(f.m().Stage, kStageAccessibility);
  EXPECT_TRUE(f.s->fields().Passphrase.empty());
  EXPECT_TRUE(f.entered.empty());

  // The first guide is replaced by a second; the first one's late events are ignored.
  f.s->Actions().OnOpenAccessibilityGuide();
  f.s->Actions().OnOpenAccessibilityGuide();
  EXPECT_EQ(g.closed, std::vector<int>{1});
  g.configs[0].OnClosed();
  f.s->Poll();
  EXPECT_TRUE(f.m().AccessibilityGuiding);
  EXPECT_FALSE(f.m().AccessibilityDismissed);

  // Closed without the permission: dismissed, with the information toast.
  g.configs[1].OnClosed();
  f.s->Poll();
  EXPECT_FALSE(f.m().AccessibilityGuiding);
  EXPECT_TRUE(f.m().AccessibilityDismissed);
  ASSERT_EQ(f.s->toasts().items().size(), 1u);
  EXPECT_EQ(f.s->toasts().items()[0].id, kToastA11yNotEnabled);
  EXPECT_EQ(g.focus, 1);

  // A third guide reports the permission granted, then closes.
  f.s->Actions().OnOpenAccessibilityGuide();
  EXPECT_TRUE(f.s->toasts().items().empty());
  g.granted = true;
  g.configs[2].OnGranted();
  g.configs[2].OnClosed();
  f.s->Poll();
  EXPECT_TRUE(f.m().AccessibilityGranted);
  EXPECT_FALSE(f.m().AccessibilityDismissed);
  EXPECT_EQ(g.focus, 3);
  f.s->Actions().OnEnter();
  EXPECT_EQ(f.entered, std::vector<bool>{false});
}

TEST(ScreenTest, SkippingTheAccessibilityStageKeepsTheSkipFlagAndClosesTheGuide) {
  Guides g;
  Fixture f(false, g.Hooks());
  f.Confirm();
  f.s->Actions().OnEnter();  // from "confirm": the migration is skipped
  ASSERT_EQ(f.m().Stage, kStageAccessibility);
  f.s->Actions().OnOpenAccessibilityGuide();
  f.s->Actions().OnSkipAccessibility();
  EXPECT_EQ(f.entered, std::vector<bool>{true});
  EXPECT_EQ(g.closed, std::vector<int>{1});
}

TEST(ScreenTest, AGuideThatCannotOpenShowsAnErrorAndAMigrationOnlyScreenNeverAsks) {
  Guides g;
  g.open_fails = true;
  Fixture f(false, g.Hooks());
  f.Confirm();
  f.s->Actions().OnEnter();
  ASSERT_EQ(f.m().Stage, kStageAccessibility);
  f.s->Actions().OnOpenAccessibilityGuide();
  EXPECT_FALSE(f.m().AccessibilityGuiding);
  ASSERT_EQ(f.s->toasts().items().size(), 1u);
  EXPECT_EQ(f.s->toasts().items()[0].id, kToastA11yError);

  Guides h;
  Fixture m(true, h.Hooks());
  ASSERT_TRUE(m.Detected());
  m.s->Actions().OnEnter();
  EXPECT_EQ(m.entered, std::vector<bool>{true});
}

TEST(ScreenTest, EachFrameAsksForTheNextOneIn50Ms) {
  base::ManualClock clock;
  Fixture f;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{.size = {780, 540}});
  host.SetView([&](gui::Ui& ui) { f.s->View(ui); });
  host.Frame();
  EXPECT_TRUE(host.Bounds("welcome-split"));
  std::optional<int64_t> next = host.scheduler().TimeToNextFrame();
  ASSERT_TRUE(next);
  EXPECT_LE(*next, kFrameIntervalMs);
}

}  // namespace
}  // namespace zuvi::setupui
