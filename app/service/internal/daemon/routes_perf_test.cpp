// The desktop's process registrations for performance sampling, over the socket.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zuvi::daemon
