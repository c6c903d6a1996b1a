// The analytics generation: the part of the full telemetry controller that sends anonymous
// product events and exception events to the analytics origin. It owns the capture client, the
// daily markers (whose worker first uploads the profile's pending crash reports), the exception
// limiter and the transport hook through which every batch passes: the destination is checked
// and the body rewritten (analytics_events.h) before anything leaves the process.
//
// At most 1024 events are in flight (handed to the capture client and not yet reported back);
// beyond that, and whenever the client refuses one, an event is counted as an analytics
// queue_full drop. A failed delivery counts sink_failed (disabled_discard once stopping). Nothing
// is retried.
//
// Thread safety: Enqueue, EnqueueException, NotifyDaily and pending may be called from any thread;
// Stop once, by the controller, without the controller's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/observability/analytics_events.h"
#include "internal/observability/analytics_identity.h"
#include "internal/observability/capture_client.h"
#include "internal/observability/exceptions.h"
#include "internal/rendezvous/http.h"

namespace zuvi::observability {

class Controller;

inline constexpr int64_t kMaxAnalyticsPending = 1024;

class AnalyticsGeneration {
 public:
  // Creates a running generation for product. Errors: "not_configured" (no endpoint, no key or
  // a key that is not the analytics service's), "identity_unavailable", "initialization_failed".
  // http carries the batches (a libcurl client when null).
  static base::Result<std::unique_ptr<AnalyticsGeneration>> New(
      Controller& c, std::string_view product,
      std::shared_ptr<rendezvous::HttpClient> http = nullptr);
  ~AnalyticsGeneration();
  AnalyticsGeneration(const AnalyticsGeneration&) = delete;
  AnalyticsGeneration& operator=(const AnalyticsGeneration&) = delete;

  // Hands one accepted product event to the capture client.
  void Enqueue(const ProductEvent& e);
  // Hands one sanitised exception report (its product and role set) to the capture client.
  void EnqueueException(int64_t now_nanos, const ExceptionReport& r);
  // Offers an event to a daily slot (DailyMarkers::kRemote or kActive).
  void NotifyDaily(size_t slot, const ProductEvent& e);
  // Ends the generation: no further events are taken, the daily worker ends, and the capture
  // client sends what it holds within ctx (with flush false, after in-flight requests were
  // cancelled, so that they fail at once).
  void Stop(bool flush, const base::Context& ctx);

  int64_t pending() const { return pending_.load(); }
  const std::string& default_product() const { return program_.default_product; }
  ExceptionLimiter& limiter() { return limiter_; }
  // Waits until the daily worker has handled every offer so far (tests).
  void SettleDaily();

 private:
  AnalyticsGeneration(Controller& c, std::string identity, std::string product,
                      std::shared_ptr<rendezvous::HttpClient> http);
  // Reserves one place among the events in flight. REQUIRES: mu_ held.
  bool ReserveLocked();
  void Hand(base::json::Value message);
  base::Result<int> RoundTrip(const base::Context& ctx, const std::string& url, std::string body);
  void Delivered(bool ok);
  void SendDaily(size_t slot, const std::string& event);

  Controller& c_;
  std::string identity_;
  AnalyticsProgram program_;
  std::string host_;
  std::shared_ptr<rendezvous::HttpClient> http_;
  base::Context ctx_ = base::Context::Background();
  std::function<void()> cancel_;
  ExceptionLimiter limiter_;

  std::mutex mu_;
  bool active_ = true;  // guarded by mu_
  std::atomic<int64_t> pending_{0};
  std::unique_ptr<CaptureClient> client_;
  std::unique_ptr<DailyMarkers> daily_;
};

}  // namespace zuvi::observability
