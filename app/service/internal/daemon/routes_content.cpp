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
  // A lease on that part alone: reading each part of a large folder item one by one then costs
  // the parts read, not the item's part count for every part.
  base::Result<engine::ContentHandle> h = svc.engine().RetainHistoryPart(ctx, id, *part);
  if (!h) return SendReply(s, ErrorReply(h.error()));
  StreamLeasedPart(svc, ctx, *h, 0, s);
}

}  // namespace

void AddContentRoutes(httpd::Router& r, Service& svc) {
  r.HandleStream("GET", "/v1/history/{id}/content",
                 [&svc](const base::Context& ctx, const httpd::Request& req, const httpd::Params& p,
                        httpd::Stream& s) { ServeHistoryContent(svc, ctx, req, p.Get("id"), s); });
}

}  // namespace zuvi::daemon
