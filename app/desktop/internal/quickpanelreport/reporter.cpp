#include "app/desktop/internal/quickpanelreport/reporter.h"

#include "base/json.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/manager.h"

namespace zuvi::quickpanelreport {

bool MetricsEnabled(const config::Config& cfg) {
  return cfg.telemetry.enabled && cfg.telemetry.metrics.enabled;
}

std::unique_ptr<Reporter> Reporter::New(base::Context ctx, std::string socket,
                                        const config::Manager* settings,
                                        std::shared_ptr<const api::Client> client, SendFunc send) {
  if (!send) {
    if (!client) client = std::make_shared<api::Client>(std::move(socket));
    send = [client](const base::Context& c,
                    const observability::QuickPanelSample& sample) -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(std::string body, base::json::Marshal(sample));
      return client->SendQuickPanelSample(c, base::json::Raw{std::move(body)});
    };
  }
  const bool enabled = settings != nullptr && MetricsEnabled(settings->Current());
  return std::unique_ptr<Reporter>(new Reporter(std::move(ctx), std::move(send), enabled));
}

Reporter::Reporter(base::Context ctx, SendFunc send, bool enabled)
    : root_(std::move(ctx)), send_(std::move(send)) {
  std::tie(stop_ctx_, stop_) = base::WithCancel(root_);
  if (enabled) {
    std::lock_guard lock(mu_);
    NewEpochLocked(true);
  }
  task_ = std::thread([this] { Run(); });
}

Reporter::~Reporter() { Close(); }

void Reporter::NewEpochLocked(bool enabled) {
  enabled_ = enabled;
  ++epoch_;
  if (send_ctx_) {
    send_cancel_();
    send_ctx_.reset();
    send_cancel_ = {};
  }
  if (enabled) {
    auto [c, cancel] = base::WithCancel(root_);
    send_ctx_ = c;
    send_cancel_ = cancel;
  }
}

void Reporter::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || enabled == enabled_) return;
    NewEpochLocked(enabled);
  }
  if (!enabled) Drain();
}

void Reporter::Submit(observability::QuickPanelSample sample) {
  if (!observability::ValidateQuickPanelSample(&sample)) return;
  SendItem item;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || !enabled_ || !send_ctx_) return;
    item = SendItem{epoch_, *send_ctx_, std::move(sample)};
  }
  (void)queue_.TrySend(item);
}

void Reporter::Drain() {
  while (queue_.TryReceive()) {
  }
}

void Reporter::Run() {
  for (;;) {
    base::Result<SendItem> item = queue_.Receive(stop_ctx_);
    if (!item) return;
    {
      std::lock_guard lock(mu_);
      if (stopped_ || !enabled_ || item->epoch != epoch_) continue;
    }
    if (item->ctx.Done()) continue;
    auto [c, cancel] = base::WithTimeout(item->ctx, kSendTimeoutMs);
    (void)send_(c, item->sample);
  }
}

void Reporter::Close() {
  std::call_once(close_once_, [this] {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      NewEpochLocked(false);
      stop_();
    }
    Drain();
    if (task_.joinable()) task_.join();
  });
}

}  // namespace zuvi::quickpanelreport
