#include <gtest/gtest.h>

#include <atomic>

#include "base/clock.h"
#include "base/fs.h"
#include "internal/observability/controller.h"
#include "internal/observability/generation.h"
#include "internal/observability/handler.h"
#include "internal/observability/test_util.h"
#include "internal/rendezvous/http.h"

namespace zuvi::observability {
namespace {

using testing::ReadSegments;
using testing::TempDir;

class LevelsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Controller> Make(Config config) {
    Options o;
    o.dir = dir_.path();
    o.config = std::move(config);
    o.clock = &clock_;
    o.changed = [this] { changed_.fetch_add(1); };
    return Controller::NewLocal(std::move(o));
  }
  std::unique_ptr<Controller> MakeFull() { return Make(Default()); }

  TempDir dir_;
  base::ManualClock clock_{1'800'000'000'000};
  std::atomic<int> changed_{0};
};

TEST_F(LevelsTest, SetLevelRefusesBadArguments) {
  auto c = MakeFull();
  struct Case {
    std::string target, level;
    int64_t seconds;
    bool reset;
    std::string error;  // empty: accepted
  } cases[] = {
      {"local", "debug", 0, false, "invalid level or duration"},
      {"local", "debug", 3601, false, "invalid level or duration"},
      {"local", "trace", 60, false, "invalid level or duration"},
      {"remote", "", 60, false, "invalid level or duration"},
      {"local", "", 0, true, ""},
      {"remote", "debug", 3600, false, ""},
      {"local", "error", 1, false, ""},
      {"other", "debug", 60, false, "invalid target"},
      {"other", "", 0, true, "invalid target"},
      {"", "info", 60, false, "invalid target"},
  };
  for (const Case& k : cases) {
    auto got = c->SetLevel(k.target, k.level, k.seconds, k.reset);
    if (k.error.empty()) {
      EXPECT_TRUE(got.has_value()) << k.target << " " << k.level << " " << k.seconds;
    } else {
      ASSERT_FALSE(got.has_value()) << k.target << " " << k.level;
      EXPECT_EQ(got.error().message(), k.error);
    }
  }
}

TEST_F(LevelsTest, OverrideEndsAtItsDeadline) {
  auto c = MakeFull();
  auto set = c->SetLevel("remote", "debug", 60, false);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->remote.source, "override");
  EXPECT_EQ(set->remote.effective_level, "debug");
  EXPECT_EQ(set->remote.configured_level, "warn");
  EXPECT_EQ(set->remote.expires_at_ms, clock_.Now() + 60'000);
  EXPECT_EQ(set->local.source, "config");
  int before = changed_.load();
  clock_.Advance(59'999);
  EXPECT_EQ(c->Levels().remote.source, "override");
  clock_.Advance(1);  // the timer fires
  EXPECT_GT(changed_.load(), before);
  LogLevelState after = c->Levels();
  EXPECT_EQ(after.remote.source, "config");
  EXPECT_EQ(after.remote.effective_level, "warn");
  EXPECT_FALSE(after.remote.expires_at_ms.has_value());
}

TEST_F(LevelsTest, AReplacedOverrideIsNotEndedByTheFirstTimer) {
  auto c = MakeFull();
  ASSERT_TRUE(c->SetLevel("local", "debug", 60, false));
  clock_.Advance(30'000);
  ASSERT_TRUE(c->SetLevel("local", "error", 600, false));
  clock_.Advance(30'000);
  LogLevelState s = c->Levels();
  EXPECT_EQ(s.local.source, "override");
  EXPECT_EQ(s.local.effective_level, "error");
  EXPECT_EQ(s.local.expires_at_ms, clock_.Now() + 570'000);
  ASSERT_TRUE(c->SetLevel("local", "", 0, true));
  EXPECT_EQ(c->Levels().local.source, "config");
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(LevelsTest, TheLocalOverrideDecidesWhatIsWritten) {
  Config cfg = Default();
  cfg.logging.level = "warn";
  auto c = Make(cfg);
  c->Logger().Info("engine.started");
  ASSERT_TRUE(c->SetLevel("local", "debug", 60, false));
  c->Logger().Debug("engine.stopped");
  ASSERT_TRUE(c->FlushLocal(base::Context::Background()));
  std::string lines = ReadSegments(dir_.Sub("logs"));
  EXPECT_EQ(lines.find("engine.started"), std::string::npos) << lines;
  EXPECT_NE(lines.find("diagnostics.changed"), std::string::npos) << lines;
  EXPECT_NE(lines.find("engine.stopped"), std::string::npos) << lines;
}

TEST_F(LevelsTest, TheLocalFormReportsNothingConfigured) {
  Options o;
  o.dir = dir_.path();
  auto c = Controller::NewLocal(std::move(o));
  EXPECT_EQ(ToJson(c->Levels()),
            "{\"local\":{\"configured_level\":\"\",\"effective_level\":\"\",\"source\":\"config\","
            "\"expires_at_ms\":null,\"dropped_records\":0},\"remote\":{\"configured_level\":\"\","
            "\"effective_level\":\"\",\"source\":\"config\",\"expires_at_ms\":null,"
            "\"dropped_records\":0},\"telemetry_enabled\":false,\"remote_logs_enabled\":false}");
  EXPECT_EQ(c->LocalLevel(), "info");
}

TEST_F(LevelsTest, WithoutAnEndpointEverySignalIsNotConfigured) {
  auto c = MakeFull();
  c->Apply(Default());
  TelemetryState t = c->Telemetry();
  EXPECT_TRUE(t.configured_enabled);
  EXPECT_TRUE(t.effective_enabled);
  EXPECT_TRUE(t.restart_required.empty());
  for (const SignalState* s : {&t.logs, &t.metrics, &t.traces}) {
    EXPECT_TRUE(s->requested_enabled);
    EXPECT_EQ(s->state, "degraded");
    EXPECT_EQ(s->last_error_code, "not_configured");
  }
  EXPECT_EQ(ToJson(t),
            "{\"configured_enabled\":true,\"effective_enabled\":true,\"restart_required\":[],"
            "\"credential_configured\":false,\"logs\":{\"requested_enabled\":true,\"state\":"
            "\"degraded\",\"last_error_code\":\"not_configured\",\"dropped_records\":0,"
            "\"export_failures\":0},\"metrics\":{\"requested_enabled\":true,\"state\":\"degraded\","
            "\"last_error_code\":\"not_configured\",\"dropped_records\":0,\"export_failures\":0},"
            "\"analytics\":{\"requested_enabled\":true,\"state\":\"starting\",\"last_error_code\":"
            "null,\"dropped_records\":0,\"export_failures\":0,\"pending_records\":0},\"traces\":{"
            "\"requested_enabled\":true,\"state\":\"degraded\",\"last_error_code\":"
            "\"not_configured\",\"dropped_records\":0,\"export_failures\":0}}");
  // Analytics waits for the product to start, and then has no endpoint either.
  c->EnableProduct("desktop");
  EXPECT_EQ(c->Telemetry().analytics.state, "degraded");
  EXPECT_EQ(c->Telemetry().analytics.last_error_code, "not_configured");
}

TEST_F(LevelsTest, AnEndpointNamedAfterStartNeedsARestart) {
  auto c = MakeFull();
  Config cfg = Default();
  cfg.telemetry.endpoint = "https://collector.example";
  c->Apply(cfg);
  TelemetryState t = c->Telemetry();
  EXPECT_EQ(t.restart_required, std::vector<std::string>{"telemetry.endpoint"});
  for (const SignalState* s : {&t.logs, &t.metrics, &t.traces}) {
    EXPECT_EQ(s->state, "degraded");
    EXPECT_EQ(s->last_error_code, "restart_required");
  }
  // Switching signals off clears their state.
  cfg.telemetry.enabled = false;
  c->Apply(cfg);
  t = c->Telemetry();
  EXPECT_FALSE(t.effective_enabled);
  for (const SignalState* s : {&t.logs, &t.metrics, &t.traces}) {
    EXPECT_FALSE(s->requested_enabled);
    EXPECT_EQ(s->state, "disabled");
    EXPECT_FALSE(s->last_error_code.has_value());
  }
}

TEST_F(LevelsTest, SwitchingMetricsOffClearsTheStartupJournal) {
  auto c = MakeFull();
  ASSERT_TRUE(base::MkdirAll(dir_.Sub("startup-metrics/desktop/a1"), 0700));
  ASSERT_TRUE(
      base::AtomicReplace(dir_.Sub("startup-metrics/desktop/epoch"), std::string_view("e1")));
  Config cfg = Default();
  cfg.telemetry.metrics.enabled = false;
  c->Apply(cfg);
  EXPECT_FALSE(base::Lstat(dir_.Sub("startup-metrics/desktop/epoch")));
  EXPECT_EQ(c->Telemetry().metrics.state, "disabled");
}

TEST_F(LevelsTest, ExportOutcomesMoveTheSignalState) {
  auto c = MakeFull();
  auto gen = base::Context::Background();
  int before = changed_.load();
  c->Exported(Signal::kRemoteLogs, base::Err(base::Error("export answered with HTTP status 429")),
              gen, 429);
  TelemetryState t = c->Telemetry();
  EXPECT_EQ(t.logs.state, "degraded");
  EXPECT_EQ(t.logs.last_error_code, "rate_limited");
  EXPECT_EQ(t.logs.export_failures, 1u);
  EXPECT_EQ(c->Failures(Signal::kRemoteLogs, 3), 1u);
  EXPECT_EQ(changed_.load(), before + 1);
  // A new code alone is no change of state.
  c->Exported(Signal::kRemoteLogs, base::Err(base::Error("refused")), gen, 500);
  EXPECT_EQ(changed_.load(), before + 1);
  EXPECT_EQ(c->Telemetry().logs.last_error_code, "unavailable");
  c->Exported(Signal::kRemoteLogs, {}, gen, 200);
  EXPECT_EQ(c->Telemetry().logs.state, "active");
  EXPECT_EQ(changed_.load(), before + 2);
  // The outcome of a generation that was stopped is ignored.
  auto [stopped, cancel] = base::WithCancel(gen);
  cancel();
  c->Exported(Signal::kRemoteLogs, base::Err(base::Error("late")), stopped, 0);
  EXPECT_EQ(c->Telemetry().logs.state, "active");
  ASSERT_TRUE(c->FlushLocal(base::Context::Background()));
  EXPECT_NE(ReadSegments(dir_.Sub("logs")).find("\"code\":\"rate_limited\""), std::string::npos);
}

TEST_F(LevelsTest, ExportCodes) {
  struct Case {
    base::Error err;
    int status;
    std::string code;
  } cases[] = {
      {base::Error("x"), 401, "unauthorized"},
      {base::Error("x"), 403, "unauthorized"},
      {base::Error("x"), 429, "rate_limited"},
      {base::Error(rendezvous::kErrResolve), 0, "dns"},
      {base::Error(rendezvous::kErrCertificate), 0, "tls"},
      {base::Error(base::kDeadlineExceeded), 0, "timeout"},
      {base::Error(rendezvous::kErrTimedOut), 0, "timeout"},
      {base::Error("upstream said 429"), 0, "rate_limited"},
      {base::Error("upstream said 403"), 0, "unauthorized"},
      {base::Error("tls alert"), 0, "tls"},
      {base::Error("connection refused"), 0, "unavailable"},
      {base::Error("x"), 500, "unavailable"},
  };
  for (const Case& k : cases) EXPECT_EQ(ExportCode(k.err, k.status), k.code) << k.err.message();
}

TEST_F(LevelsTest, AClosedControllerRefusesAndReportsOff) {
  auto c = MakeFull();
  c->Apply(Default());
  ASSERT_TRUE(c->SetLevel("local", "debug", 60, false));
  c->Close(base::Context::Background());
  c->Close(base::Context::Background());  // returns at once
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  auto set = c->SetLevel("local", "debug", 60, false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "unavailable");
  Config off = Default();
  off.telemetry.enabled = false;
  c->Apply(off);
  TelemetryState t = c->Telemetry();
  EXPECT_FALSE(t.effective_enabled);
  EXPECT_TRUE(t.logs.requested_enabled);  // Apply did nothing
  EXPECT_FALSE(c->Levels().telemetry_enabled);
  EXPECT_FALSE(c->Logger().Enabled(base::LogLevel::kError));
}

}  // namespace
}  // namespace zuvi::observability

namespace zuvi::observability {
namespace {

syncdiag::Record Transfer(std::string direction) {
  syncdiag::Record r;
  r.kind = "transfer";
  r.direction = std::move(direction);
  r.content_kind = "text";
  r.result = "succeeded";
  r.path = "direct";
  r.declared = 2048;
  r.bytes = 2048;
  r.duration_nanos = 1'999'999;
  r.body_duration_nanos = 3'000'000;
  r.write_slot_wait_nanos = 4'500'000;
  r.ack_wait_nanos = 5'000'000;
  return r;
}

TEST_F(LevelsTest, SyncDebugLinesAreWrittenOnlyAtDebug) {
  auto c = MakeFull();
  syncdiag::Record conn;
  conn.kind = "connection";
  conn.phase = "dial";
  conn.direction = "outgoing";
  conn.result = "failed";
  conn.reason = "timeout";
  conn.duration_nanos = 1'999'999;
  c->LogSyncConnection(conn);  // the level is "info": nothing
  c->LogSyncTransfer(Transfer("incoming"));
  ASSERT_TRUE(c->SetLevel("local", "debug", 60, false).has_value());
  c->LogSyncConnection(conn);
  c->LogSyncTransfer(Transfer("incoming"));
  c->LogSyncTransfer(Transfer("outgoing"));
  syncdiag::Record bad = conn;
  bad.reason = "a peer's name";
  c->LogSyncConnection(bad);  // refused by the record's own check, not counted
  ASSERT_TRUE(c->FlushLocal(base::Context::Background()));
  std::string lines = ReadSegments(dir_.Sub("logs"));
  std::vector<std::string> sync;
  for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = lines.substr(at, end - at);
    if (line.find("\"msg\":\"sync.") == std::string::npos) continue;
    sync.push_back(line.substr(0, line.find(",\"time\"")));
  }
  EXPECT_EQ(
      sync,
      (std::vector<std::string>{
          "{\"direction\":\"outgoing\",\"duration_ms\":1,\"level\":\"DEBUG\",\"msg\":"
          "\"sync.connection\",\"phase\":\"dial\",\"reason\":\"timeout\",\"result\":\"failed\"",
          "{\"body_ms\":3,\"content_kind\":\"text\",\"declared_bytes\":2048,\"direction\":"
          "\"incoming\",\"level\":\"DEBUG\",\"msg\":\"sync.transfer\",\"path\":\"direct\","
          "\"result\":\"succeeded\"",
          "{\"ack_ms\":5,\"body_ms\":3,\"content_kind\":\"text\",\"declared_bytes\":2048,"
          "\"direction\":\"outgoing\",\"level\":\"DEBUG\",\"msg\":\"sync.transfer\",\"path\":"
          "\"direct\",\"result\":\"succeeded\""}));
  // The tails: only the outgoing transfer has a write-slot wait; durations are truncated.
  ASSERT_NE(lines.find("\"write_slot_ms\":4"), std::string::npos);
  EXPECT_EQ(lines.find("\"write_slot_ms\":4"), lines.rfind("\"write_slot_ms\":4"));
  EXPECT_NE(lines.find("\"total_ms\":1,\"transferred_bytes\":2048}"), std::string::npos);
  EXPECT_EQ(c->DroppedTotal(Signal::kLocalLogs), 0u);
}

}  // namespace
}  // namespace zuvi::observability
