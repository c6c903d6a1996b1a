#include "internal/observability/private_transport.h"

#include "internal/observability/otlp/otlp.pb.h"

namespace zuvi::observability {

namespace {

void FillResource(otlp::Resource* r, const Attributes& attrs) {
  r->Clear();
  for (const auto& [k, v] : attrs) {
    otlp::KeyValue* kv = r->add_attributes();
    kv->set_key(k);
    kv->mutable_value()->set_string_value(v);
  }
}

template <typename Scoped>
void ClearScope(Scoped* s) {
  if (s->has_scope()) {
    s->mutable_scope()->clear_attributes();
    s->mutable_scope()->set_dropped_attributes_count(0);
  }
  s->clear_schema_url();
}

base::Error Invalid() { return base::Error("invalid diagnostic batch"); }

}  // namespace

std::string_view UrlPath(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  size_t slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return {};
  std::string_view path = url.substr(slash);
  return path.substr(0, path.find_first_of("?#"));
}

base::Result<std::optional<std::string>> RewriteDiagnosticBatch(std::string_view path,
                                                                 std::string_view body,
                                                                 const Attributes& resource) {
  bool logs = path == "/v1/logs" || path == "/i/v1/logs";
  bool traces = path == "/v1/traces" || path == "/i/v1/traces";
  if (!logs && !traces) return std::optional<std::string>();
  if (body.size() > kMaxDiagnosticBatchBytes) return base::Err(Invalid());
  std::string out;
  if (logs) {
    otlp::ExportLogsServiceRequest req;
    if (!req.ParseFromArray(body.data(), static_cast<int>(body.size()))) return base::Err(Invalid());
    for (otlp::ResourceLogs& rl : *req.mutable_resource_logs()) {
      FillResource(rl.mutable_resource(), resource);
      rl.clear_schema_url();
      for (otlp::ScopeLogs& sl : *rl.mutable_scope_logs()) ClearScope(&sl);
    }
    if (!req.SerializeToString(&out)) return base::Err(Invalid());
  } else {
    otlp::ExportTraceServiceRequest req;
    if (!req.ParseFromArray(body.data(), static_cast<int>(body.size()))) return base::Err(Invalid());
    for (otlp::ResourceSpans& rs : *req.mutable_resource_spans()) {
      FillResource(rs.mutable_resource(), resource);
      rs.clear_schema_url();
      for (otlp::ScopeSpans& ss : *rs.mutable_scope_spans()) ClearScope(&ss);
    }
    if (!req.SerializeToString(&out)) return base::Err(Invalid());
  }
  return std::optional<std::string>(std::move(out));
}

base::Result<rendezvous::HttpResponse> PrivateTransport::Post(const base::Context& ctx,
                                                              const std::string& url,
                                                              std::string_view body,
                                                              std::span<const std::string> headers) {
  ZUVI_ASSIGN_OR_RETURN(std::optional<std::string> rewritten,
                        RewriteDiagnosticBatch(UrlPath(url), body, resource_));
  status_.store(0);
  auto resp = next_->Post(ctx, url, "application/x-protobuf", rewritten ? *rewritten : body, 4096,
                          headers);
  if (resp) status_.store(resp->status);
  return resp;
}

}  // namespace zuvi::observability
