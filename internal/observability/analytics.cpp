#include "internal/observability/analytics.h"

#include "internal/observability/controller.h"
#include "internal/observability/crash_output.h"
#include "internal/observability/generation.h"
#include "internal/observability/startup_journal.h"

namespace zuvi::observability {

namespace {

constexpr int64_t kSendTimeoutMs = 3000;
constexpr int64_t kTlsHandshakeMs = 3000;
constexpr int64_t kSendIdleConnectionMs = 30'000;
constexpr size_t kMaxResponseBytes = 4096;

// A project key of the analytics service, fit to be written into a request body.
bool AnalyticsKey(std::string_view key) {
  return key.size() >= 4 && key.starts_with(kAnalyticsKeyPrefix) &&
         key.find_first_of("\r\n\t ") == std::string_view::npos;
}

}  // namespace

base::Result<std::unique_ptr<AnalyticsGeneration>> AnalyticsGeneration::New(
    Controller& c, std::string_view product, std::shared_ptr<rendezvous::HttpClient> http) {
  const Options& o = c.options();
  if (c.endpoint().empty() || !o.token) return base::Err("not_configured");
  std::string key;
  {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background(*o.clock));
    auto [limited, release] = base::WithTimeout(ctx, 3000);
    base::Result<std::string> token = o.token(limited);
    release();
    cancel();
    if (!token || !AnalyticsKey(*token)) return base::Err("not_configured");
    key = std::move(*token);
  }
  base::Result<std::string> identity = AnalyticsIdentity(o.dir);
  if (!identity) return base::Err("identity_unavailable");
  std::string host = AnalyticsHost(c.endpoint());
  if (host.empty()) return base::Err("initialization_failed");
  if (!http) {
    // One kept connection to the analytics host, closed after 30 s without a batch.
    http = rendezvous::NewKeptCurlHttpClient(kSendTimeoutMs, kTlsHandshakeMs, kSendIdleConnectionMs,
                                             *o.clock);
    if (!http) return base::Err("initialization_failed");
  }
  std::unique_ptr<AnalyticsGeneration> g(
      new AnalyticsGeneration(c, std::move(*identity), NormalizeProduct(product), std::move(http)));
  g->host_ = std::move(host);
  CaptureSettings s;
  s.api_key = std::move(key);
  s.origin = g->host_;
  s.flush_interval_ms = o.analytics_interval_ms > 0 ? o.analytics_interval_ms : 5000;
  s.clock = o.clock;
  s.now_nanos = o.now_nanos;
  AnalyticsGeneration* raw = g.get();
  s.transport = [raw](const base::Context& ctx, const std::string& url, std::string body) {
    return raw->RoundTrip(ctx, url, std::move(body));
  };
  s.success = [raw] { raw->Delivered(true); };
  s.failure = [raw](const base::Error&) { raw->Delivered(false); };
  g->client_ = std::make_unique<CaptureClient>(std::move(s));
  g->daily_ = std::make_unique<DailyMarkers>(
      o.dir, g->identity_, [&c] { return c.NowNanos() / 1'000'000; },
      [raw](size_t slot, const std::string& event) { raw->SendDaily(slot, event); },
      [&c] { c.Drop(Signal::kAnalytics, DropReason::kSinkFailed, 1); },
      [raw, &c] {
        int64_t now = c.NowNanos();
        ScanPendingCrashes(
            raw->ctx_, c.options().dir, raw->program_.default_product, raw->limiter_,
            now / 1'000'000,
            [raw, now](const ExceptionReport& r) { raw->EnqueueException(now, r); },
            [&c] { c.Drop(Signal::kAnalytics, DropReason::kQueueFull, 1); });
      });
  return g;
}

AnalyticsGeneration::AnalyticsGeneration(Controller& c, std::string identity, std::string product,
                                         std::shared_ptr<rendezvous::HttpClient> http)
    : c_(c),
      identity_(std::move(identity)),
      program_{std::move(product), SafeVersion(c.options().version)},
      http_(std::move(http)),
      limiter_(c.options().exception_cooldown_ms > 0 ? c.options().exception_cooldown_ms : 600'000,
               c.options().exception_hourly_cap > 0 ? c.options().exception_hourly_cap : 20) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background(*c.options().clock));
  ctx_ = ctx;
  cancel_ = [cancel] { cancel(); };
}

AnalyticsGeneration::~AnalyticsGeneration() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    active_ = false;
  }
  daily_.reset();
  cancel_();
  client_.reset();
}

bool AnalyticsGeneration::ReserveLocked() {
  int64_t n = pending_.load();
  do {
    if (n >= kMaxAnalyticsPending) return false;
  } while (!pending_.compare_exchange_weak(n, n + 1));
  return true;
}

void AnalyticsGeneration::Hand(base::json::Value message) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!active_) return;
  if (!ReserveLocked()) {
    c_.Drop(Signal::kAnalytics, DropReason::kQueueFull, 1);
    return;
  }
  if (!client_->Enqueue(std::move(message))) {
    pending_.fetch_sub(1);
    c_.Drop(Signal::kAnalytics, DropReason::kQueueFull, 1);
  }
}

void AnalyticsGeneration::Enqueue(const ProductEvent& e) {
  Hand(ProductMessage(e, identity_, program_));
}

void AnalyticsGeneration::EnqueueException(int64_t now_nanos, const ExceptionReport& r) {
  Hand(ExceptionMessage(r, identity_, program_, now_nanos));
}

void AnalyticsGeneration::NotifyDaily(size_t slot, const ProductEvent& e) {
  daily_->Notify(slot, ProductMessage(e, identity_, program_).ToJson());
}

void AnalyticsGeneration::SendDaily(size_t, const std::string& event) {
  auto message = base::json::Parse(event);
  if (message) Hand(std::move(*message));
}

void AnalyticsGeneration::SettleDaily() { daily_->Settle(); }

void AnalyticsGeneration::Delivered(bool ok) {
  pending_.fetch_sub(1);
  if (ok) return;
  c_.Drop(Signal::kAnalytics, ctx_.Done() ? DropReason::kDisabledDiscard : DropReason::kSinkFailed,
          1);
}

base::Result<int> AnalyticsGeneration::RoundTrip(const base::Context& ctx, const std::string& url,
                                                 std::string body) {
  if (!AnalyticsDestination(url, host_)) return base::Err(kErrInvalidDestination);
  auto [request_ctx, release] = base::WithTimeout(ctx, kSendTimeoutMs);
  auto hook = ctx_.OnDone([cancel = release] { cancel(); });
  auto done = [&] {
    hook.Stop();
    release();
  };
  if (ctx_.Done()) {
    done();
    return base::Err(ctx_.Err().error());
  }
  base::Result<std::string> rewritten = RewriteAnalyticsBatch(body, identity_);
  if (!rewritten) {
    done();
    return base::Err(rewritten.error());
  }
  // The answer's body is read up to 4096 bytes and released with the request.
  base::Result<rendezvous::HttpResponse> resp =
      http_->Post(request_ctx, url, "application/json", *rewritten, kMaxResponseBytes);
  done();
  int status = resp ? resp->status : 0;
  base::Status outcome;
  if (!resp) {
    outcome = base::Err(resp.error());
  } else if (status > 299) {
    outcome = base::Err("analytics export failed");
  }
  c_.Exported(Signal::kAnalytics, outcome, ctx_, status);
  if (!resp) return base::Err(resp.error());
  return status;
}

void AnalyticsGeneration::Stop(bool flush, const base::Context& ctx) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    active_ = false;
  }
  daily_->Stop();
  if (!flush) cancel_();
  client_->Close(ctx);
  cancel_();
  http_->CloseIdleConnections();
}

}  // namespace zuvi::observability
