#include "app/desktop/internal/desktopui/workspaces/settings/diagnostics.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "base/json.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

TEST(FormatOverrideRemaining, MinutesAndSeconds) {
  constexpr int64_t now = 1'700'000'000'000;
  struct Case {
    int64_t expires;
    const char* want;
  } cases[] = {
      {now - 60'000, "00:00"},      // already past
      {now, "00:00"},               //
      {now + 999, "00:00"},         // truncated to whole seconds
      {now + 61'000, "01:01"},      //
      {now + 899'500, "14:59"},     // a fresh 15-minute override a moment later
      {now + 7'200'000, "120:00"},  // minutes are not capped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatOverrideRemaining(now, c.expires), c.want) << c.expires - now;
  }
}

TEST(DiagnosticsRecords, DecodeTheServiceAnswers) {
  auto levels = base::json::Parse(
      R"({"local":{"configured_level":"info","effective_level":"debug","source":"override",)"
      R"("expires_at_ms":1700000900000,"dropped_records":2},"remote":{"configured_level":"warn",)"
      R"("effective_level":"warn","source":"config","expires_at_ms":null,"dropped_records":0},)"
      R"("telemetry_enabled":true,"remote_logs_enabled":false})");
  ASSERT_TRUE(levels.has_value());
  base::Result<LogLevels> l = DecodeLogLevels(*levels);
  ASSERT_TRUE(l.has_value()) << l.error().message();
  EXPECT_EQ(l->local.effective_level, "debug");
  EXPECT_EQ(l->local.expires_at_ms, 1'700'000'900'000);
  EXPECT_FALSE(l->remote.expires_at_ms.has_value());

  auto telemetry = base::json::Parse(
      R"({"configured_enabled":true,"effective_enabled":true,"restart_required":[],)"
      R"("credential_configured":false,"logs":{"requested_enabled":true,"state":"active",)"
      R"("last_error_code":null,"dropped_records":3,"export_failures":0},"metrics":{"state":)"
      R"("degraded","last_error_code":"not_configured","dropped_records":0},)"
      R"("analytics":{"state":"disabled","dropped_records":0,)"
      R"("pending_records":4},"traces":{"state":"starting","dropped_records":1}})");
  ASSERT_TRUE(telemetry.has_value());
  base::Result<TelemetryStatus> t = DecodeTelemetry(*telemetry);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_TRUE(t->effective_enabled);
  EXPECT_EQ(t->logs.state, "active");
  EXPECT_EQ(t->logs.dropped_records, 3u);
  EXPECT_EQ(t->logs.last_error_code, "");
  EXPECT_EQ(t->metrics.last_error_code, "not_configured");
  EXPECT_EQ(t->analytics.state, "disabled");
  EXPECT_EQ(t->traces.dropped_records, 1u);

  auto wrong = base::json::Parse(R"({"local":{"effective_level":7}})");
  ASSERT_TRUE(wrong.has_value());
  EXPECT_FALSE(DecodeLogLevels(*wrong).has_value());
}

// The service's diagnostics routes, answering from a script and noting every call.
class StandInDiagnostics final : public DiagnosticsService {
 public:
  base::Result<LogLevels> Levels(const base::Context&) override {
    std::lock_guard lock(mu);
    calls.push_back("levels");
    return levels;
  }
  base::Result<TelemetryStatus> Telemetry(const base::Context&) override {
    std::lock_guard lock(mu);
    calls.push_back("telemetry");
    return telemetry;
  }
  base::Result<LogLevels> SetLevel(const base::Context&, std::string_view target,
                                   std::string_view level, int64_t seconds) override {
    std::lock_guard lock(mu);
    calls.push_back("set " + std::string(target) + " " + std::string(level) + " " +
                    std::to_string(seconds));
    return changed;
  }
  base::Result<LogLevels> ResetLevel(const base::Context&, std::string_view target) override {
    std::lock_guard lock(mu);
    calls.push_back("reset " + std::string(target));
    return changed;
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }

  std::mutex mu;
  std::vector<std::string> calls;
  base::Result<LogLevels> levels =
      LogLevels{{"info", "info", "config", {}}, {"warn", "warn", "config", {}}};
  base::Result<TelemetryStatus> telemetry =
      TelemetryStatus{true, {"active", 3}, {"degraded", 0}, {"disabled", 0}, {"active", 1}};
  base::Result<LogLevels> changed = base::Err("not scripted");
};

class DiagnosticsPageTest : public testing::SettingsFixture {
 protected:
  void OpenPage(config::Config cfg = {}) {
    state = NewDiagnosticsState(service, actions);
    SettingsHooks hooks;
    hooks.pages["diagnostics"] = DiagnosticsPageHook(state);
    Open(cfg, "diagnostics", std::move(hooks));
    Settled();
  }
  // Waits until the page's operation in flight has been applied, then draws.
  void Settled() {
    ASSERT_TRUE(PumpUntil([&] { return !state->busy; }));
    Frame();
  }

  std::shared_ptr<StandInDiagnostics> service = std::make_shared<StandInDiagnostics>();
  DiagnosticsActions actions;
  std::shared_ptr<DiagnosticsState> state;
};

TEST_F(DiagnosticsPageTest, ReadsBothStatesAndShowsThem) {
  OpenPage();
  EXPECT_EQ(service->Calls(), (std::vector<std::string>{"levels", "telemetry"}));
  EXPECT_TRUE(state->loaded);
  EXPECT_TRUE(Shown("当前上传：已启用"));
  EXPECT_TRUE(Shown("运行中 · 3 丢弃"));
  EXPECT_TRUE(Shown("已降级 · 0 丢弃"));
  EXPECT_TRUE(Shown("有效：info"));
  EXPECT_TRUE(Shown("有效：warn"));
  EXPECT_FALSE(Disabled(Role::kButton, "临时调试 15m"));
  EXPECT_FALSE(DiagnosticsOverrideActive(*state));

  // Shown on, the page reads again 5 s after the read completed, not before.
  clock.Advance(4'000);
  Frame();
  EXPECT_EQ(service->Calls().size(), 2u);
  clock.Advance(1'001);
  Frame();
  Settled();
  EXPECT_EQ(service->Calls().size(), 4u);
}

// The signals' states are words of the interface language, not the service's own.
TEST_F(DiagnosticsPageTest, SignalStatesAreShownInTheInterfaceLanguage) {
  config::Config cfg;
  cfg.desktop.language = "en";
  OpenPage(cfg);
  EXPECT_TRUE(Shown("Running · 3 dropped"));
  EXPECT_TRUE(Shown("Degraded · 0 dropped"));
  EXPECT_TRUE(Shown("Disabled · 0 dropped"));
  EXPECT_FALSE(Shown("degraded"));
}

// Telemetry on without a collector sends nothing: the page says so instead of an active upload
// with every signal degraded, in either language; a signal degraded for another reason is still
// said to be degraded, and one that runs makes the upload active.
TEST_F(DiagnosticsPageTest, WithoutACollectorThePageSaysNothingIsUploaded) {
  const TelemetrySignal unset{"degraded", 0, "not_configured"};
  service->telemetry = TelemetryStatus{true, unset, unset, {"disabled", 0, ""}, unset};
  OpenPage();
  EXPECT_TRUE(Shown("当前上传：未设置收集器，不发送数据"));
  EXPECT_FALSE(Shown("当前上传：已启用"));
  EXPECT_TRUE(Shown("未设置收集器 · 0 丢弃"));
  EXPECT_FALSE(Shown("已降级 · 0 丢弃"));

  service->telemetry = TelemetryStatus{true,
                                       {"active", 0, ""},
                                       {"degraded", 2, "initialization_failed"},
                                       {"disabled", 0, ""},
                                       unset};
  clock.Advance(5'001);
  Frame();
  Settled();
  EXPECT_TRUE(Shown("当前上传：已启用"));
  EXPECT_TRUE(Shown("已降级 · 2 丢弃"));
  EXPECT_TRUE(Shown("未设置收集器 · 0 丢弃"));
}

TEST_F(DiagnosticsPageTest, WithoutACollectorTheEnglishPageSaysNothingIsUploaded) {
  const TelemetrySignal unset{"degraded", 0, "not_configured"};
  service->telemetry = TelemetryStatus{true, unset, unset, {"disabled", 0, ""}, unset};
  config::Config cfg;
  cfg.desktop.language = "en";
  OpenPage(cfg);
  EXPECT_TRUE(Shown("Upload: No collector set, nothing is sent"));
  EXPECT_TRUE(Shown("No collector set · 0 dropped"));
  EXPECT_FALSE(Shown("Upload: Active"));
}

TEST_F(DiagnosticsPageTest, AFailedLevelReadSkipsTelemetryAndTriesAgainLater) {
  service->levels = base::Err(api::NewError("down", "unavailable", 503));
  OpenPage();
  EXPECT_EQ(service->Calls(), (std::vector<std::string>{"levels"}));
  EXPECT_FALSE(state->loaded);
  EXPECT_EQ(LastToast(), "对应同步渠道当前不可用，请检查插件运行状态。");
  EXPECT_EQ(state->err, LastToast());
  EXPECT_TRUE(Shown("诊断状态不可用"));
  EXPECT_TRUE(Shown("状态不可用"));
  EXPECT_TRUE(Shown("无法读取服务当前有效日志等级，临时调试操作暂不可用。"));
  EXPECT_TRUE(Disabled(Role::kButton, "临时调试 15m"));
  // The switches edit the configuration and stay usable.
  EXPECT_FALSE(Disabled(Role::kSwitch, "发送使用数据与诊断"));

  service->levels = LogLevels{{"info", "info", "config", {}}, {"warn", "warn", "config", {}}};
  clock.Advance(5'001);
  Frame();
  Settled();
  EXPECT_TRUE(state->loaded);
  EXPECT_TRUE(state->err.empty());
  EXPECT_TRUE(Shown("当前上传：已启用"));
}

TEST_F(DiagnosticsPageTest, OverridesGoToTheServiceAndAreReadBack) {
  int64_t now = clock.Now();
  // The local target is already overridden: its row offers the reset, the upload row the debug.
  service->levels =
      LogLevels{{"info", "debug", "override", now + 600'000}, {"warn", "warn", "config", {}}};
  OpenPage();
  EXPECT_TRUE(DiagnosticsOverrideActive(*state));
  EXPECT_TRUE(Shown("临时调试 debug · 剩余 10:00"));

  service->changed = LogLevels{{"info", "debug", "override", now + 600'000},
                               {"warn", "debug", "override", now + 900'000}};
  Click(Role::kButton, "临时调试 15m");
  Settled();
  std::vector<std::string> calls = service->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[2], "set remote debug 900");
  // Read again at the next frame.
  Settled();
  calls = service->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3], "levels");

  service->changed = LogLevels{{"info", "info", "config", {}}, {"warn", "warn", "config", {}}};
  service->levels = service->changed;
  Click(Role::kButton, "恢复默认");
  Settled();
  EXPECT_EQ(service->Calls()[5], "reset local");
  Settled();
  EXPECT_FALSE(DiagnosticsOverrideActive(*state));
  EXPECT_FALSE(Shown("恢复默认"));

  // A refused override is an error toast and leaves the page unloaded.
  service->changed = base::Err(api::NewError("nope", "invalid", 400));
  Click(Role::kButton, "临时调试 15m");
  Settled();
  EXPECT_FALSE(state->loaded);
  EXPECT_EQ(LastToast(), "配对码或票据格式无效，请检查后重试。");
}

TEST_F(DiagnosticsPageTest, TheMasterSwitchDimsTheSignalsAndSaves) {
  OpenPage();
  EXPECT_FALSE(Dimmed("signal-metrics"));
  Toggle("发送使用数据与诊断");
  SettleSave();
  std::vector<config::Config> saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].telemetry.enabled);
  EXPECT_TRUE(saved[0].telemetry.metrics.enabled) << "each signal's choice is kept";
  Frame();
  for (std::string_view key :
       {"signal-logs", "signal-metrics", "signal-traces", "signal-analytics"}) {
    EXPECT_TRUE(Dimmed(key)) << key;
  }
  EXPECT_FALSE(Disabled(Role::kSwitch, "性能指标")) << "dimmed, not disabled";
  EXPECT_TRUE(Shown("总开关已关闭"));
}

TEST_F(DiagnosticsPageTest, HostActionsReportTheirOutcome) {
  struct Case {
    const char* name;
    bool export_logs;
    base::Result<std::string> answer;
    const char* toast;
    const char* notice;
  } cases[] = {
      {"exported", true, std::string("/tmp/zuvi-diagnostics.zip"), "日志已导出",
       "日志已导出：/tmp/zuvi-diagnostics.zip"},
      {"cancelled", true, std::string(), "已取消导出。", "已取消导出。"},
      {"failed", true, base::Err("disk /secret full"), "诊断操作失败，请重试。", ""},
      {"logs opened", false, std::string(), "已请求打开日志目录。", "已请求打开日志目录。"},
      {"logs not opened", false, base::Err("no file manager"), "诊断操作失败，请重试。", ""},
  };
  base::Result<std::string> answer = std::string();
  actions.export_logs = [&](const base::Context&) { return answer; };
  actions.open_logs = [&](const base::Context&) -> base::Status {
    if (!answer) return base::Err(answer.error());
    return {};
  };
  OpenPage();
  for (const Case& c : cases) {
    answer = c.answer;
    Click(Role::kButton, c.export_logs ? "导出诊断日志" : "打开日志目录");
    Settled();
    EXPECT_EQ(LastToast(), c.toast) << c.name;
    EXPECT_EQ(state->notice, c.notice) << c.name;
    EXPECT_EQ(state->err.empty(), c.answer.has_value()) << c.name;
  }
  ASSERT_FALSE(v().toasts.items().empty());
  EXPECT_EQ(v().toasts.items().size(), 1u) << "each outcome replaces the previous toast";
}

TEST_F(DiagnosticsPageTest, AMissingHostActionIsSaidAndItsButtonIsOff) {
  OpenPage();
  EXPECT_TRUE(Disabled(Role::kButton, "导出诊断日志"));
  EXPECT_TRUE(Disabled(Role::kButton, "打开日志目录"));
  RunDiagnosticsAction(v(), state, true);
  EXPECT_FALSE(state->busy);
  EXPECT_EQ(state->err, "当前宿主不支持此操作。");
  EXPECT_EQ(LastToast(), "当前宿主不支持此操作。");
}

}  // namespace
}  // namespace zuvi::desktopui::settings
