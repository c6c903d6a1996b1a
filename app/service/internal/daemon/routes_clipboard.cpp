// The clipboard bridge of the desktop: enabling it, writing items, recognising our own write.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
#include "internal/localapi/localapi.h"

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
  r.Handle("POST", "/v1/desktop/clipboard/apply",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             if (!svc.clipboard().Available()) return Unsupported();
             base::Result<api::ClipboardApplicationRequest> in =
                 DecodeBody<api::ClipboardApplicationRequest>(req);
             if (!in) return BadRequest(in.error().message());
             if (in->id.empty()) return BadRequest("id: a history item is required");
             engine::RestoreSyncResult restored;
             api::ClipboardApplication out;
             base::Result<std::string> mark = svc.ApplyHistory(
                 ctx, in->id, in->plain, false, !in->local_only, &restored, &out.failure);
             if (!mark) {
               // A write that never started is an error of the call; a failed write is an answer.
               if (out.failure.empty()) return ErrorReply(mark.error());
               return JsonReply(out);
             }
             out.mark = *mark;
             return JsonReply(out);
           });
  r.Handle("POST", "/v1/history/{id}/use",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             if (!svc.clipboard().Available()) return Unsupported();
             engine::RestoreSyncResult restored;
             std::string failure;
             base::Result<std::string> mark =
                 svc.ApplyHistory(ctx, p.Get("id"), false, true, true, &restored, &failure);
             if (!mark) return ErrorReply(mark.error());
             return JsonReply(restored);
           });
  // Nothing in the desktop reads or sets the clipboard through these; only the bridge above.
  for (std::string method : {"GET", "PUT"}) {
    r.Handle(method, "/v1/clipboard", [&svc](const base::Context&, const Request&, const Params&) {
      if (!svc.clipboard().Available()) return Unsupported();
      return httpd::ErrorResponse(501, "this service does not offer the clipboard view",
                                  "unsupported");
    });
  }
}

}  // namespace zuvi::daemon
