// Every route of the local API is answered over the socket: the served ones by their handlers,
// the ones without an engine side by an "unsupported" error reply, never by the router's 404 or
// 405; a path outside the API is not found.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "internal/localapi/errors.h"

namespace zuvi::daemon {
namespace {

using RouteTableTest = testing::ServiceTest;

struct Route {
  const char* method;
  const char* target;
};

// The request routes the service serves, with placeholder identifiers. The long-lived streams
// (GET /v1/events, POST /v1/service/leases) have tests of their own.
const Route kServed[] = {
    {"GET", "/v1/service"},
    {"POST", "/v1/service/stop"},  // names another generation: refused, the service stays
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
    {"GET", "/v1/sync-backends"},
    {"GET", "/v1/code"},
    {"POST", "/v1/code"},
    {"DELETE", "/v1/code"},
    {"POST", "/v1/join"},
    {"POST", "/v1/peers"},
    {"POST", "/v1/pairing-ticket"},
    {"GET", "/v1/candidates"},
    {"POST", "/v1/candidates/c1/pair"},
    {"POST", "/v1/candidates/c1/ignore"},
    {"PATCH", "/v1/bindings/b1"},
    {"DELETE", "/v1/bindings/b1?revision=3"},
    {"GET", "/v1/history"},
    {"GET", "/v1/history?"},
    {"GET", "/v1/history/tags"},
    {"GET", "/v1/history/h1"},
    {"PATCH", "/v1/history/h1"},
    {"DELETE", "/v1/history/h1?revision=1"},
    {"POST", "/v1/history/deletions"},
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
    {"DELETE", "/v1/received/r1"},
    {"GET", "/v1/received/r1/content?part=0"},
    {"GET", "/v1/capabilities"},
    {"GET", "/v1/file-cache"},
    {"GET", "/v1/clipboard"},
    {"PUT", "/v1/clipboard"},
    {"GET", "/v1/audit/traces"},
    {"GET", "/v1/audit/traces/t1"},
    {"POST", "/v1/audit/clear"},
    {"PUT", "/v1/audit/retention"},
    {"POST", "/v1/audit/capture-block"},
    {"POST", "/v1/audit/export"},
    {"POST", "/v1/audit/perf/process"},
    {"GET", "/v1/audit/perf"},
    {"GET", "/v1/audit/perf?runtime=lua&window=1h"},
    {"GET", "/v1/audit/perf/background?limit=5"},
    {"GET", "/v1/plugins"},
    {"GET", "/v1/actions"},
    {"POST", "/v1/plugins/p1/start"},
    {"POST", "/v1/plugins/p1/stop"},
    {"DELETE", "/v1/plugins/p1"},
    {"POST", "/v1/plugins/p1/rollback"},
    {"GET", "/v1/plugins/p1/settings"},
    {"PUT", "/v1/plugins/p1/settings"},
    {"POST", "/v1/history/h1/actions/copy"},
    {"POST", "/v1/history/h1/actions/test.plugin/copy"},
    {"GET", "/v1/history/h1/annotations"},
    {"POST", "/v1/history/h1/enrich"},
    {"GET", "/v1/history/h1/annotations/builtin.preview/link/assets/image"},
    {"GET", "/v1/diagnostics/log-level"},
    {"PUT", "/v1/diagnostics/log-level"},
    {"DELETE", "/v1/diagnostics/log-level?target=local"},
    {"GET", "/v1/diagnostics/telemetry"},
    {"POST", "/v1/diagnostics/resource-sample"},
    {"POST", "/v1/diagnostics/quick-panel-sample"},
    {"POST", "/v1/diagnostics/exception"},
    {"GET", "/v1/cue"},
    {"POST", "/v1/cue/q1/dismiss"},
    {"POST", "/v1/cue/q1/keepalive"},
    {"POST", "/v1/cue/trigger"},
    {"GET", "/v1/external-api/token"},
    {"POST", "/v1/external-api/token"},
    {"POST", "/v1/external-api/token/rotate"},
    {"POST", "/v1/desktop/clipboard/enable"},
    {"POST", "/v1/desktop/clipboard/apply"},
    {"POST", "/v1/desktop/clipboard/match"},
    {"POST", "/v1/desktop/notifications/enable"},
    {"POST", "/v1/desktop/notifications/disable"},
    {"DELETE", "/v1/service/leases/l1"},
    {"POST", "/v1/desktop/update/register"},
    {"GET", "/v1/desktop/update/status"},
    {"POST", "/v1/desktop/update/preferences"},
    {"POST", "/v1/desktop/update/candidate"},
    {"POST", "/v1/desktop/update/check"},
    {"GET", "/v1/desktop/update/archive/tok1"},
    {"POST", "/v1/channels"},
    {"PATCH", "/v1/channels/ch1"},
    {"DELETE", "/v1/channels/ch1?revision=2"},
    {"POST", "/v1/channels/pair"},
    {"POST", "/v1/plugin-instances"},
    {"POST", "/v1/plugins/install"},
    {"POST", "/v1/desktop/panel-apply/begin"},
    {"POST", "/v1/desktop/panel-apply/complete"},
    {"POST", "/v1/desktop/panel-apply/release"},
};

// The routes whose engine side the service does not have: each answers 501 "unsupported".
const Route kUnsupported[] = {
    {"POST", "/v1/transfers"},      {"GET", "/v1/transfers/t1"},
    {"DELETE", "/v1/transfers/t1"}, {"POST", "/v1/receive"},
    {"POST", "/v1/adapter"},        {"GET", "/v1/adapter/content?lease=l1&part=p1"},
};

const Route kNotServed[] = {
    {"GET", "/v1/nothing"}, {"GET", "/v1/history/h1/elsewhere"}, {"POST", "/v1/pending/d1"},
    {"GET", "/v1/cue/q1"},  {"GET", "/v1/audit/perf/other"},     {"GET", "/v2/service"},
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
    EXPECT_NE(api::FindError(st.error()), nullptr)
        << r.method << " " << r.target << ": " << st.error().message();
  }
  for (const Route& r : kNotServed) {
    base::Status st = Send(client_, ctx_, r);
    ASSERT_FALSE(st) << r.method << " " << r.target;
    EXPECT_EQ(st.error().message(), "no such route") << r.method << " " << r.target;
  }
  // The service still serves after every one of them.
  EXPECT_TRUE(client_.Service(ctx_).ok());
}

TEST_F(RouteTableTest, RoutesWithoutAnEngineSideAnswerUnsupported) {
  for (const Route& r : kUnsupported) {
    base::Status st = Send(client_, ctx_, r);
    ASSERT_FALSE(st) << r.method << " " << r.target;
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << r.method << " " << r.target << ": " << st.error().message();
    EXPECT_EQ(e->status, 501) << r.method << " " << r.target;
    EXPECT_EQ(e->reason, "unsupported") << r.method << " " << r.target;
    EXPECT_TRUE(e->message.ends_with(" not supported by this service"))
        << r.method << " " << r.target << ": " << e->message;
  }
}

// Bodies are bounded by their route and by their shape: a record's route takes a megabyte, and a
// body that is not the object a record needs is refused before it is parsed, whatever its size.
TEST_F(RouteTableTest, BodiesOfTheWrongSizeOrShapeAreRefusedAtOnce) {
  const auto array_of = [](size_t bytes) {
    std::string a = "[";
    while (a.size() < bytes) a += "0,";
    a += "0]";
    return a;
  };
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"record route, over its bound", "POST", "/v1/service/stop", array_of(2 << 20), 413,
       "request body too large: this request takes at most 1 MiB"},
      {"content route, over its bound", "POST", "/v1/submissions", array_of(65 << 20), 413,
       "request body too large: this request takes at most 64 MiB"},
      {"record route, an array", "POST", "/v1/service/stop", array_of(600 << 10), 400,
       "invalid request body: json: the body must be a JSON object"},
      {"content route, an array", "POST", "/v1/submissions", array_of(8 << 20), 400,
       "invalid request body: json: the body must be a JSON object"},
      {"content route, an object of too many values", "POST", "/v1/submissions",
       "{\"x\":" + array_of(2 << 20) + "}", 400, "invalid request body: json: more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const api::Error e = Refusal(c.method, c.target, c.body);
    EXPECT_EQ(e.status, c.status);
    EXPECT_TRUE(e.message.starts_with(c.message)) << e.message;
  }
  EXPECT_TRUE(client_.Service(ctx_).ok());
}

// Without a local catalogue the marketplace is unavailable (not unsupported), whatever the mirror.
TEST_F(RouteTableTest, MarketplaceWithoutACatalogueIsUnavailable) {
  for (bool refresh : {false, true}) {
    auto m = client_.PluginMarketplace(ctx_, refresh);
    ASSERT_FALSE(m.ok());
    const api::Error* e = api::FindError(m.status.error());
    ASSERT_NE(e, nullptr) << m.error().message();
    EXPECT_EQ(e->reason, "unavailable");
    EXPECT_NE(e->message.find("ZUVI_PLUGIN_CATALOGUE"), std::string::npos) << e->message;
  }
}

}  // namespace
}  // namespace zuvi::daemon
