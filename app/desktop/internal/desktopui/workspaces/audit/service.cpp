#include "app/desktop/internal/desktopui/workspaces/audit/service.h"

#include <utility>

#include "internal/localapi/errors.h"

namespace zuvi::desktopui::audit {
namespace {

class ApiAuditService final : public AuditService {
 public:
  explicit ApiAuditService(api::Client client) : client_(std::move(client)) {}

  base::Result<ListResult> ListTraces(const base::Context& ctx,
                                      const ListQuery& query) const override {
    api::Reply<base::json::Value> r = client_.ListAuditTraces(ctx, ToApiQuery(query));
    if (!r) return base::Err(r.error());
    return DecodeListResult(r.value);
  }
  base::Result<TraceDetail> GetTrace(const base::Context& ctx,
                                     std::string_view trace_id) const override {
    api::Reply<base::json::Value> r = client_.GetAuditTrace(ctx, trace_id);
    if (!r) return base::Err(r.error());
    return DecodeTraceDetail(r.value);
  }
  base::Status CheckHistory(const base::Context& ctx, std::string_view history_id) const override {
    api::Reply<api::HistoryItem> r = client_.GetHistory(ctx, history_id);
    if (!r) return base::Err(r.error());
    return {};
  }
  base::Status SetRetention(const base::Context& ctx, int64_t days) const override {
    return client_.SetAuditRetention(ctx, days);
  }
  base::Result<TraceDetail> Clear(const base::Context& ctx) const override {
    api::Reply<base::json::Value> r = client_.ClearAudit(ctx);
    if (!r) return base::Err(r.error());
    return DecodeTraceDetail(r.value);
  }

 private:
  api::Client client_;
};

}  // namespace

api::AuditQuery ToApiQuery(const ListQuery& q) {
  return api::AuditQuery{.since_ms = q.SinceMs,
                         .until_ms = q.UntilMs,
                         .kind = q.Kind,
                         .trace_id = q.TraceID,
                         .history_id = q.HistoryID,
                         .origin = q.Origin,
                         .content_type = q.ContentType,
                         .target_id = q.TargetID,
                         .impact = q.Impact,
                         .reason_code = q.ReasonCode,
                         .search = q.Search,
                         .cursor = q.Cursor,
                         .limit = q.Limit};
}

bool IsNotFound(const base::Error& err) {
  const api::Error* e = api::FindError(err);
  return e != nullptr && (e->reason == "not_found" || e->status == 404);
}

std::shared_ptr<AuditService> NewApiAuditService(api::Client client) {
  return std::make_shared<ApiAuditService>(std::move(client));
}

}  // namespace zuvi::desktopui::audit
