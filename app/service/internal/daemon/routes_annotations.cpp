// History annotations: what the enrichers stored for an item (link and typed previews), as the
// engine lists them.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"

namespace zuvi::daemon {

void AddAnnotationRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/history/{id}/annotations",
           [&svc](const base::Context& ctx, const httpd::Request&, const httpd::Params& p) {
             base::Result<std::vector<engine::HistoryAnnotation>> list =
                 svc.engine().ListHistoryAnnotations(ctx, p.Get("id"));
             return list ? JsonReply(*list) : ErrorReply(list.error());
           });
}

}  // namespace zuvi::daemon
