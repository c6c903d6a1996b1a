#include "app/desktop/internal/desktopui/workspaces/audit/perf_service.h"

#include <utility>

namespace zuvi::desktopui::audit {
namespace {

namespace json = base::json;

class ApiPerfService final : public PerfService {
 public:
  explicit ApiPerfService(api::Client client) : client_(std::move(client)) {}

  base::Result<PerfResult> PluginPerf(
      const base::Context& ctx, const engine::audittrail::AuditPluginPerfQuery& q) const override {
    api::Reply<json::Value> r =
        client_.GetAuditPluginPerf(ctx, q.window, q.runtime, q.since_ms, q.until_ms);
    if (!r) return base::Err(r.error());
    return DecodePerfResult(r.value);
  }
  base::Result<BackgroundResult> BackgroundPerf(const base::Context& ctx, int64_t since_ms,
                                                int64_t until_ms, int64_t limit) const override {
    api::Reply<api::AuditBackgroundPerf> r =
        client_.GetAuditBackgroundPerf(ctx, since_ms, until_ms, limit);
    if (!r) return base::Err(r.error());
    return DecodeBackgroundResult(r.value.summary, r.value.sessions);
  }

 private:
  api::Client client_;
};

}  // namespace

base::Result<PerfResult> DecodePerfResult(const json::Value& v) {
  PerfResult out;
  ZUVI_RETURN_IF_ERROR(json::Decode(v, out));
  return out;
}

base::Result<BackgroundResult> DecodeBackgroundResult(const json::Value& summary,
                                                      const json::Value& sessions) {
  BackgroundResult out;
  if (!summary.is_null()) {
    BackgroundWindow w;
    ZUVI_RETURN_IF_ERROR(json::Decode(summary, w));
    out.summary = std::move(w);
  }
  if (!sessions.is_null()) ZUVI_RETURN_IF_ERROR(json::Decode(sessions, out.sessions));
  return out;
}

std::shared_ptr<PerfService> NewApiPerfService(api::Client client) {
  return std::make_shared<ApiPerfService>(std::move(client));
}

}  // namespace zuvi::desktopui::audit
