// Creation of export generations: resource, transport, credential and endpoint checks shared by
// every signal, and the classification of failed exports.
#include "internal/observability/generation.h"

#include <algorithm>

#include "internal/observability/controller.h"
#include "internal/observability/export_logs.h"
#include "internal/observability/export_metrics.h"
#include "internal/observability/export_traces.h"
#include "internal/rendezvous/http.h"

namespace zuvi::observability {

namespace {

constexpr int64_t kRequestTimeoutMs = 3000;
constexpr int64_t kConnectTimeoutMs = 3000;
constexpr int64_t kIdleConnectionMs = 30'000;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool VersionWord(std::string_view v) {
  return !v.empty() && v.size() <= 64 && std::all_of(v.begin(), v.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '.' || ch == '_' || ch == '+' || ch == '-';
  });
}

}  // namespace

std::string_view HostArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

bool AnalyticsIngestion(std::string_view endpoint) {
  std::string_view path = UrlPath(endpoint);
  if (endpoint.find("://") == std::string_view::npos) return false;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path == "/i";
}

Attributes ExportResource(std::string_view service_name, std::string_view version) {
  return {{"service.name", service_name == "zuvi-mobile" ? "zuvi-mobile" : "vazez"},
          {"service.version", VersionWord(version) ? std::string(version) : "dev"},
          {"os.type", std::string(HostOs())},
          {"host.arch", std::string(HostArch())}};
}

std::string ExportCode(const base::Error& err, int http_status) {
  if (http_status == 401 || http_status == 403) return "unauthorized";
  if (http_status == 429) return "rate_limited";
  if (err.Is(rendezvous::kErrResolve)) return "dns";
  if (err.Is(rendezvous::kErrCertificate)) return "tls";
  if (err.Is(base::kDeadlineExceeded) || err.Is(rendezvous::kErrTimedOut)) return "timeout";
  const std::string& text = err.message();
  if (Contains(text, "429")) return "rate_limited";
  if (Contains(text, "401") || Contains(text, "403")) return "unauthorized";
  if (Contains(text, "tls") || Contains(text, "certificate")) return "tls";
  return "unavailable";
}

base::Result<std::unique_ptr<Generation>> NewGeneration(Controller& c, Signal signal) {
  const Options& o = c.options();
  GenerationSetup setup;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background(*o.clock));
  setup.ctx = ctx;
  setup.cancel = cancel;
  setup.resource = ExportResource(o.service_name, o.version);
  // One kept connection to the collector, closed after 30 s without an export.
  setup.http = rendezvous::NewKeptCurlHttpClient(kRequestTimeoutMs, kConnectTimeoutMs,
                                                 kIdleConnectionMs, *o.clock);
  std::string authorization;
  if (o.token) {
    auto [limited, release] = base::WithTimeout(ctx, 3000);
    base::Result<std::string> token = o.token(limited);
    release();
    if (!token || token->find_first_of("\r\n") != std::string::npos) {
      cancel();
      return base::Err("initialization_failed");
    }
    if (!token->empty()) {
      authorization = "Bearer " + *token;
      setup.headers.push_back("Authorization: " + authorization);
      setup.credential = true;
    }
  }
  if (AnalyticsIngestion(c.endpoint())) {
    std::string_view key = authorization;
    if (key.starts_with("Bearer ")) key.remove_prefix(7);
    if (!setup.credential || !key.starts_with(kAnalyticsKeyPrefix)) {
      cancel();
      return base::Err("not_configured");
    }
  }
  setup.base_url = c.endpoint();
  if (!setup.base_url.empty() && setup.base_url.back() == '/') setup.base_url.pop_back();
  if (signal == Signal::kRemoteLogs) return NewLogsGeneration(c, std::move(setup));
  if (signal == Signal::kMetrics) return NewMetricsGeneration(c, std::move(setup));
  if (signal == Signal::kTraces) return NewTraceGeneration(c, std::move(setup), kTraceSamplingRatio);
  cancel();
  return base::Err("initialization_failed");
}

}  // namespace zuvi::observability
