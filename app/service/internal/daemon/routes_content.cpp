// The raw bytes of a history item's parts.
#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/part_stream.h"
#include "app/service/internal/daemon/reply.h"

namespace zuvi::daemon {
namespace {

void ServeHistoryContent(Service& svc, const base::Context& ctx, const httpd::Request& req,
                         const std::string& id, httpd::Stream& s) {
  base::Result<uint64_t> part = PartQuery(req);
  if (!part) return SendReply(s, BadRequest(part.error().message()));
  base::Result<engine::ContentHandle> h = svc.engine().RetainHistoryContent(ctx, id);
  if (!h) return SendReply(s, ErrorReply(h.error()));
  StreamLeasedPart(svc, ctx, *h, *part, s);
}

}  // namespace

void AddContentRoutes(httpd::Router& r, Service& svc) {
  r.HandleStream("GET", "/v1/history/{id}/content",
                 [&svc](const base::Context& ctx, const httpd::Request& req, const httpd::Params& p,
                        httpd::Stream& s) { ServeHistoryContent(svc, ctx, req, p.Get("id"), s); });
}

}  // namespace zuvi::daemon
