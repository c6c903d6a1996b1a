// Diagnostics: log levels with their timed overrides, the telemetry state, and what the desktop
// roles report to the service (resource samples, quick-panel timings, exception reports).
#include <string>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
#include "internal/observability/controller.h"
#include "internal/observability/crash_output.h"
#include "internal/observability/exceptions.h"
#include "internal/observability/quick_panel.h"
#include "internal/observability/resource.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

struct LogLevelBody {
  std::string target;
  std::string level;
  int64_t duration_seconds = 0;
};

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::LogLevelBody> {
  using R = zuvi::daemon::LogLevelBody;
  static constexpr auto kList = FieldList{Field("target", &R::target), Field("level", &R::level),
                                          Field("duration_seconds", &R::duration_seconds)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {
namespace {

Response Unavailable() {
  return httpd::ErrorResponse(503, "the service is shutting down", "unavailable");
}

// The controller's refusals are the caller's mistakes, except for a closed controller.
Response LevelsReply(const base::Result<observability::LogLevelState>& st) {
  if (!st) {
    if (st.error().message() == "unavailable") return Unavailable();
    return BadRequest(st.error().message());
  }
  return httpd::JsonResponse(observability::ToJson(*st));
}

Response NoContent() { return Response{204, "", {}, ""}; }

Response SetLevel(Service& svc, const Request& req) {
  base::Result<LogLevelBody> body = DecodeBody<LogLevelBody>(req);
  if (!body) return BadRequest(body.error().message());
  return LevelsReply(
      svc.telemetry().SetLevel(body->target, body->level, body->duration_seconds, false));
}

// A desktop role's sample for the telemetry metrics: the controller records it while metrics
// are exported. One the service cannot accept counts as a dropped metrics record.
Response ResourceSample(Service& svc, const Request& req) {
  observability::Controller& c = svc.telemetry();
  if (c.closed()) return Unavailable();
  base::Result<observability::ResourceSample> s = DecodeBody<observability::ResourceSample>(req);
  if (!s) {
    c.Drop(observability::Signal::kMetrics, observability::DropReason::kInvalidRecord);
    return BadRequest(s.error().message());
  }
  base::Status st = c.RecordDesktopResourceSample(std::move(*s));
  if (!st) {
    if (st.error().message() == "unavailable") return Unavailable();
    return BadRequest("invalid resource sample");
  }
  return NoContent();
}

// A valid sample becomes a debug line of the local log files.
Response QuickPanelSample(Service& svc, const Request& req) {
  base::Result<observability::QuickPanelSample> s =
      DecodeBody<observability::QuickPanelSample>(req);
  if (!s) return BadRequest(s.error().message());
  if (!observability::ValidateQuickPanelSample(&*s))
    return BadRequest("invalid quick-panel sample");
  observability::Controller& c = svc.telemetry();
  if (c.LocalEnabled(observability::LevelSeverity("debug"))) {
    c.OfferLocal(observability::QuickPanelLogLine(*s, c.NowNanos()));
  }
  return NoContent();
}

// The report goes to the telemetry controller, which sends it, sanitised and within its rate
// limit, as an exception event while analytics run; without analytics nothing is kept.
Response Exception(Service& svc, const Request& req) {
  base::Result<observability::ExceptionReport> r = DecodeBody<observability::ExceptionReport>(req);
  if (!r) return BadRequest(r.error().message());
  if (!observability::ProcessRole(r->process_role)) return BadRequest("process_role: unknown role");
  if (r->type.empty()) return BadRequest("type: required");
  r->product = observability::ProductOfRole(r->process_role, r->product);
  base::Status st = svc.telemetry().RecordException(*r);
  if (!st) {
    if (st.error().message() == "unavailable") {
      return httpd::ErrorResponse(503, "the telemetry controller is closed", "unavailable");
    }
    return ErrorReply(st.error());
  }
  return NoContent();
}

}  // namespace

void AddDiagnosticsRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/diagnostics/log-level",
           [&svc](const base::Context&, const Request&, const Params&) {
             return httpd::JsonResponse(observability::ToJson(svc.telemetry().Levels()));
           });
  r.Handle("PUT", "/v1/diagnostics/log-level",
           [&svc](const base::Context&, const Request& req, const Params&) {
             return SetLevel(svc, req);
           });
  r.Handle("DELETE", "/v1/diagnostics/log-level",
           [&svc](const base::Context&, const Request& req, const Params&) {
             return LevelsReply(svc.telemetry().SetLevel(req.Query("target"), "", 0, true));
           });
  r.Handle("GET", "/v1/diagnostics/telemetry",
           [&svc](const base::Context&, const Request&, const Params&) {
             return httpd::JsonResponse(observability::ToJson(svc.telemetry().Telemetry()));
           });
  r.Handle("POST", "/v1/diagnostics/resource-sample",
           [&svc](const base::Context&, const Request& req, const Params&) {
             return ResourceSample(svc, req);
           });
  r.Handle("POST", "/v1/diagnostics/quick-panel-sample",
           [&svc](const base::Context&, const Request& req, const Params&) {
             return QuickPanelSample(svc, req);
           });
  r.Handle("POST", "/v1/diagnostics/exception",
           [&svc](const base::Context&, const Request& req, const Params&) {
             return Exception(svc, req);
           });
}

}  // namespace zuvi::daemon
