// The desktop-side clipboard apply (panel_apply.h): begin, complete and release of a grant.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/panel_apply.h"
#include "app/service/internal/daemon/reply.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

Response GrantRefusal(const base::Error& err) {
  // The desktop tells an item without plain text from every other refusal by this reason.
  if (err.Is(kErrNoPlain)) return httpd::ErrorResponse(400, err.message(), "plain");
  return ErrorReply(err);
}

}  // namespace

void AddPanelApplyRoutes(httpd::Router& r, Service& svc) {
  r.Handle(
      "POST", "/v1/desktop/panel-apply/begin",
      [&svc](const base::Context& ctx, const Request& req, const Params&) {
        base::Result<api::PanelApplyBeginRequest> in = DecodeBody<api::PanelApplyBeginRequest>(req);
        if (!in) return BadRequest(in.error().message());
        base::Result<api::PanelApplyGrant> grant = svc.panel_applies().Begin(ctx, *in);
        if (!grant) return GrantRefusal(grant.error());
        return JsonReply(*grant);
      },
      httpd::Body::kContent);
  r.Handle(
      "POST", "/v1/desktop/panel-apply/complete",
      [&svc](const base::Context& ctx, const Request& req, const Params&) {
        base::Result<api::PanelApplyCompleteRequest> in =
            DecodeBody<api::PanelApplyCompleteRequest>(req);
        if (!in) return BadRequest(in.error().message());
        base::Result<api::PanelApplyCompleteReply> done = svc.panel_applies().Complete(ctx, *in);
        if (!done) return ErrorReply(done.error());
        return JsonReply(*done);
      },
      httpd::Body::kContent);
  r.Handle("POST", "/v1/desktop/panel-apply/release",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             base::Result<api::PanelApplyReleaseRequest> in =
                 DecodeBody<api::PanelApplyReleaseRequest>(req);
             if (!in) return BadRequest(in.error().message());
             if (base::Status st = svc.panel_applies().Release(ctx, *in); !st) {
               return ErrorReply(st.error());
             }
             return httpd::JsonResponse("{}");
           });
}

}  // namespace zuvi::daemon
