// Plugin performance: the report over a window or range, the background session history, and
// the sampling of the desktop's own processes, where each role registers the process that plays
// it and removes the registration only while it still names that process.
#include <limits>
#include <string>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/audit/perf_history.h"
#include "engine/audit/perf_report.h"
#include "engine/audit/plugin_perf.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

struct PerfProcessBody {
  std::string role;
  int64_t pid = 0;           // 0: remove the registration
  int64_t expected_pid = 0;  // with pid 0: the process the registration must still name
};

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::PerfProcessBody> {
  using R = zuvi::daemon::PerfProcessBody;
  static constexpr auto kList = FieldList{Field("role", &R::role), Field("pid", &R::pid),
                                          Field("expected_pid", &R::expected_pid)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {
namespace {

bool ValidPid(int64_t pid) { return pid > 0 && pid <= std::numeric_limits<int>::max(); }

Response PerfProcess(Service& svc, const Request& req) {
  base::Result<PerfProcessBody> body = DecodeBody<PerfProcessBody>(req);
  if (!body) return BadRequest(body.error().message());
  const std::string host = engine::audittrail::HostRoleID(body->role);
  if (host.empty() || host == engine::audittrail::kEngineHostID) {
    return BadRequest("role: not a desktop process role");
  }
  engine::audittrail::PluginPerfTracker& perf = svc.perf_tracker();
  if (body->pid != 0) {
    if (!ValidPid(body->pid)) return BadRequest("pid: not a process ID");
    if (!perf.RegisterHostProcess(body->role, static_cast<int>(body->pid))) {
      return BadRequest("the process cannot be registered for that role");
    }
    return httpd::Response{204, "", {}, ""};
  }
  // A removal names the process it removes; one that was replaced meanwhile stays registered.
  if (!ValidPid(body->expected_pid)) return BadRequest("expected_pid: not a process ID");
  if (!perf.UnregisterHostProcess(body->role, static_cast<int>(body->expected_pid))) {
    return BadRequest("the registration cannot be removed");
  }
  return httpd::Response{204, "", {}, ""};
}

Response PluginPerf(Service& svc, const base::Context& ctx, const Request& req) {
  engine::audittrail::AuditPluginPerfQuery q;
  q.window = req.Query("window");
  q.runtime = req.Query("runtime");
  base::Result<int64_t> since = QueryInt(req, "since_ms");
  if (!since) return BadRequest(since.error().message());
  base::Result<int64_t> until = QueryInt(req, "until_ms");
  if (!until) return BadRequest(until.error().message());
  q.since_ms = *since;
  q.until_ms = *until;
  auto report = engine::audittrail::GetAuditPluginPerf(ctx, svc.perf_tracker(), q);
  if (!report) return ErrorReply(report.error());
  return JsonReply(*report);
}

Response BackgroundPerf(Service& svc, const base::Context& ctx, const Request& req) {
  engine::audittrail::AuditBackgroundPerfQuery q;
  for (auto [key, into] : {std::pair{"since_ms", &q.since_ms}, std::pair{"until_ms", &q.until_ms},
                           std::pair{"limit", &q.limit}}) {
    base::Result<int64_t> v = QueryInt(req, key);
    if (!v) return BadRequest(v.error().message());
    *into = *v;
  }
  auto history = engine::audittrail::GetAuditBackgroundPerf(ctx, svc.perf_tracker(), q);
  if (!history) return ErrorReply(history.error());
  return JsonReply(*history);
}

}  // namespace

void AddPerfRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/audit/perf",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return PluginPerf(svc, ctx, req);
           });
  r.Handle("GET", "/v1/audit/perf/background",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return BackgroundPerf(svc, ctx, req);
           });
  r.Handle("POST", "/v1/audit/perf/process",
           [&svc](const base::Context&, const Request& req, const Params&) {
             return PerfProcess(svc, req);
           });
}

}  // namespace zuvi::daemon
