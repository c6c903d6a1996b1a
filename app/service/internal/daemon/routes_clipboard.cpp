// The clipboard bridge of the desktop: enabling it, writing items, recognising our own write.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

Response Unsupported() {
  return httpd::ErrorResponse(501, "the service has no clipboard access", "clipboard_unsupported");
}

}  // namespace

void AddClipboardRoutes(httpd::Router& r, Service& svc) {
  r.Handle("POST", "/v1/desktop/clipboard/enable",
           [&svc](const base::Context&, const Request&, const Params&) {
             return svc.clipboard().Available() ? httpd::JsonResponse("{}") : Unsupported();
           });
  r.Handle("POST", "/v1/desktop/clipboard/match",
           [&svc](const base::Context&, const Request& req, const Params&) {
             if (!svc.clipboard().Available()) return Unsupported();
             base::Result<std::string> mark = base::json::Unmarshal<std::string>(req.body);
             if (!mark) return BadRequest("the body must be the mark as a JSON string");
             return httpd::JsonResponse(svc.clipboard().Matches(*mark) ? "true" : "false");
           });
  // Writing an item needs the clipboard; without one every write route refuses the same way.
  for (std::string_view route : {"/v1/desktop/clipboard/apply", "/v1/history/{id}/use"}) {
    r.Handle("POST", route, [&svc](const base::Context&, const Request&, const Params&) {
      if (!svc.clipboard().Available()) return Unsupported();
      return httpd::ErrorResponse(501, "writing to this clipboard is not available yet",
                                  "unsupported");
    });
  }
  r.Handle("GET", "/v1/clipboard",
           [](const base::Context&, const Request&, const Params&) { return Unsupported(); });
  r.Handle("PUT", "/v1/clipboard",
           [](const base::Context&, const Request&, const Params&) { return Unsupported(); });
}

}  // namespace zuvi::daemon
