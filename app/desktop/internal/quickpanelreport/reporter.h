// The quick panel's timing reporter: checks each timing sample, queues it (room for 64; a full
// queue drops the new sample) and sends it to the service from one background task, so that the
// panel's UI thread never waits for the service. Reporting is on only while telemetry and its
// metrics are both enabled; every switch starts a new epoch, and samples queued in an older epoch
// are never sent.
//
//   std::unique_ptr<Reporter> r = Reporter::New(ctx, socket, &settings);
//   panel.timing_sink = [&](QuickPanelSample s) { r->Submit(std::move(s)); };
//   settings change: r->SetEnabled(telemetry && metrics);
//   r->Close();                                   // queued samples are dropped
//
// Failures are never reported: an invalid sample, one submitted while disabled or after Close, a
// full queue and a failed send all drop the sample. A service that does not answer costs at most
// 1 s per queued sample on the background task.
//
// Thread safety: Submit, SetEnabled and Close may be called from any thread; Close waits for the
// task and is called once more by the destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "internal/observability/quick_panel.h"

namespace zuvi::api {
class Client;
}
namespace zuvi::config {
class Manager;
struct Config;
}  // namespace zuvi::config

namespace zuvi::quickpanelreport {

using SendFunc =
    std::function<base::Status(const base::Context&, const observability::QuickPanelSample&)>;

inline constexpr size_t kQueueSize = 64;
inline constexpr int64_t kSendTimeoutMs = 1'000;

// Whether the configuration switches quick-panel timing on: telemetry and its metrics.
bool MetricsEnabled(const config::Config& cfg);

class Reporter {
 public:
  // settings: when given and its configuration has telemetry and metrics on, reporting starts
  // enabled. send: delivers one sample; empty: through the quick-panel sample route of client,
  // or of a client made for socket when client is null.
  static std::unique_ptr<Reporter> New(base::Context ctx, std::string socket,
                                       const config::Manager* settings = nullptr,
                                       std::shared_ptr<const api::Client> client = nullptr,
                                       SendFunc send = nullptr);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void SetEnabled(bool enabled);
  void Submit(observability::QuickPanelSample sample);
  // Stops the task and waits for it; samples still queued are never sent. Later calls do nothing.
  void Close();

 private:
  struct SendItem {
    uint64_t epoch = 0;
    base::Context ctx = base::Context::Background();
    observability::QuickPanelSample sample;
  };

  Reporter(base::Context ctx, SendFunc send, bool enabled);
  void Run();
  void Drain();
  void NewEpochLocked(bool enabled);

  const base::Context root_;
  const SendFunc send_;
  base::Chan<SendItem> queue_{kQueueSize};
  base::Context stop_ctx_ = base::Context::Background();
  base::CancelFunc stop_;

  std::mutex mu_;
  bool enabled_ = false;
  uint64_t epoch_ = 0;
  bool stopped_ = false;
  std::optional<base::Context> send_ctx_;
  base::CancelFunc send_cancel_;

  std::once_flag close_once_;
  std::thread task_;
};

}  // namespace zuvi::quickpanelreport
