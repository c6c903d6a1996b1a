// The audit trail: trace queries and details, clearing, retention, blocked-capture reports and
// the streamed export whose trailer tells the client it is complete.
#include <string>
#include <utility>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/part_stream.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

constexpr std::string_view kExportTrailer = "Zuvi-Audit-Export-Status";

struct RetentionBody {
  int64_t days = 0;
};
struct ExportBody {
  std::string format;
};
struct TraceIdReply {
  std::string trace_id;
};

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::RetentionBody> {
  static constexpr auto kList = FieldList{Field("days", &zuvi::daemon::RetentionBody::days)};
};
template <>
struct Fields<zuvi::daemon::ExportBody> {
  static constexpr auto kList = FieldList{Field("format", &zuvi::daemon::ExportBody::format)};
};
template <>
struct Fields<zuvi::daemon::TraceIdReply> {
  static constexpr auto kList = FieldList{Field("trace_id", &zuvi::daemon::TraceIdReply::trace_id)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {
namespace {

// The trace filters of the query; with paging, also the cursor and the page size.
base::Result<engine::AuditListQuery> FilterOf(const Request& req, bool paging) {
  engine::AuditListQuery q;
  ZUVI_ASSIGN_OR_RETURN(q.since_ms, QueryInt(req, "since_ms"));
  ZUVI_ASSIGN_OR_RETURN(q.until_ms, QueryInt(req, "until_ms"));
  if (q.until_ms != 0 && q.until_ms < q.since_ms) {
    return base::Err("until_ms: must not lie before since_ms");
  }
  q.kind = req.Query("kind");
  q.trace_id = req.Query("trace_id");
  q.history_id = req.Query("history_id");
  q.origin = req.Query("origin");
  q.content_type = req.Query("content_type");
  q.target_id = req.Query("target");
  q.impact = req.Query("impact");
  q.reason_code = req.Query("reason");
  q.search = req.Query("q");
  if (paging) {
    q.cursor = req.Query("cursor");
    // A page larger than the trail serves is cut to its largest.
    ZUVI_ASSIGN_OR_RETURN(q.limit, QueryInt(req, "limit"));
  }
  return q;
}

Response ListTraces(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<engine::AuditListQuery> q = FilterOf(req, true);
  if (!q) return BadRequest(q.error().message());
  auto [page, st] = svc.engine().ListAuditTraces(ctx, *q);
  return st ? JsonReply(page) : ErrorReply(st.error());
}

Response GetTrace(Service& svc, const base::Context& ctx, const std::string& id) {
  base::Result<std::optional<engine::AuditTraceDetail>> d = svc.engine().GetAuditTrace(ctx, id);
  if (!d) return ErrorReply(d.error());
  if (!*d) return httpd::ErrorResponse(404, "no such audit trace", "not_found");
  return JsonReply(**d);
}

Response SetRetention(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<RetentionBody> body = DecodeBody<RetentionBody>(req);
  if (!body) return BadRequest(body.error().message());
  base::Status st = svc.engine().SetAuditRetention(ctx, body->days);
  return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
}

// A trail that is not open records nothing, so an empty trace ID is no answer.
Response RecordCaptureBlock(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<engine::CaptureBlockReport> report = DecodeBody<engine::CaptureBlockReport>(req);
  if (!report) return BadRequest(report.error().message());
  if (report->at_ms < 0) return BadRequest("at_ms: must not be negative");
  base::Result<std::string> id = svc.engine().RecordCaptureBlock(ctx, *report);
  if (!id) return ErrorReply(id.error());
  if (id->empty()) {
    return httpd::ErrorResponse(503, "the audit trail is not available", "unavailable");
  }
  return JsonReply(TraceIdReply{*id});
}

// The export's bytes as chunks of the reply, which begins with the first of them; until then a
// failure can still be answered with an error reply of its own.
class ChunkWriter final : public base::Writer {
 public:
  ChunkWriter(httpd::Stream& s, std::string content_type)
      : s_(s), content_type_(std::move(content_type)) {}

  base::Status Write(std::span<const uint8_t> data) override {
    ZUVI_RETURN_IF_ERROR(Begin());
    return s_.Write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  base::Status Begin() {
    if (begun_) return {};
    begun_ = true;
    return s_.Begin(
        200, {{"Content-Type", content_type_}, {"Trailer", std::string(kExportTrailer)}}, -1);
  }
  bool begun() const { return begun_; }

 private:
  httpd::Stream& s_;
  const std::string content_type_;
  bool begun_ = false;
};

// The reason a broken-off export gives in its trailer: the engine's code for the failure.
std::string InterruptionOf(const base::Error& err) {
  if (const engine::Error* e = engine::FindError(err)) return e->code;
  if (err.Is(base::kDeadlineExceeded)) return std::string(engine::codes::kTimeout);
  if (err.Is(base::kCanceled)) return std::string(engine::codes::kCancelled);
  return std::string(engine::codes::kInternal);
}

void Export(Service& svc, const base::Context& ctx, const Request& req, httpd::Stream& s) {
  base::Result<ExportBody> body = DecodeBody<ExportBody>(req);
  if (!body) return SendReply(s, BadRequest(body.error().message()));
  if (body->format != "jsonl" && body->format != "csv") {
    return SendReply(s, BadRequest("format: must be jsonl or csv"));
  }
  base::Result<engine::AuditListQuery> q = FilterOf(req, false);
  if (!q) return SendReply(s, BadRequest(q.error().message()));
  ChunkWriter w(s, body->format == "csv" ? "text/csv; charset=utf-8" : "application/x-ndjson");
  base::Status st = svc.engine().ExportAudit(ctx, body->format, &w, *q);
  if (!st && !w.begun()) return SendReply(s, ErrorReply(st.error()));
  if (!w.Begin()) return;
  std::string status = st ? std::string("complete") : InterruptionOf(st.error());
  (void)s.End({{std::string(kExportTrailer), status}});
}

}  // namespace

void AddAuditRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/audit/traces",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return ListTraces(svc, ctx, req);
           });
  r.Handle("GET", "/v1/audit/traces/{id}",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             return GetTrace(svc, ctx, p.Get("id"));
           });
  r.Handle("POST", "/v1/audit/clear",
           [&svc](const base::Context& ctx, const Request&, const Params&) {
             base::Result<engine::AuditTraceDetail> receipt = svc.engine().ClearAudit(ctx);
             return receipt ? JsonReply(*receipt) : ErrorReply(receipt.error());
           });
  r.Handle("PUT", "/v1/audit/retention",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return SetRetention(svc, ctx, req);
           });
  r.Handle("POST", "/v1/audit/capture-block",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return RecordCaptureBlock(svc, ctx, req);
           });
  r.HandleStream("POST", "/v1/audit/export",
                 [&svc](const base::Context& ctx, const Request& req, const Params&,
                        httpd::Stream& s) { Export(svc, ctx, req, s); });
}

}  // namespace zuvi::daemon
