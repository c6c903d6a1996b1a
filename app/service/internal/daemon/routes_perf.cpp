// Performance sampling of the desktop's own processes: each role registers the process that
// plays it, and removes the registration only while it still names that process.
#include <limits>
#include <string>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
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
  static constexpr auto kList = std::tuple{Field("role", &R::role), Field("pid", &R::pid),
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

}  // namespace

void AddPerfRoutes(httpd::Router& r, Service& svc) {
  r.Handle("POST", "/v1/audit/perf/process",
           [&svc](const base::Context&, const Request& req, const Params&) {
             return PerfProcess(svc, req);
           });
}

}  // namespace zuvi::daemon
