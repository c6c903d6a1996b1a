// Plugin performance over the socket: the report, the background history and the desktop's
// process registrations.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "internal/localapi/errors.h"
#include "platform/host.h"

namespace zuvi::daemon {
namespace {

using PerfRoutesTest = testing::ServiceTest;

TEST_F(PerfRoutesTest, ARoleIsUnregisteredOnlyWhileItNamesThatProcess) {
  const int pid = platform::CurrentPid();
  auto last = [&]() -> std::optional<engine::audittrail::PerfPoint> {
    auto points = svc_->perf_tracker().Points("system.gui");
    if (points.empty()) return std::nullopt;
    return points.back();
  };
  ASSERT_TRUE(client_.RegisterAuditPerfProcess(ctx_, "gui", pid));
  ASSERT_TRUE(last());
  EXPECT_EQ(last()->pid, pid);
  EXPECT_TRUE(last()->running);

  // Another process took the role meanwhile: this removal is a success that changes nothing.
  ASSERT_TRUE(client_.UnregisterAuditPerfProcess(ctx_, "gui", pid + 1));
  EXPECT_TRUE(last()->running);
  ASSERT_TRUE(client_.UnregisterAuditPerfProcess(ctx_, "gui", pid));
  EXPECT_FALSE(last()->running);
}

TEST_F(PerfRoutesTest, BadRegistrationsAreRefused) {
  const std::vector<std::string> bodies = {
      R"({"role":"printer","pid":42})",      // not a desktop role
      R"({"role":"vazez","pid":42})",        // the service samples itself
      R"({"role":"gui","pid":-3})",          // not a process
      R"({"role":"gui","pid":4294967297})",  // out of range
      R"({"role":"gui","pid":0})",           // a removal that names no process
      R"({"role":"gui","pid":"42"})",        // not a number
      R"([1])",
  };
  for (const std::string& body : bodies) {
    base::Status st =
        client_.DoWithStatus(ctx_, "POST", "/v1/audit/perf/process", body, nullptr, 204);
    EXPECT_EQ(api::ReasonOf(st), "invalid_argument") << body;
  }
  EXPECT_TRUE(svc_->perf_tracker().Points("system.gui").empty());
}

// The string value of key in v, or empty.
std::string Str(const base::json::Value& v, std::string_view key) {
  const base::json::Value* f = v.Find(key);
  return f ? f->string_value() : std::string();
}

TEST_F(PerfRoutesTest, TheReportCoversTheServiceAndTheRegisteredRoles) {
  const int pid = platform::CurrentPid();
  ASSERT_TRUE(client_.RegisterAuditPerfProcess(ctx_, "helper", pid));
  auto r = client_.GetAuditPluginPerf(ctx_, " 15m ", "core", 0, 0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(Str(*r, "window"), "15m");
  ASSERT_NE(r->Find("sample_interval_ms"), nullptr);
  EXPECT_EQ(*r->Find("sample_interval_ms")->ToInt64(), 5000);
  // The service keeps its history in the audit trail, so the reply tells the trail's state.
  const base::json::Value* availability = r->Find("availability");
  ASSERT_NE(availability, nullptr);
  EXPECT_FALSE(Str(*availability, "status").empty());
  const base::json::Value* plugins = r->Find("plugins");
  ASSERT_NE(plugins, nullptr);
  std::vector<std::string> ids;
  for (const base::json::Value& p : plugins->items()) {
    ids.push_back(Str(p, "id"));
    EXPECT_EQ(Str(p, "runtime"), "core") << Str(p, "id");
  }
  EXPECT_NE(std::find(ids.begin(), ids.end(), "system.vazez"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "system.helper"), ids.end());

  // A range in the past: a custom window with nothing sampled in it.
  auto past = client_.GetAuditPluginPerf(ctx_, "", "", 1000, 2000);
  ASSERT_TRUE(past.ok()) << past.error().message();
  EXPECT_EQ(Str(*past, "window"), "custom");
  ASSERT_NE(past->Find("timestamps_ms"), nullptr);
  EXPECT_TRUE(past->Find("timestamps_ms")->items().empty());
}

TEST_F(PerfRoutesTest, TheBackgroundHistoryIsEmptyWhileAWindowWasNeverClosed) {
  auto r = client_.GetAuditBackgroundPerf(ctx_, 0, 0, 0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->summary.is_null());
  EXPECT_EQ(r->sessions.ToJson(), "[]");
}

TEST_F(PerfRoutesTest, BadQueriesAreRefused) {
  struct Case {
    std::string target, message;
  };
  const Case cases[] = {
      {"/v1/audit/perf?until_ms=5", "invalid performance time range"},
      {"/v1/audit/perf?since_ms=9&until_ms=5", "invalid performance time range"},
      {"/v1/audit/perf/background?limit=101", "invalid background performance limit"},
      {"/v1/audit/perf/background?since_ms=5", "invalid performance time range"},
      {"/v1/audit/perf?since_ms=-1&until_ms=5", ""},  // not a count
      {"/v1/audit/perf/background?limit=x", ""},
  };
  for (const Case& c : cases) {
    base::Status st = client_.DoWithStatus(ctx_, "GET", c.target, std::nullopt, nullptr, 200);
    ASSERT_FALSE(st) << c.target;
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << c.target;
    EXPECT_EQ(e->reason, "invalid_argument") << c.target;
    EXPECT_EQ(e->status, 400) << c.target;
    if (!c.message.empty()) {
      EXPECT_EQ(e->message, c.message) << c.target;
    }
  }
}

}  // namespace
}  // namespace zuvi::daemon
