// Received content: the items other devices and channels delivered that the engine holds for the
// clipboard, dismissing them, and the raw bytes of their parts.
#include <vector>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/part_stream.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

// A lease on the content of the held item receipt_id, while it is listed (not expired).
base::Result<engine::ContentHandle> RetainReceived(Service& svc, const base::Context& ctx,
                                                   std::string_view receipt_id) {
  ZUVI_ASSIGN_OR_RETURN(std::vector<engine::ReceivedContent> held, svc.engine().ListReceived(ctx));
  for (const engine::ReceivedContent& r : held) {
    if (r.receipt_id == receipt_id) return svc.engine().RetainContent(ctx, r.content.id);
  }
  return engine::Fail(engine::codes::kNotFound, "no such received item");
}

void ServeReceivedContent(Service& svc, const base::Context& ctx, const Request& req,
                          const std::string& id, httpd::Stream& s) {
  base::Result<uint64_t> part = PartQuery(req);
  if (!part) return SendReply(s, BadRequest(part.error().message()));
  base::Result<engine::ContentHandle> h = RetainReceived(svc, ctx, id);
  if (!h) return SendReply(s, ErrorReply(h.error()));
  StreamLeasedPart(svc, ctx, *h, *part, s);
}

}  // namespace

void AddReceivedRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/received", [&svc](const base::Context& ctx, const Request&, const Params&) {
    base::Result<std::vector<engine::ReceivedContent>> held = svc.engine().ListReceived(ctx);
    return held ? JsonReply(*held) : ErrorReply(held.error());
  });
  // Dismissing an item that is gone already succeeds; one being applied is refused (in_use).
  r.Handle("DELETE", "/v1/received/{id}",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             base::Status st = svc.engine().DismissReceived(ctx, p.Get("id"));
             return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
           });
  r.HandleStream("GET", "/v1/received/{id}/content",
                 [&svc](const base::Context& ctx, const Request& req, const Params& p,
                        httpd::Stream& s) { ServeReceivedContent(svc, ctx, req, p.Get("id"), s); });
}

}  // namespace zuvi::daemon
