// History annotations: what the enrichers stored for an item (link and typed previews) as the
// engine lists them, their image assets as raw bytes, and enrichment on request.
#include <algorithm>
#include <string>
#include <vector>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/part_stream.h"
#include "app/service/internal/daemon/reply.h"
#include "internal/localapi/records_history.h"

namespace zuvi::daemon {
namespace {

constexpr size_t kAssetChunkBytes = 64 * 1024;

void ServeAnnotationAsset(Service& svc, const base::Context& ctx, const httpd::Params& p,
                          httpd::Stream& s) {
  base::Result<engine::OpenedAnnotationAsset> opened = svc.engine().OpenHistoryAnnotationAsset(
      ctx, p.Get("id"), p.Get("plugin"), p.Get("type"), p.Get("key"));
  if (!opened) return SendReply(s, ErrorReply(opened.error()));
  engine::HeldBlobFile& reader = *opened->reader;
  const int64_t size = opened->asset.size;
  if (!s.Begin(200, {{"Content-Type", opened->asset.mime}}, size)) return (void)reader.Close();
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(size, kAssetChunkBytes)) + 1);
  int64_t sent = 0;
  while (sent < size) {
    base::Result<size_t> n = reader.Read(buf);
    if (!n) break;  // a short body tells the client the stream broke
    const size_t take =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(*n), size - sent));
    if (!s.Write(std::string_view(reinterpret_cast<const char*>(buf.data()), take))) break;
    sent += static_cast<int64_t>(take);
  }
  (void)reader.Close();
  if (sent == size) (void)s.End();
}

}  // namespace

void AddAnnotationRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/history/{id}/annotations",
           [&svc](const base::Context& ctx, const httpd::Request&, const httpd::Params& p) {
             base::Result<std::vector<engine::HistoryAnnotation>> list =
                 svc.engine().GetHistoryAnnotations(ctx, p.Get("id"));
             return list ? JsonReply(*list) : ErrorReply(list.error());
           });
  r.HandleStream("GET", "/v1/history/{id}/annotations/{plugin}/{type}/assets/{key}",
                 [&svc](const base::Context& ctx, const httpd::Request&, const httpd::Params& p,
                        httpd::Stream& s) { ServeAnnotationAsset(svc, ctx, p, s); });
  r.Handle("POST", "/v1/history/{id}/enrich",
           [&svc](const base::Context& ctx, const httpd::Request& req, const httpd::Params& p) {
             base::Result<api::HistoryEnrichInput> in = DecodeBody<api::HistoryEnrichInput>(req);
             if (!in) return BadRequest(in.error().message());
             engine::HistoryEnrichRequest er{p.Get("id"), in->plugin_id, in->force};
             base::Status st = svc.engine().EnrichHistory(ctx, er);
             return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
           });
}

}  // namespace zuvi::daemon
