#include "app/desktop/internal/desktopui/windows/quick/telemetry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::desktopui::quickpanel {
namespace {

using observability::QuickPanelSample;

class TelemetryTest : public ::testing::Test {
 protected:
  std::shared_ptr<SessionTelemetry> Make(OpenTiming timing) {
    return SessionTelemetry::New([this](QuickPanelSample s) { samples.push_back(std::move(s)); },
                                 std::move(timing), clock);
  }
  // "event/stage-or-milestone" of every sample, in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const QuickPanelSample& s : samples) {
      std::string n = s.event;
      if (!s.stage.empty()) n += "/" + s.stage;
      if (!s.milestone.empty()) n += "/" + s.milestone;
      if (!s.result.empty()) n += "/" + s.result;
      out.push_back(n);
    }
    return out;
  }
  const QuickPanelSample* Find(const std::string& event, const std::string& stage = "") const {
    for (const QuickPanelSample& s : samples) {
      if (s.event == event && (stage.empty() || s.stage == stage || s.milestone == stage))
        return &s;
    }
    return nullptr;
  }
  int Count(const std::string& event) const {
    int n = 0;
    for (const QuickPanelSample& s : samples) n += s.event == event;
    return n;
  }

  base::ManualClock clock;
  std::vector<QuickPanelSample> samples;
};

TEST_F(TelemetryTest, NoSinkMeansNoRecord) {
  EXPECT_EQ(SessionTelemetry::New(nullptr, {}, clock), nullptr);
}

TEST_F(TelemetryTest, CreationStagesFollowTheActivation) {
  struct Case {
    const char* name;
    OpenTiming timing;
    std::vector<std::string> want;
  };
  const int64_t now = clock.MonotonicNanos();
  const std::vector<Case> cases = {
      {"warm without receive time", {.target_capture_ns = 0}, {}},
      {"capture time", {.target_capture_ns = 5'000'000}, {"open_stage/target_capture"}},
      {"cold with launch 0", {.warmth = "cold", .process_launch_ns = 0}, {}},
      {"cold with launch",
       {.warmth = "cold", .process_launch_ns = 7},
       {"open_stage/process_launch"}},
      {"warm ignores launch", {.warmth = "warm", .process_launch_ns = 7}, {}},
      {"receive time",
       {.target_capture_ns = 1, .received_ns = now - 3'000'000},
       {"open_stage/target_capture", "open_stage/main_dispatch"}},
  };
  for (const Case& c : cases) {
    samples.clear();
    auto t = Make(c.timing);
    EXPECT_EQ(Names(), c.want) << c.name;
  }
  samples.clear();
  auto t = Make({.received_ns = now - 3'000'000});
  ASSERT_NE(Find("open_stage", "main_dispatch"), nullptr);
  EXPECT_DOUBLE_EQ(*Find("open_stage", "main_dispatch")->duration_seconds, 0.003);
}

TEST_F(TelemetryTest, DefaultsAndStitchedDurations) {
  // A warm opening without a receive time measures from its own creation, plus the helper's time.
  auto t = Make({.pre_ipc_ns = 20'000'000});
  clock.Advance(30);
  t->OnFrame(false, false, false);
  const QuickPanelSample* first = Find("open_duration", "first_frame");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->trigger, "hotkey");
  EXPECT_EQ(first->warmth, "warm");
  EXPECT_DOUBLE_EQ(*first->duration_seconds, 0.05);
  // A negative helper time counts as none.
  samples.clear();
  auto u = Make({.pre_ipc_ns = -50'000'000, .received_ns = clock.MonotonicNanos() - 10'000'000});
  u->OnFrame(true, false, false);
  EXPECT_DOUBLE_EQ(*Find("open_duration", "input_ready")->duration_seconds, 0.01);
}

TEST_F(TelemetryTest, OpenSequences) {
  // History before focus: the attempt comes with the input-ready frame.
  auto t = Make({.trigger = "double_tap", .action = "favorites"});
  t->RecordPlacement(2'000'000, "caret");
  EXPECT_EQ(t->ActiveStage(), "window_create");
  t->MarkHistoryLoadStart();
  t->RecordWindowCreate(4'000'000);
  EXPECT_EQ(t->ActiveStage(), "first_frame");
  clock.Advance(10);
  t->OnFrame(false, false, false);
  EXPECT_EQ(t->ActiveStage(), "focus_wait");
  clock.Advance(5);
  t->OnHistoryReady(false);
  EXPECT_EQ(t->ActiveStage(), "focus_wait");
  EXPECT_EQ(Count("open_attempt"), 0);
  clock.Advance(5);
  t->OnFrame(true, false, false);
  t->OnFrame(true, false, false);
  EXPECT_EQ(
      Names(),
      (std::vector<std::string>{
          "open_stage/placement", "open_stage/window_create", "open_stage/first_frame",
          "open_duration/first_frame", "open_stage/history_load", "open_duration/history_ready",
          "open_stage/focus_wait", "open_duration/input_ready", "open_attempt/succeeded"}));
  EXPECT_EQ(Find("open_stage", "placement")->placement_mode, "caret");
  EXPECT_DOUBLE_EQ(*Find("open_stage", "first_frame")->duration_seconds, 0.01);
  EXPECT_DOUBLE_EQ(*Find("open_stage", "history_load")->duration_seconds, 0.015);
  EXPECT_DOUBLE_EQ(*Find("open_stage", "focus_wait")->duration_seconds, 0.01);
  const QuickPanelSample* attempt = Find("open_attempt");
  EXPECT_EQ(attempt->trigger, "double_tap");
  EXPECT_EQ(attempt->action, "favorites");
  EXPECT_EQ(attempt->code, "none");

  // Focus first, then a failed history load.
  samples.clear();
  auto f = Make({});
  f->OnFrame(true, false, false);
  EXPECT_EQ(f->ActiveStage(), "history_load");
  f->OnHistoryReady(true);
  f->OnHistoryReady(false);  // only the first counts
  EXPECT_EQ(Count("open_attempt"), 1);
  EXPECT_EQ(Find("open_attempt")->result, "failed");
  EXPECT_EQ(Find("open_attempt")->code, "history_failed");
  EXPECT_EQ(Find("open_duration", "history_ready"), nullptr);
  EXPECT_EQ(Find("open_stage", "history_load"), nullptr);  // no start was marked
}

TEST_F(TelemetryTest, SlowOpenFiresOnceAndNeverAfterTheOpenFinished) {
  auto t = Make({.warmth = "cold"});
  t->RecordPlacement(0, "center");
  clock.Advance(999);
  EXPECT_EQ(Count("open_slow"), 0);
  clock.Advance(1);
  ASSERT_EQ(Count("open_slow"), 1);
  EXPECT_EQ(Find("open_slow")->stage, "window_create");
  EXPECT_EQ(Find("open_slow")->warmth, "cold");
  clock.Advance(5'000);
  EXPECT_EQ(Count("open_slow"), 1);

  // Dismissed before the first frame: cancelled, and no slow sample later.
  samples.clear();
  auto d = Make({});
  d->CloseSession("dismissed_escape");
  clock.Advance(2'000);
  EXPECT_EQ(Names(), (std::vector<std::string>{"open_attempt/cancelled", "session"}));
  EXPECT_EQ(Find("session")->outcome, "dismissed_escape");
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST_F(TelemetryTest, SearchesAndPreviews) {
  auto t = Make({});
  t->OnSearchStart("remote_query");
  clock.Advance(10);
  t->OnSearchStart("remote_query");
  clock.Advance(20);
  t->OnSearchEnd("succeeded");
  t->OnSearchEnd("succeeded");  // nothing running
  ASSERT_EQ(Count("search"), 2);
  EXPECT_EQ(samples[0].result, "cancelled");
  EXPECT_DOUBLE_EQ(*samples[0].duration_seconds, 0.01);
  EXPECT_EQ(samples[1].result, "succeeded");
  EXPECT_EQ(samples[1].mode, "remote_query");
  EXPECT_DOUBLE_EQ(*samples[1].duration_seconds, 0.02);

  samples.clear();
  t->OnPreviewStart("", "文本");
  t->OnPreviewReady("");
  t->OnPreviewStart("a", "图片");
  t->OnPreviewStart("b", "文件夹");  // replaces "a" without a sample
  clock.Advance(40);
  t->OnPreviewReady("a");
  EXPECT_TRUE(samples.empty());
  t->OnPreviewReady("b");
  t->OnPreviewReady("b");
  ASSERT_EQ(Count("preview"), 1);
  EXPECT_EQ(samples[0].content_kind, "files");
  EXPECT_EQ(samples[0].result, "succeeded");
  EXPECT_DOUBLE_EQ(*samples[0].duration_seconds, 0.04);

  // A search still running when the session closes ends as cancelled before the session sample.
  samples.clear();
  t->OnSearchStart("remote_query");
  t->CloseSession("");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"open_attempt/cancelled", "search/cancelled", "session"}));
}

TEST_F(TelemetryTest, OutcomePrecedence) {
  struct Case {
    std::vector<std::string> set;
    std::string default_outcome, want;
  };
  const std::vector<Case> cases = {
      {{}, "", "dismissed_escape"},
      {{}, "dismissed_toggle", "dismissed_toggle"},
      {{"", "superseded"}, "dismissed_escape", "superseded"},
      {{"dismissed_blur", "pasted"}, "", "pasted"},
      {{"pasted", "failed"}, "", "pasted"},
      {{"failed", "copied"}, "", "copied"},
      {{"superseded", "dismissed_toggle"}, "", "superseded"},
      {{"copied", "plugin_action"}, "", "plugin_action"},
  };
  for (const Case& c : cases) {
    samples.clear();
    auto t = Make({});
    for (const std::string& o : c.set) t->SetOutcome(o);
    t->CloseSession(c.default_outcome);
    ASSERT_NE(Find("session"), nullptr);
    EXPECT_EQ(Find("session")->outcome, c.want);
  }
}

TEST_F(TelemetryTest, SessionSampleOnceWithUsageFlags) {
  auto t = Make({});
  t->OnFrame(false, true, false);
  t->OnFrame(false, false, false);  // the flags never go back
  clock.Advance(1'500);
  t->CloseSession("");
  t->CloseSession("");
  t->OnFrame(true, false, true);
  t->OnHistoryReady(false);
  t->OnSearchStart("remote_query");
  t->OnSearchEnd("succeeded");
  ASSERT_EQ(Count("session"), 1);
  EXPECT_EQ(samples.back().event, "session");
  EXPECT_EQ(samples.back().used_search, true);
  EXPECT_EQ(samples.back().used_filter, false);
  EXPECT_DOUBLE_EQ(*samples.back().duration_seconds, 1.5);
}

TEST_F(TelemetryTest, SinkMayCallBackIntoTheRecord) {
  std::shared_ptr<SessionTelemetry> t;
  t = SessionTelemetry::New(
      [&](QuickPanelSample s) {
        samples.push_back(s);
        if (s.event == "open_attempt") t->SetOutcome("pasted");
      },
      {}, clock);
  t->CloseSession("");
  EXPECT_EQ(Find("session")->outcome, "dismissed_escape");
  EXPECT_EQ(t->Outcome(), "pasted");
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
