// Audit, diagnostics, action cue and external API token.
#include "internal/localapi/calls.h"
#include "internal/localapi/queries.h"

namespace zuvi::api {

using internal::Call;
using internal::Fetch;
using internal::FetchWith;
using internal::Object;

namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::string CuePath(std::string_view id) { return "/v1/cue/" + EscapePath(id); }

Reply<std::string> Token(const Client& c, const base::Context& ctx, std::string_view method,
                         std::string target) {
  Reply<std::string> r;
  r.status = c.DoWithStatus(
      ctx, method, std::move(target), std::nullopt,
      [&r](std::string_view b) { return internal::DecodeStringMember(b, "token", r.value); }, 200);
  return r;
}

}  // namespace

void AddAuditFilters(Query& q, const AuditQuery& query) {
  if (query.since_ms > 0) q.AddInt("since_ms", query.since_ms);
  if (query.until_ms > 0) q.AddInt("until_ms", query.until_ms);
  if (!query.kind.empty()) q.Add("kind", query.kind);
  if (!query.trace_id.empty()) q.Add("trace_id", query.trace_id);
  if (!query.history_id.empty()) q.Add("history_id", query.history_id);
  if (!query.origin.empty()) q.Add("origin", query.origin);
  if (!query.content_type.empty()) q.Add("content_type", query.content_type);
  if (!query.target_id.empty()) q.Add("target", query.target_id);
  if (!query.impact.empty()) q.Add("impact", query.impact);
  if (!query.reason_code.empty()) q.Add("reason", query.reason_code);
  if (!query.search.empty()) q.Add("q", query.search);
}

Reply<base::json::Value> Client::ListAuditTraces(const base::Context& ctx,
                                                 const AuditQuery& query) const {
  Query q;
  AddAuditFilters(q, query);
  if (!query.cursor.empty()) q.Add("cursor", query.cursor);
  if (query.limit > 0) q.AddInt("limit", query.limit);
  return Fetch<base::json::Value>(*this, ctx, "GET", q.Append("/v1/audit/traces"));
}

Reply<base::json::Value> Client::GetAuditTrace(const base::Context& ctx,
                                               std::string_view id) const {
  return Fetch<base::json::Value>(*this, ctx, "GET", "/v1/audit/traces/" + EscapePath(id));
}

Reply<base::json::Value> Client::GetAuditPluginPerf(const base::Context& ctx,
                                                    std::string_view window,
                                                    std::string_view runtime, int64_t since_ms,
                                                    int64_t until_ms) const {
  Query q;
  if (std::string_view w = TrimSpace(window); !w.empty()) q.Add("window", w);
  if (std::string_view r = TrimSpace(runtime); !r.empty()) q.Add("runtime", r);
  if (since_ms > 0) q.AddInt("since_ms", since_ms);
  if (until_ms > 0) q.AddInt("until_ms", until_ms);
  return Fetch<base::json::Value>(*this, ctx, "GET", q.Append("/v1/audit/perf"));
}

Reply<AuditBackgroundPerf> Client::GetAuditBackgroundPerf(const base::Context& ctx,
                                                          int64_t since_ms, int64_t until_ms,
                                                          int64_t limit) const {
  Query q;
  if (since_ms > 0) q.AddInt("since_ms", since_ms);
  if (until_ms > 0) q.AddInt("until_ms", until_ms);
  if (limit > 0) q.AddInt("limit", limit);
  return Fetch<AuditBackgroundPerf>(*this, ctx, "GET", q.Append("/v1/audit/perf/background"));
}

base::Status Client::RegisterAuditPerfProcess(const base::Context& ctx, std::string_view role,
                                              int64_t pid) const {
  return Call(*this, ctx, "POST", "/v1/audit/perf/process",
              Object().Str("role", role).Int("pid", pid).Take(), 204);
}

base::Status Client::UnregisterAuditPerfProcess(const base::Context& ctx, std::string_view role,
                                                int64_t pid) const {
  return Call(*this, ctx, "POST", "/v1/audit/perf/process",
              Object().Str("role", role).Int("pid", 0).Int("expected_pid", pid).Take(), 204);
}

Reply<base::json::Value> Client::ClearAudit(const base::Context& ctx) const {
  return Fetch<base::json::Value>(*this, ctx, "POST", "/v1/audit/clear");
}

base::Status Client::SetAuditRetention(const base::Context& ctx, int64_t days) const {
  return Call(*this, ctx, "PUT", "/v1/audit/retention", Object().Int("days", days).Take());
}

Reply<std::string> Client::RecordCaptureBlock(
    const base::Context& ctx, std::optional<sourceapp::Application> source_application,
    std::string_view os_marker, std::string_view reason_code, int64_t at_ms) const {
  CaptureBlockReport report{std::move(source_application), std::string(os_marker),
                            std::string(reason_code), at_ms};
  Reply<std::string> r;
  base::Result<internal::Body> body = internal::Encode(report);
  if (!body) {
    r.status = base::Err(std::move(body).error());
    return r;
  }
  r.status = DoWithStatus(
      ctx, "POST", "/v1/audit/capture-block", std::move(*body),
      [&r](std::string_view b) { return internal::DecodeStringMember(b, "trace_id", r.value); },
      200);
  if (!r) r.value.clear();
  return r;
}

Reply<base::json::Value> Client::LogLevels(const base::Context& ctx) const {
  return Fetch<base::json::Value>(*this, ctx, "GET", "/v1/diagnostics/log-level");
}

Reply<base::json::Value> Client::SetLogLevel(const base::Context& ctx, std::string_view target,
                                             std::string_view level,
                                             int64_t duration_seconds) const {
  return Fetch<base::json::Value>(*this, ctx, "PUT", "/v1/diagnostics/log-level",
                                  Object()
                                      .Str("target", target)
                                      .Str("level", level)
                                      .Int("duration_seconds", duration_seconds)
                                      .Take());
}

Reply<base::json::Value> Client::ResetLogLevel(const base::Context& ctx,
                                               std::string_view target) const {
  return Fetch<base::json::Value>(*this, ctx, "DELETE",
                                  "/v1/diagnostics/log-level?target=" + std::string(target));
}

Reply<base::json::Value> Client::Telemetry(const base::Context& ctx) const {
  return Fetch<base::json::Value>(*this, ctx, "GET", "/v1/diagnostics/telemetry");
}

namespace {

// The sample and report bodies are the observability package's records, given as JSON text.
base::Status SendRecord(const Client& c, const base::Context& ctx, std::string target,
                        const base::json::Raw& record) {
  ZUVI_ASSIGN_OR_RETURN(base::json::Value v, base::json::Parse(record.text));
  return Call(c, ctx, "POST", std::move(target), v.ToJson(), 204);
}

}  // namespace

base::Status Client::SendResourceSample(const base::Context& ctx,
                                        const base::json::Raw& sample) const {
  return SendRecord(*this, ctx, "/v1/diagnostics/resource-sample", sample);
}

base::Status Client::SendQuickPanelSample(const base::Context& ctx,
                                          const base::json::Raw& sample) const {
  return SendRecord(*this, ctx, "/v1/diagnostics/quick-panel-sample", sample);
}

base::Status Client::SendException(const base::Context& ctx, const base::json::Raw& report) const {
  return SendRecord(*this, ctx, "/v1/diagnostics/exception", report);
}

Reply<std::optional<CueSlot>> Client::Cue(const base::Context& ctx) const {
  Reply<CueState> r = Fetch<CueState>(*this, ctx, "GET", "/v1/cue");
  return {std::move(r.value.slot), std::move(r.status)};
}

base::Status Client::DismissCue(const base::Context& ctx, std::string_view cue_id) const {
  return Call(*this, ctx, "POST", CuePath(cue_id) + "/dismiss");
}

Reply<std::optional<CueSlot>> Client::KeepAliveCue(const base::Context& ctx,
                                                   std::string_view cue_id) const {
  Reply<CueState> r = Fetch<CueState>(*this, ctx, "POST", CuePath(cue_id) + "/keepalive");
  return {std::move(r.value.slot), std::move(r.status)};
}

Reply<CueTriggerResponse> Client::TriggerCue(const base::Context& ctx, std::string_view cue_id,
                                             std::string_view action_key,
                                             std::string_view request_id) const {
  return FetchWith<CueTriggerResponse>(
      *this, ctx, "POST", "/v1/cue/trigger",
      CueTriggerRequest{std::string(cue_id), std::string(action_key), std::string(request_id)});
}

Reply<std::string> Client::ExternalAPIToken(const base::Context& ctx) const {
  return Token(*this, ctx, "GET", "/v1/external-api/token");
}

Reply<std::string> Client::EnsureExternalAPIToken(const base::Context& ctx) const {
  return Token(*this, ctx, "POST", "/v1/external-api/token");
}

Reply<std::string> Client::RotateExternalAPIToken(const base::Context& ctx) const {
  return Token(*this, ctx, "POST", "/v1/external-api/token/rotate");
}

}  // namespace zuvi::api
