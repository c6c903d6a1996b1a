// Every route the service serves is found by the router over the socket (whatever the handler
// then answers), and a path it does not serve is not.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"

namespace zuvi::daemon {
namespace {

using RouteTableTest = testing::ServiceTest;

struct Route {
  const char* method;
  const char* target;
};

// The request routes (the long-lived streams /v1/events and POST /v1/service/leases aside),
// with placeholder identifiers.
const Route kServed[] = {
    {"GET", "/v1/service"},
    {"GET", "/v1/status"},
    {"POST", "/v1/network/changed"},
    {"GET", "/v1/config"},
    {"PUT", "/v1/config"},
    {"POST", "/v1/devices/refresh"},
    {"GET", "/v1/pending"},
    {"POST", "/v1/pending/d1/approve"},
    {"POST", "/v1/pending/d1/reject"},
    {"DELETE", "/v1/peers/d1"},
    {"DELETE", "/v1/peers/d1?revision=3"},
    {"PATCH", "/v1/peers/d1"},
    {"PATCH", "/v1/bindings/b1"},
    {"DELETE", "/v1/bindings/b1?revision=3"},
    {"GET", "/v1/history"},
    {"GET", "/v1/history?"},
    {"GET", "/v1/history/tags"},
    {"GET", "/v1/history/h1"},
    {"PATCH", "/v1/history/h1"},
    {"DELETE", "/v1/history/h1?revision=1"},
    {"POST", "/v1/history/h1/use"},
    {"GET", "/v1/history/h1/folder"},
    {"GET", "/v1/history/h1/content?part=0"},
    {"POST", "/v1/history/search"},
    {"POST", "/v1/history/search/counts"},
    {"POST", "/v1/history/search/candidates"},
    {"POST", "/v1/submissions"},
    {"GET", "/v1/submissions/r1"},
    {"DELETE", "/v1/submissions/r1"},
    {"GET", "/v1/operations"},
    {"GET", "/v1/operations?active=true&history_id=h1"},
    {"GET", "/v1/operations/o1"},
    {"POST", "/v1/operations/o1/discard"},
    {"GET", "/v1/received"},
    {"GET", "/v1/capabilities"},
    {"GET", "/v1/file-cache"},
    {"GET", "/v1/clipboard"},
    {"PUT", "/v1/clipboard"},
    {"GET", "/v1/diagnostics/log-level"},
    {"PUT", "/v1/diagnostics/log-level"},
    {"DELETE", "/v1/diagnostics/log-level?target=local"},
    {"GET", "/v1/diagnostics/telemetry"},
    {"POST", "/v1/diagnostics/resource-sample"},
    {"POST", "/v1/diagnostics/quick-panel-sample"},
    {"POST", "/v1/diagnostics/exception"},
    {"GET", "/v1/external-api/token"},
    {"POST", "/v1/external-api/token"},
    {"POST", "/v1/external-api/token/rotate"},
    {"POST", "/v1/desktop/clipboard/enable"},
    {"POST", "/v1/desktop/clipboard/apply"},
    {"POST", "/v1/desktop/clipboard/match"},
    {"DELETE", "/v1/service/leases/l1"},
};

const Route kNotServed[] = {
    {"GET", "/v1/nothing"},
    {"GET", "/v1/history/h1/elsewhere"},
    {"POST", "/v1/pending/d1"},
    {"GET", "/v2/service"},
};

base::Status Send(const api::Client& c, const base::Context& ctx, const Route& r) {
  std::string method = r.method;
  std::optional<std::string> body;
  if (method != "GET" && method != "DELETE") body = "{}";
  return c.DoWithStatus(ctx, method, r.target, body, nullptr, 200);
}

TEST_F(RouteTableTest, ServedRoutesAreFoundAndOthersAreNot) {
  for (const Route& r : kServed) {
    base::Status st = Send(client_, ctx_, r);
    if (st) continue;
    EXPECT_NE(st.error().message(), "no such route") << r.method << " " << r.target;
    EXPECT_NE(st.error().message(), "method not allowed") << r.method << " " << r.target;
  }
  for (const Route& r : kNotServed) {
    base::Status st = Send(client_, ctx_, r);
    ASSERT_FALSE(st) << r.method << " " << r.target;
    EXPECT_EQ(st.error().message(), "no such route") << r.method << " " << r.target;
  }
  // The service still serves after every one of them.
  EXPECT_TRUE(client_.Service(ctx_).ok());
}

}  // namespace
}  // namespace zuvi::daemon
