// The analytics side of the full telemetry controller: starting a product, applying the
// analytics switch (which discards the identity, the daily markers and pending crash reports
// when it turns off), product events and exception reports.
#include "internal/observability/analytics.h"
#include "internal/observability/controller.h"
#include "internal/observability/crash_output.h"
#include "internal/observability/generation.h"
#include "internal/observability/privacy.h"

namespace zuvi::observability {

void Controller::EnableProduct(std::string_view product) { StartProduct(product, false); }

void Controller::StartProduct(std::string_view product) { StartProduct(product, true); }

void Controller::StartProduct(std::string_view product, bool emit) {
  std::string normal = NormalizeProduct(product);
  bool was_ready;
  {
    std::lock_guard<std::mutex> control(control_);
    Config cfg;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      was_ready = analytics_ready_;
      analytics_ready_ = true;
      if (!was_ready) analytics_product_ = normal;
      cfg = cfg_;
    }
    if (!was_ready) ApplyAnalytics(cfg);
  }
  if (!was_ready) NotifyChanged();
  if (emit && !was_ready) {
    observability::ProductEvent started;
    started.name = "app_started";
    started.product = normal;
    ProductEvent(base::Context::Background(), started);
  }
}

void Controller::ApplyAnalytics(const Config& config) {
  bool wanted = config.telemetry.enabled && config.telemetry.analytics.enabled;
  std::shared_ptr<AnalyticsGeneration> running;
  bool ready;
  {
    std::lock_guard<std::mutex> lock(mu_);
    SignalState& st = StateOf(Signal::kAnalytics);
    st.requested_enabled = wanted;
    running = analytics_;
    ready = analytics_ready_;
    if (!wanted) {
      analytics_.reset();
      st.state = "stopping";
    }
  }
  if (!ready) {
    std::lock_guard<std::mutex> lock(mu_);
    SignalState& st = StateOf(Signal::kAnalytics);
    st.state = wanted ? "starting" : "disabled";
    if (!wanted) st.last_error_code.reset();
    return;
  }
  if (wanted) {
    if (running) return;
    std::string product;
    bool reset;
    {
      std::lock_guard<std::mutex> lock(mu_);
      product = analytics_product_;
      reset = identity_reset_;
    }
    base::Result<std::unique_ptr<AnalyticsGeneration>> made = base::Err("initialization_failed");
    if (!reset || ClearAnalyticsIdentity(options_.dir)) {
      made = AnalyticsGeneration::New(*this, product);
    }
    std::lock_guard<std::mutex> lock(mu_);
    SignalState& st = StateOf(Signal::kAnalytics);
    if (!made) {
      const std::string& why = made.error().message();
      st.state = "degraded";
      st.last_error_code = why == "not_configured" || why == "identity_unavailable"
                               ? why
                               : std::string("initialization_failed");
    } else {
      identity_reset_ = false;
      analytics_ = std::move(*made);
      st.state = "active";
      st.last_error_code.reset();
    }
    return;
  }
  if (running) running->Stop(false, base::Context::Background());
  ClearPendingCrashes(options_.dir);
  bool identity_cleared = ClearAnalyticsIdentity(options_.dir).has_value();
  bool markers_cleared = ClearDailyMarkers(options_.dir).has_value();
  std::lock_guard<std::mutex> lock(mu_);
  SignalState& st = StateOf(Signal::kAnalytics);
  identity_reset_ = !identity_cleared || !markers_cleared;
  if (identity_reset_) {
    st.state = "degraded";
    st.last_error_code = "identity_unavailable";
  } else {
    st.state = "disabled";
    st.last_error_code.reset();
  }
}

void Controller::ProductEvent(const base::Context&, const observability::ProductEvent& event) {
  std::shared_ptr<AnalyticsGeneration> analytics;
  std::shared_ptr<Generation> metrics;
  {
    std::lock_guard<std::mutex> lock(mu_);
    analytics = analytics_;
    metrics = metrics_;
  }
  if (event.name == "remote_content_applied" && event.result == "succeeded" &&
      ValidProductEvent(event) && metrics) {
    metrics->OfferMetric(MetricRecord{true, std::nullopt, std::nullopt, std::nullopt});
  }
  if (!analytics) return;
  observability::ProductEvent e = event;
  if (e.result == "failed" && !ValidCode(e.code)) e.code = "internal";
  if (!ValidProductEvent(e)) {
    Drop(Signal::kAnalytics, DropReason::kInvalidRecord, 1);
    return;
  }
  if (e.name == "remote_content_applied") {
    analytics->NotifyDaily(DailyMarkers::kRemote, e);
  } else if (e.name != "daily_active") {
    analytics->Enqueue(e);
  }
  if (e.name != "app_started") {
    observability::ProductEvent active;
    active.name = "daily_active";
    analytics->NotifyDaily(DailyMarkers::kActive, active);
  }
}

base::Status Controller::RecordException(const ExceptionReport& report) {
  std::shared_ptr<AnalyticsGeneration> analytics;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return base::Err("unavailable");
    analytics = analytics_;
  }
  if (!analytics) return {};
  ExceptionReport r = SanitizeExceptionReport(report);
  if (r.product.empty()) {
    r.product = analytics->default_product().empty() ? "cli" : analytics->default_product();
  }
  if (r.process_role.empty()) {
    r.process_role = options_.service_name == "zuvi-mobile" ? "mobile" : "vazez";
  }
  int64_t now = NowNanos();
  if (analytics->limiter().Allow(ComputeExceptionFingerprint(r), now / 1'000'000)) {
    analytics->EnqueueException(now, r);
  } else {
    Drop(Signal::kAnalytics, DropReason::kQueueFull, 1);
  }
  return {};
}

void Controller::RecoverAndReport(std::string_view product, std::string_view role,
                                  const std::exception_ptr& e) {
  if (!e) return;
  (void)RecordException(BuildPanicReport(product, role, ExceptionMessage(e), 1));
}

void Controller::SettleAnalytics() {
  std::shared_ptr<AnalyticsGeneration> analytics;
  {
    std::lock_guard<std::mutex> lock(mu_);
    analytics = analytics_;
  }
  if (analytics) analytics->SettleDaily();
}

}  // namespace zuvi::observability
