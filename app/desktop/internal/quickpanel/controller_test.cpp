#include "app/desktop/internal/quickpanel/controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/clock.h"

namespace zuvi::quickpanel {
namespace {

using observability::QuickPanelSample;

const Target kEditor{.ID = 42, .PID = 700, .Born = 9, .Name = "Editor"};

class FakePlatform : public Platform {
 public:
  explicit FakePlatform(std::vector<std::string>* log) : log_(log) {}
  base::Result<Target> Capture() override { return capture; }
  base::Status Check(const Target&) override { return check; }
  base::Status Activate(const Target& t) override {
    log_->push_back("activate " + std::to_string(t.ID));
    return activate;
  }
  bool OwnsForeground() override { return owns_foreground; }
  base::Result<bool> Ready(const Target&) override {
    ++ready_calls;
    return ready ? ready() : base::Result<bool>(true);
  }
  base::Status Paste(const Target& t) override {
    log_->push_back("paste " + std::to_string(t.ID));
    return paste;
  }

  base::Result<Target> capture = kEditor;
  base::Status check;
  base::Status activate;
  bool owns_foreground = true;
  std::function<base::Result<bool>()> ready;
  base::Status paste;
  int ready_calls = 0;

 private:
  std::vector<std::string>* log_;
};

class HandoffPlatform : public FakePlatform, public ForegroundHandoff, public PastePreparer {
 public:
  using FakePlatform::FakePlatform;
  bool ActivateBeforeHide() override { return true; }
  base::Status PreparePaste(const base::Context& ctx) override {
    prepared_deadline = ctx.Remaining();
    return prepare;
  }
  base::Status prepare;
  std::optional<int64_t> prepared_deadline;
};

class FakeClipboard : public ClipboardApplier {
 public:
  std::pair<std::string, base::Status> Apply(const base::Context& ctx, const api::Client*,
                                             std::string_view id, bool plain) override {
    calls.push_back(std::string(id) + (plain ? " plain" : ""));
    apply_remaining = ctx.Remaining();
    return {mark, err};
  }
  bool Matches(std::string_view m) override { return matches && m == mark; }
  std::string mark = "mark-1";
  base::Status err;
  bool matches = true;
  std::vector<std::string> calls;
  std::optional<int64_t> apply_remaining;
};

class LocalClipboard : public FakeClipboard, public LocalOnlyApplier {
 public:
  std::pair<std::string, base::Status> ApplyLocalOnly(const base::Context&, const api::Client*,
                                                      std::string_view id, bool plain) override {
    calls.push_back("local " + std::string(id) + (plain ? " plain" : ""));
    return {mark, err};
  }
};

// A UI thread and a background queue that the test drains by hand, on a manual clock.
class ControllerTest : public ::testing::Test {
 protected:
  void Make(std::shared_ptr<FakePlatform> platform = nullptr,
            std::shared_ptr<FakeClipboard> clipboard = nullptr) {
    platform_ = platform ? platform : std::make_shared<FakePlatform>(&log_);
    clipboard_ = clipboard ? clipboard : std::make_shared<FakeClipboard>();
    auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock_));
    role_cancel_ = cancel;
    c_ = Controller::Create({
        .context = ctx,
        .clipboard = clipboard_,
        .platform = platform_,
        .dispatch = [this](std::function<void()> fn) { ui_.push_back(std::move(fn)); },
        .visible = [this](bool v) { log_.push_back(v ? "show" : "hide"); },
        .changed = [this] { ++changed_; },
        .telemetry =
            [this](QuickPanelSample s) {
              QuickPanelSample checked = s;
              EXPECT_TRUE(observability::ValidateQuickPanelSample(&checked))
                  << s.event << " " << s.kind << " " << s.stage << " " << s.result;
              samples_.push_back(std::move(s));
            },
        .spawn = [this](std::function<void()> fn) { bg_.push_back(std::move(fn)); },
        .clock = &clock_,
    });
  }
  void RunBackground() {
    while (!bg_.empty()) {
      auto fn = std::move(bg_.front());
      bg_.pop_front();
      fn();
    }
  }
  void RunUI() {
    while (!ui_.empty()) {
      auto fn = std::move(ui_.front());
      ui_.pop_front();
      fn();
    }
  }
  void Drain() {
    RunBackground();
    RunUI();
  }
  // Advances the clock in steps of 10 ms, running what the timers post.
  void Advance(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) {
      clock_.Advance(10);
      RunUI();
    }
  }
  std::vector<std::string> Results() const {
    std::vector<std::string> out;
    for (const QuickPanelSample& s : samples_) {
      if (s.event == "action_result") out.push_back(s.kind + " " + s.result + " " + s.reason);
    }
    return out;
  }
  std::vector<std::string> Stages() const {
    std::vector<std::string> out;
    for (const QuickPanelSample& s : samples_) {
      if (s.event == "action_duration") out.push_back(s.stage + " " + s.result);
    }
    return out;
  }

  base::ManualClock clock_;
  base::CancelFunc role_cancel_;
  std::vector<std::string> log_;
  std::deque<std::function<void()>> ui_, bg_;
  int changed_ = 0;
  std::vector<QuickPanelSample> samples_;
  std::shared_ptr<FakePlatform> platform_;
  std::shared_ptr<FakeClipboard> clipboard_;
  std::shared_ptr<Controller> c_;
};

TEST_F(ControllerTest, OpenCapturesTheTarget) {
  Make();
  c_->Open();
  EXPECT_TRUE(c_->CanPaste());
  EXPECT_EQ(c_->TargetName(), "Editor");
  EXPECT_EQ(c_->Message(), "");
  EXPECT_EQ(changed_, 1);

  platform_->capture = Target{};
  c_->Open();
  EXPECT_FALSE(c_->CanPaste());
  EXPECT_EQ(c_->TargetName(), "");
  EXPECT_EQ(c_->Message(), kTextNotFound);

  platform_->capture = base::Err(kErrUnsupportedSession);
  c_->Open();
  EXPECT_EQ(c_->Message(), kTextUnsupported);
}

TEST_F(ControllerTest, CopyAppliesAndDismissesReturningFocus) {
  Make();
  c_->Open();
  ASSERT_TRUE(c_->Start("h1", false, false, false));
  EXPECT_TRUE(c_->Busy());
  Drain();
  EXPECT_FALSE(c_->Busy());
  EXPECT_FALSE(c_->Sent());
  EXPECT_EQ(clipboard_->calls, (std::vector<std::string>{"h1"}));
  EXPECT_EQ(log_, (std::vector<std::string>{"activate 42", "hide"}));
  EXPECT_EQ(c_->Message(), kTextCopied);
  EXPECT_EQ(c_->FailureMessage(), "");
  EXPECT_EQ(Results(), (std::vector<std::string>{"copy succeeded none"}));
  EXPECT_EQ(Stages(), (std::vector<std::string>{"apply succeeded", "total succeeded"}));
  // The apply stage has 10 s within the 10 s action.
  EXPECT_EQ(clipboard_->apply_remaining, 10'000);
}

TEST_F(ControllerTest, CopyWithKeepOpenStaysVisible) {
  Make();
  c_->Open();
  ASSERT_TRUE(c_->Start("h1", false, false, true));
  Drain();
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(c_->Message(), kTextCopied);
}

TEST_F(ControllerTest, PasteHidesActivatesWaitsAndSends) {
  Make();
  c_->Open();
  int polls = 0;
  platform_->ready = [&]() -> base::Result<bool> { return ++polls >= 3; };
  ASSERT_TRUE(c_->Start("h1", false, true, false));
  Drain();
  EXPECT_EQ(log_, (std::vector<std::string>{"hide", "activate 42"}));
  Advance(40);
  EXPECT_EQ(log_, (std::vector<std::string>{"hide", "activate 42", "paste 42"}));
  EXPECT_TRUE(c_->Sent());
  EXPECT_FALSE(c_->Busy());
  EXPECT_EQ(c_->Message(), kTextPasteSent);
  EXPECT_EQ(c_->FailureMessage(), "");
  EXPECT_EQ(Results(), (std::vector<std::string>{"paste dispatched none"}));
  EXPECT_EQ(Stages(), (std::vector<std::string>{"apply dispatched", "focus_return dispatched",
                                                "total dispatched"}));
}

TEST_F(ControllerTest, HandoffPlatformActivatesFirstAndPreparesWithTheLongerLimit) {
  auto platform = std::make_shared<HandoffPlatform>(&log_);
  Make(platform);
  c_->Open();
  ASSERT_TRUE(c_->Start("h1", true, true, false));
  Drain();
  EXPECT_EQ(log_, (std::vector<std::string>{"activate 42", "hide", "paste 42"}));
  EXPECT_EQ(platform->prepared_deadline, 65'000);
  EXPECT_EQ(clipboard_->calls, (std::vector<std::string>{"h1 plain"}));
  EXPECT_EQ(Stages(), (std::vector<std::string>{"prepare dispatched", "apply dispatched",
                                                "focus_return dispatched", "total dispatched"}));
  EXPECT_EQ(Results(), (std::vector<std::string>{"plain_paste dispatched none"}));

  // A failed preparation skips the apply.
  platform->prepare = base::Err(kErrInputUnavailable);
  samples_.clear();
  ASSERT_TRUE(c_->Start("h2", false, true, false));
  Drain();
  EXPECT_EQ(clipboard_->calls.size(), 1u);
  EXPECT_EQ(Results(), (std::vector<std::string>{"paste failed input"}));
  EXPECT_EQ(c_->Message(), kTextInput);
}

TEST_F(ControllerTest, ImmediateRefusals) {
  Make();
  c_->Open();
  ASSERT_TRUE(c_->Start("h1", false, true, false));
  base::Status busy = c_->Start("h2", false, false, false);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(kErrOperationInProgress));
  EXPECT_TRUE(c_->Busy());
  EXPECT_EQ(Results(), (std::vector<std::string>{"copy failed busy"}));
  Drain();
  EXPECT_TRUE(c_->Sent());  // the running action was untouched
  EXPECT_EQ(clipboard_->calls, (std::vector<std::string>{"h1"}));

  samples_.clear();
  struct Flags {
    bool plain, paste, keep;
    const char* kind;
  };
  for (const Flags& f : std::vector<Flags>{{false, false, false, "copy"},
                                           {true, true, false, "plain_paste"},
                                           {false, true, true, "paste_keep_open"},
                                           {false, true, false, "paste"}}) {
    base::Status empty = c_->Start("", f.plain, f.paste, f.keep);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().Is(kErrTargetUnavailable));
    EXPECT_EQ(Results().back(), std::string(f.kind) + " failed target");
  }
  EXPECT_FALSE(c_->Busy());
}

TEST_F(ControllerTest, PasteWithoutATargetFailsAtOnceWhileCopyWorks) {
  Make();
  struct Case {
    base::Result<Target> capture;
    const base::ErrorKind* want;
    std::string_view text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {Target{}, &kErrTargetUnavailable, kTextNotFound, "target"},
      {base::Err(kErrPermissionRequired), &kErrPermissionRequired, kTextPermission, "permission"},
  };
  for (const Case& c : cases) {
    platform_->capture = c.capture;
    c_->Open();
    samples_.clear();
    base::Status err = c_->Start("h1", false, true, false);
    ASSERT_FALSE(err);
    EXPECT_TRUE(err.error().Is(*c.want));
    EXPECT_EQ(c_->Message(), c.text);
    EXPECT_EQ(Results(), (std::vector<std::string>{"paste failed " + c.reason}));
    EXPECT_TRUE(clipboard_->calls.empty());
  }
  ASSERT_TRUE(c_->Start("h1", false, false, false));
  Drain();
  EXPECT_EQ(c_->Message(), kTextCopied);
  // Without a target, a copy hides the panel but hands the focus to nobody.
  EXPECT_EQ(log_, (std::vector<std::string>{"hide"}));
}

TEST_F(ControllerTest, ATargetThatFailsItsCheckIsNotPastedInto) {
  Make();
  c_->Open();
  platform_->check = base::Err(kErrTargetUnavailable);
  base::Status err = c_->Start("h1", false, true, false);
  ASSERT_FALSE(err);
  EXPECT_EQ(c_->Message(), kTextNotFound);
  EXPECT_TRUE(clipboard_->calls.empty());
}

TEST_F(ControllerTest, LocalOnlyApplies) {
  Make();
  c_->Open();
  std::vector<bool> done;
  auto record = [&](bool ok) { done.push_back(ok); };
  // An applier that cannot apply local-only content.
  ASSERT_TRUE(c_->StartLocalOnly("m1", false, false, record));
  Drain();
  EXPECT_EQ(done, (std::vector<bool>{false}));
  EXPECT_EQ(c_->Message(), kTextClipboardChanged);
  EXPECT_TRUE(clipboard_->calls.empty());

  auto local = std::make_shared<LocalClipboard>();
  Make(nullptr, local);
  c_->Open();
  done.clear();
  ASSERT_TRUE(c_->StartLocalOnly("m1", false, true, record));
  Drain();
  EXPECT_EQ(local->calls, (std::vector<std::string>{"local m1"}));
  EXPECT_EQ(done, (std::vector<bool>{true}));
}

TEST_F(ControllerTest, FocusThatDoesNotReturnWithinASecondSendsNothing) {
  Make();
  c_->Open();
  platform_->ready = []() -> base::Result<bool> { return false; };
  ASSERT_TRUE(c_->Start("h1", false, true, false));
  Drain();
  Advance(990);
  EXPECT_TRUE(c_->Busy());
  Advance(20);
  EXPECT_FALSE(c_->Busy());
  EXPECT_EQ(c_->Message(), kTextFocus);
  EXPECT_EQ(c_->FailureMessage(), kTextFocus);
  EXPECT_EQ(Results(), (std::vector<std::string>{"paste failed focus"}));
  for (const std::string& e : log_) EXPECT_EQ(e.find("paste"), std::string::npos) << e;
  // Polled every 20 ms for a second: the first poll at once, then about 50 more.
  EXPECT_GE(platform_->ready_calls, 50);
  EXPECT_LE(platform_->ready_calls, 52);
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(ControllerTest, PasteFailures) {
  struct Case {
    std::string name;
    std::function<void(FakePlatform&, FakeClipboard&)> setup;
    std::string_view text;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"mark gone", [](FakePlatform&, FakeClipboard& c) { c.matches = false; },
       kTextClipboardChanged, "paste failed clipboard"},
      {"service refusal",
       [](FakePlatform&, FakeClipboard& c) { c.err = base::Err(kErrSecureInput); },
       kTextSecureInput, "paste failed protected"},
      {"panel lost the foreground",
       [](FakePlatform& p, FakeClipboard&) { p.owns_foreground = false; }, kTextFocus,
       "paste failed focus"},
      {"activation failed", [](FakePlatform& p, FakeClipboard&) { p.activate = base::Err("gone"); },
       kTextUnconfirmed, "paste failed target"},
      {"ready failed",
       [](FakePlatform& p, FakeClipboard&) {
         p.ready = []() -> base::Result<bool> { return base::Err(kErrTargetUnavailable); };
       },
       kTextNotFound, "paste failed target"},
      {"keystroke failed",
       [](FakePlatform& p, FakeClipboard&) { p.paste = base::Err(kErrInputUnavailable); },
       kTextInput, "paste failed input"},
  };
  for (const Case& c : cases) {
    log_.clear();
    samples_.clear();
    Make();
    c.setup(*platform_, *clipboard_);
    c_->Open();
    ASSERT_TRUE(c_->Start("h1", false, true, false)) << c.name;
    Drain();
    EXPECT_FALSE(c_->Busy()) << c.name;
    EXPECT_FALSE(c_->Sent()) << c.name;
    EXPECT_EQ(c_->Message(), c.text) << c.name;
    EXPECT_EQ(Results(), (std::vector<std::string>{c.result})) << c.name;
    if (c.name != "keystroke failed") {
      for (const std::string& e : log_) EXPECT_NE(e, "paste 42") << c.name;
    }
  }
}

TEST_F(ControllerTest, OpenKeepsAFailureTextButNotASuccess) {
  Make();
  c_->Open();
  clipboard_->matches = false;
  ASSERT_TRUE(c_->Start("h1", false, true, false));
  Drain();
  c_->Open();
  EXPECT_EQ(c_->Message(), kTextClipboardChanged);

  clipboard_->matches = true;
  ASSERT_TRUE(c_->Start("h1", false, true, false));
  Drain();
  EXPECT_EQ(c_->Message(), kTextPasteSent);
  c_->Open();
  EXPECT_EQ(c_->Message(), "");

  ASSERT_TRUE(c_->Start("h1", false, false, true));
  Drain();
  c_->Open();
  EXPECT_EQ(c_->Message(), "");
}

TEST_F(ControllerTest, LateResultsAfterInvalidationChangeNothing) {
  for (const std::string how : {"cancel", "dismiss", "open"}) {
    log_.clear();
    samples_.clear();
    Make();
    c_->Open();
    bool completed = false;
    ASSERT_TRUE(c_->StartLocalOnly("h1", false, false, [&](bool) { completed = true; }));
    if (how == "cancel") c_->Cancel();
    if (how == "dismiss") c_->Dismiss(false);
    if (how == "open") c_->Open();
    EXPECT_FALSE(c_->Busy()) << how;
    EXPECT_EQ(Results(), (std::vector<std::string>{"copy cancelled none"})) << how;
    const size_t emitted = samples_.size();
    const std::string message = c_->Message();
    Drain();
    EXPECT_FALSE(completed) << how;
    EXPECT_EQ(c_->Message(), message) << how;
    // The background stage still reports its own duration, nothing else follows.
    EXPECT_EQ(samples_.size(), emitted + 1) << how;
    EXPECT_EQ(samples_.back().stage, "apply") << how;
  }
}

TEST_F(ControllerTest, CancelWhileAwaitingStopsThePolling) {
  Make();
  c_->Open();
  platform_->ready = []() -> base::Result<bool> { return false; };
  ASSERT_TRUE(c_->Start("h1", false, true, false));
  Drain();
  c_->Cancel();
  const int polls = platform_->ready_calls;
  Advance(100);
  EXPECT_EQ(platform_->ready_calls, polls);
  EXPECT_EQ(Results(), (std::vector<std::string>{"paste cancelled none"}));
  c_->Cancel();  // nothing runs: no further change
  EXPECT_EQ(Results().size(), 1u);
}

TEST_F(ControllerTest, KeepOpenReappearsOnlyWhenTheTargetIsReady) {
  for (bool ready_after : {true, false}) {
    log_.clear();
    Make();
    c_->Open();
    int calls = 0;
    platform_->ready = [&]() -> base::Result<bool> { return ++calls == 1 || ready_after; };
    ASSERT_TRUE(c_->Start("h1", false, true, true));
    Drain();
    EXPECT_TRUE(c_->Busy());
    Advance(140);
    EXPECT_TRUE(c_->Busy());
    Advance(10);
    EXPECT_FALSE(c_->Busy());
    EXPECT_TRUE(c_->Sent());
    std::vector<std::string> want = {"hide", "activate 42", "paste 42"};
    if (ready_after) want.push_back("show");
    EXPECT_EQ(log_, want) << ready_after;
  }
}

TEST_F(ControllerTest, AnActionPastItsLimitTimesOut) {
  Make();
  c_->Open();
  ASSERT_TRUE(c_->Start("h1", false, false, false));
  clock_.Advance(10'000);  // the apply is still on its way when the action's 10 s run out
  Drain();
  EXPECT_EQ(c_->Message(), kTextUnconfirmed);
  EXPECT_EQ(Results(), (std::vector<std::string>{"copy failed timeout"}));
}

TEST_F(ControllerTest, TheRoleContextEndingStopsTheAwait) {
  Make();
  c_->Open();
  platform_->ready = []() -> base::Result<bool> { return false; };
  ASSERT_TRUE(c_->Start("h1", false, true, false));
  Drain();
  role_cancel_();
  Advance(20);
  EXPECT_FALSE(c_->Busy());
  EXPECT_EQ(Results(), (std::vector<std::string>{"paste cancelled none"}));
}

TEST_F(ControllerTest, DestroyedControllerDropsLateResults) {
  Make();
  c_->Open();
  ASSERT_TRUE(c_->Start("h1", false, false, false));
  c_.reset();
  Drain();  // no crash, nothing to run against
  EXPECT_TRUE(clipboard_->calls.size() == 1);
}

TEST(FailureCodeTest, CodesAndTexts) {
  struct Case {
    base::Error err;
    std::string code;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {kErrTargetUnavailable, "target", kTextNotFound},
      {kErrPermissionRequired, "permission", kTextPermission},
      {kErrSecureInput, "protected", kTextSecureInput},
      {kErrTargetFocusChanged, "focus", kTextFocus},
      {kErrInputUnavailable, "input", kTextInput},
      {kErrOperationInProgress, "target", kTextUnconfirmed},
      {kErrUnsupportedSession, "unsupported", kTextUnsupported},
      {kErrNoPlainText, "plain", kTextNoPlainText},
      {kErrClipboardChanged, "clipboard", kTextClipboardChanged},
      {base::Error("socket closed"), "target", kTextUnconfirmed},
      {base::Wrap(kErrClipboardChanged, "apply"), "clipboard", kTextClipboardChanged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureCode(c.err), c.code) << c.err.message();
    EXPECT_EQ(MessageText(base::Err(c.err)), c.text) << c.err.message();
    EXPECT_EQ(FailureCode(ErrorOfFailureCode(c.code)), c.code);
  }
  EXPECT_EQ(FailureCode(base::Status()), "");
  EXPECT_EQ(MessageText(base::Status()), kTextNotFound);
  EXPECT_TRUE(ErrorOfFailureCode("brand-new").Is(kErrTargetUnavailable));
}

}  // namespace
}  // namespace zuvi::quickpanel
