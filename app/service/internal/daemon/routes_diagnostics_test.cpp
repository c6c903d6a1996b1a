// Diagnostics routes over the socket: timed log-level overrides, the telemetry state, and the
// reports of the desktop roles, kept or refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "internal/observability/controller.h"
#include "internal/observability/exceptions.h"
#include "internal/observability/quick_panel.h"
#include "internal/observability/resource.h"

namespace zuvi::daemon {
namespace {

namespace fs = std::filesystem;

class DiagnosticsRoutesTest : public testing::ServiceTest {
 protected:
  // The text of every file in the profile's logs whose name starts with prefix.
  std::string LogFiles(std::string_view prefix) {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir_ + "/home/logs")) {
      if (!e.is_regular_file() || !e.path().filename().string().starts_with(prefix)) continue;
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }

  template <typename T>
  base::json::Raw RawOf(const T& v) {
    auto text = base::json::Marshal(v);
    EXPECT_TRUE(text);
    return base::json::Raw{text ? *text : "{}"};
  }
};

std::string Member(const base::json::Value& v, std::string_view group, std::string_view key) {
  const base::json::Value* g = v.Find(group);
  const base::json::Value* m = g == nullptr ? nullptr : g->Find(key);
  return m == nullptr || m->kind() != base::json::Value::Kind::kString ? "" : m->string_value();
}

TEST_F(DiagnosticsRoutesTest, LogLevelOverridesAreSetCheckedAndReset) {
  auto levels = client_.LogLevels(ctx_);
  ASSERT_TRUE(levels.ok()) << levels.error().message();
  EXPECT_EQ(Member(levels.value, "local", "source"), "config");

  auto set = client_.SetLogLevel(ctx_, "local", "debug", 60);
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_EQ(Member(set.value, "local", "source"), "override");
  EXPECT_EQ(Member(set.value, "local", "effective_level"), "debug");

  struct Case {
    const char* target;
    const char* level;
    int64_t seconds;
    const char* message;
  };
  const Case refused[] = {
      {"elsewhere", "debug", 60, "invalid target"},
      {"remote", "debug", 0, "invalid level or duration"},
      {"remote", "debug", 3601, "invalid level or duration"},
      {"local", "verbose", 60, "invalid level or duration"},
  };
  for (const Case& c : refused) {
    auto r = client_.SetLogLevel(ctx_, c.target, c.level, c.seconds);
    EXPECT_EQ(api::ReasonOf(r.status), "invalid_argument") << c.target << " " << c.level;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(api::ReasonOf(client_.ResetLogLevel(ctx_, "nowhere").status), "invalid_argument");

  auto reset = client_.ResetLogLevel(ctx_, "local");
  ASSERT_TRUE(reset.ok()) << reset.error().message();
  EXPECT_EQ(Member(reset.value, "local", "source"), "config");
}

TEST_F(DiagnosticsRoutesTest, TelemetryStateIsReported) {
  auto t = client_.Telemetry(ctx_);
  ASSERT_TRUE(t.ok()) << t.error().message();
  ASSERT_NE(t.value.Find("configured_enabled"), nullptr);
  // This build names no collector: a signal that is switched on cannot export.
  EXPECT_EQ(Member(t.value, "traces", "state"), "degraded");
  EXPECT_EQ(Member(t.value, "traces", "last_error_code"), "not_configured");
}

// A saved configuration is in force at once, for the engine and for the telemetry.
TEST_F(DiagnosticsRoutesTest, SavedConfigurationReachesTheEngineAndTheTelemetry) {
  auto cfg = client_.Config(ctx_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  auto saved = client_.SaveConfig(ctx_, cfg->revision,
                                  "device_name = \"desk\"\n\n[telemetry]\nenabled = false\n");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  auto t = client_.Telemetry(ctx_);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(Member(t.value, "traces", "state"), "disabled");
  auto status = client_.Status(ctx_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->name, "desk");
}

// A refused sample is counted as a dropped metrics record; an accepted one is not.
TEST_F(DiagnosticsRoutesTest, ResourceSamplesOfDesktopRolesOnly) {
  auto dropped = [this] {
    return svc_->telemetry().Dropped(observability::Signal::kMetrics,
                                     observability::DropReason::kInvalidRecord);
  };
  observability::ResourceSample s;
  s.process_role = "gui";
  s.app_state = "background";
  s.window_seconds = 60;
  s.cpu_seconds = 0.5;
  EXPECT_TRUE(client_.SendResourceSample(ctx_, RawOf(s)));
  EXPECT_EQ(dropped(), 0u);

  observability::ResourceSample service_role = s;
  service_role.process_role = "service";
  observability::ResourceSample empty_window = s;
  empty_window.window_seconds = 0;
  for (const auto& bad : {service_role, empty_window}) {
    EXPECT_EQ(api::ReasonOf(client_.SendResourceSample(ctx_, RawOf(bad))), "invalid_argument");
  }
  EXPECT_EQ(api::ReasonOf(client_.SendResourceSample(ctx_, base::json::Raw{"[1]"})),
            "invalid_argument");
  EXPECT_EQ(dropped(), 3u);
}

TEST_F(DiagnosticsRoutesTest, QuickPanelSamplesReachTheLocalLogAtDebug) {
  ASSERT_TRUE(client_.SetLogLevel(ctx_, "local", "debug", 60).ok());
  observability::QuickPanelSample s;
  s.event = "open_attempt";
  s.trigger = "hotkey";
  s.warmth = "warm";
  s.action = "open";
  s.result = "succeeded";
  ASSERT_TRUE(client_.SendQuickPanelSample(ctx_, RawOf(s)));
  observability::QuickPanelSample bad = s;
  bad.trigger = "telepathy";
  EXPECT_EQ(api::ReasonOf(client_.SendQuickPanelSample(ctx_, RawOf(bad))), "invalid_argument");

  ASSERT_TRUE(svc_->telemetry().FlushLocal(ctx_));
  const std::string logs = LogFiles("");
  EXPECT_NE(logs.find("desktop.quick_panel"), std::string::npos);
  EXPECT_EQ(logs.find("telepathy"), std::string::npos);
}

// Reports go to the telemetry controller; with analytics off (no project key here) they are
// accepted and nothing of them is kept, least of all the unsanitised text.
TEST_F(DiagnosticsRoutesTest, ExceptionReportsAreCheckedAndNeverKeptInTheClear) {
  observability::ExceptionReport r;
  r.process_role = "quick_panel";
  r.type = "runtime.Panic";
  r.value = "secret text /home/someone/notes.txt";
  r.frames.push_back({"zuvi::Panel::Open", "zuvi/app/desktop/panel.cpp", 12, 0, "", true, "", ""});
  ASSERT_TRUE(client_.SendException(ctx_, RawOf(r)));
  // The log's writer makes its folder and writes what is queued on a thread of its own.
  ASSERT_TRUE(svc_->telemetry().FlushLocal(ctx_));
  EXPECT_EQ(LogFiles("crash-pending-"), "");
  EXPECT_EQ(LogFiles("").find("/home/someone"), std::string::npos);

  observability::ExceptionReport unknown_role = r;
  unknown_role.process_role = "someone";
  observability::ExceptionReport no_type = r;
  no_type.type.clear();
  for (const auto& bad : {unknown_role, no_type}) {
    EXPECT_EQ(api::ReasonOf(client_.SendException(ctx_, RawOf(bad))), "invalid_argument");
  }
}

}  // namespace
}  // namespace zuvi::daemon
