#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/observability/quick_panel.h"
#include "internal/observability/resource.h"

namespace zuvi::observability {
namespace {

QuickPanelSample Open(std::string result, std::string code) {
  QuickPanelSample s;
  s.event = "open_attempt";
  s.trigger = "hotkey";
  s.warmth = "warm";
  s.action = "open";
  s.result = std::move(result);
  s.code = std::move(code);
  return s;
}

QuickPanelSample Action(std::string event, std::string kind, std::string result,
                        std::string stage = "") {
  QuickPanelSample s;
  s.event = std::move(event);
  s.kind = std::move(kind);
  s.result = std::move(result);
  s.stage = std::move(stage);
  if (s.event == "action_duration") s.duration_seconds = 0.2;
  return s;
}

QuickPanelSample Session(bool filter) {
  QuickPanelSample s;
  s.event = "session";
  s.outcome = "pasted";
  s.used_search = true;
  if (filter) s.used_filter = false;
  s.duration_seconds = 3;
  return s;
}

QuickPanelSample WithDuration(QuickPanelSample s, std::optional<double> d) {
  s.duration_seconds = d;
  return s;
}

QuickPanelSample With(QuickPanelSample s, std::string QuickPanelSample::*field, std::string v) {
  s.*field = std::move(v);
  return s;
}

TEST(QuickPanelSampleTest, EventRules) {
  QuickPanelSample search;
  search.event = "search";
  search.mode = "local_filter";
  search.result = "succeeded";
  search.duration_seconds = 0.01;
  QuickPanelSample preview;
  preview.event = "preview";
  preview.content_kind = "image";
  preview.result = "failed";
  QuickPanelSample slow;
  slow.event = "open_slow";
  slow.stage = "focus_wait";
  slow.warmth = "cold";
  QuickPanelSample stage;
  stage.event = "open_stage";
  stage.warmth = "cold";
  stage.duration_seconds = 0.1;
  struct Case {
    const char* name;
    QuickPanelSample sample;
    bool valid;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"open succeeded without code", Open("succeeded", ""), true},
      {"open failed without code", Open("failed", ""), false},
      {"open failed with none", Open("failed", "none"), false},
      {"open failed with timeout", Open("failed", "timeout"), true},
      {"open succeeded with timeout", Open("succeeded", "timeout"), false},
      {"open dispatched", Open("dispatched", ""), false},
      {"paste succeeded", Action("action_result", "paste", "succeeded"), false},
      {"paste dispatched", Action("action_result", "paste", "dispatched"), true},
      {"copy succeeded", Action("action_result", "copy", "succeeded"), true},
      {"action failed without reason", Action("action_result", "copy", "failed"), false},
      {"action stage placement", Action("action_duration", "copy", "failed", "placement"), false},
      {"action stage apply", Action("action_duration", "copy", "failed", "apply"), true},
      {"open stage total", With(stage, &QuickPanelSample::stage, "total"), false},
      {"open stage placement", With(stage, &QuickPanelSample::stage, "placement"), true},
      {"session without used_filter", Session(false), false},
      {"session", Session(true), true},
      {"search dispatched", With(search, &QuickPanelSample::result, "dispatched"), false},
      {"search", search, true},
      {"preview without duration", preview, false},
      {"open slow without duration", slow, true},
      {"negative duration", WithDuration(search, -0.001), false},
      {"infinite duration", WithDuration(search, inf), false},
      {"NaN duration", WithDuration(search, std::nan("")), false},
      {"zero duration", WithDuration(search, 0), true},
      {"fallback on any event",
       With(search, &QuickPanelSample::placement_fallback, "caret_to_cursor"), true},
      {"unknown fallback", With(search, &QuickPanelSample::placement_fallback, "left"), false},
      {"unknown trigger", With(search, &QuickPanelSample::trigger, "mouse"), false},
      {"unknown event", With(search, &QuickPanelSample::event, "close"), false},
  };
  for (const Case& c : cases) {
    QuickPanelSample s = c.sample;
    EXPECT_EQ(ValidateQuickPanelSample(&s), c.valid) << c.name;
  }
  EXPECT_FALSE(ValidateQuickPanelSample(nullptr));
}

TEST(QuickPanelSampleTest, DefaultsAreWrittenIntoTheSample) {
  QuickPanelSample open = Open("cancelled", "");
  ASSERT_TRUE(ValidateQuickPanelSample(&open));
  EXPECT_EQ(open.code, "none");
  QuickPanelSample paste = Action("action_result", "paste", "dispatched");
  ASSERT_TRUE(ValidateQuickPanelSample(&paste));
  EXPECT_EQ(paste.reason, "none");
}

TEST(QuickPanelSampleTest, TheDebugLineRoundsHalvesAwayFromZero) {
  EXPECT_EQ(QuickPanelDurationMs(0.1525), 153);
  EXPECT_EQ(QuickPanelDurationMs(0.0025), 3);
  QuickPanelSample s = Session(true);
  s.duration_seconds = 0.1525;
  EXPECT_EQ(QuickPanelLogLine(s, 1'800'000'000'000'000'000),
            "{\"duration_ms\":153,\"event\":\"session\",\"level\":\"DEBUG\",\"msg\":\"desktop."
            "quick_panel\",\"outcome\":\"pasted\",\"time\":\"2027-01-15T08:00:00Z\",\"used_"
            "filter\":false,\"used_search\":true}\n");
}

TEST(QuickPanelSampleTest, JsonLeavesOutAbsentFields) {
  QuickPanelSample s = Session(true);
  auto text = base::json::Marshal(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"event\":\"session\",\"outcome\":\"pasted\",\"used_search\":true,\"used_filter\":"
            "false,\"duration_seconds\":3}");
  auto back = base::json::Unmarshal<QuickPanelSample>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

ResourceSample Desktop(std::string role) {
  ResourceSample s;
  s.process_role = std::move(role);
  s.app_state = "background";
  s.window_seconds = 60;
  s.cpu_seconds = 0.5;
  s.cpu_probe_status = "ok";
  return s;
}

TEST(ResourceSampleTest, DesktopSamples) {
  ResourceSample nan_window = Desktop("gui");
  nan_window.window_seconds = std::nan("");
  ResourceSample inf_cpu = Desktop("gui");
  inf_cpu.cpu_seconds = std::numeric_limits<double>::infinity();
  ResourceSample zero_window = Desktop("tray");
  zero_window.window_seconds = 0;
  ResourceSample bad_status = Desktop("quick_panel");
  bad_status.memory_probe_status = "maybe";
  ResourceSample plugged = Desktop("tray");
  plugged.power_source = "plugged";
  struct Case {
    const char* name;
    ResourceSample sample;
    bool accepted;
  };
  const Case cases[] = {
      {"gui", Desktop("gui"), true},          {"tray plugged", plugged, true},
      {"service", Desktop("service"), false}, {"mobile_app", Desktop("mobile_app"), false},
      {"zero window", zero_window, false},    {"NaN window", nan_window, false},
      {"infinite CPU", inf_cpu, false},       {"bad status", bad_status, false},
  };
  for (const Case& c : cases) {
    ResourceSample s = c.sample;
    EXPECT_EQ(AcceptDesktopResourceSample(&s), c.accepted) << c.name;
  }
  ResourceSample service = Desktop("service");
  EXPECT_TRUE(ValidateResourceSample(&service));  // valid, but not from a desktop role
  ResourceSample s = Desktop("gui");
  ASSERT_TRUE(AcceptDesktopResourceSample(&s));
  EXPECT_EQ(s.power_source, "unknown");
}

PowerSample Power() {
  PowerSample p;
  p.process_role = "mobile_app";
  p.app_state = "foreground";
  p.power_source = "battery";
  return p;
}

TEST(ResourceSampleTest, PowerSamples) {
  PowerSample empty_source = Power();
  empty_source.power_source = "";
  PowerSample bg_without_lock = Power();
  bg_without_lock.bg_mode = "fgs_idle";
  bg_without_lock.screen_state = "on";
  PowerSample bg = bg_without_lock;
  bg.multicast_lock = false;
  PowerSample drain_without_mode = Power();
  drain_without_mode.battery_drain_rate = 1.5;
  PowerSample drain = drain_without_mode;
  drain.low_power_mode = true;
  PowerSample negative_tx = Power();
  negative_tx.tx_bytes = -1;
  PowerSample thermal = Power();
  thermal.thermal_level = "hot";
  const std::pair<PowerSample, bool> cases[] = {
      {Power(), true},
      {empty_source, false},
      {bg_without_lock, false},
      {bg, true},
      {drain_without_mode, false},
      {drain, true},
      {negative_tx, false},
      {thermal, false},
  };
  int i = 0;
  for (const auto& [sample, valid] : cases) EXPECT_EQ(ValidatePowerSample(&sample), valid) << i++;
}

TEST(ResourceSampleTest, MetricKitReports) {
  MetricKitReport r;
  r.app_hang_count = 0;
  r.peak_memory_bytes = 0;
  EXPECT_TRUE(ValidateMetricKitReport(&r));
  r.app_hang_count = -1;
  EXPECT_FALSE(ValidateMetricKitReport(&r));
  r.app_hang_count.reset();
  r.scroll_hitch_time_ratio_ms_per_sec = std::nan("");
  EXPECT_FALSE(ValidateMetricKitReport(&r));
  EXPECT_FALSE(ValidateMetricKitReport(nullptr));
}

}  // namespace
}  // namespace zuvi::observability
