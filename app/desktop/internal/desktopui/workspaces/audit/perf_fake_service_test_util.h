// A scripted stand-in for the service's performance calls: the plugin call can be held until
// released, either call can fail, and every call is recorded.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_service.h"

namespace zuvi::desktopui::audit::testing {

struct BackgroundCall {
  int64_t since, until, limit;
};

class FakePerfService final : public PerfService {
 public:
  base::Result<PerfResult> PluginPerf(
      const base::Context&, const engine::audittrail::AuditPluginPerfQuery& q) const override {
    std::unique_lock<std::mutex> l(mu_);
    plugin_calls_.push_back(q);
    cv_.wait(l, [&] { return !hold_; });
    if (fail_plugins_) return base::Err("plugins failed");
    PerfResult r = result_;
    r.window = q.window.empty() ? "custom" : q.window;
    r.generated_ms = static_cast<int64_t>(plugin_calls_.size());
    return r;
  }
  base::Result<BackgroundResult> BackgroundPerf(const base::Context&, int64_t since, int64_t until,
                                                int64_t limit) const override {
    std::lock_guard<std::mutex> l(mu_);
    background_calls_.push_back({since, until, limit});
    if (fail_background_) return base::Err("background failed");
    BackgroundResult r;
    r.sessions.resize(background_calls_.size());
    return r;
  }

  void Hold(bool on) {
    {
      std::lock_guard<std::mutex> l(mu_);
      hold_ = on;
    }
    cv_.notify_all();
  }
  void SetResult(PerfResult r) {
    std::lock_guard<std::mutex> l(mu_);
    result_ = std::move(r);
  }
  void Fail(bool plugins, bool background) {
    std::lock_guard<std::mutex> l(mu_);
    fail_plugins_ = plugins;
    fail_background_ = background;
  }
  std::vector<engine::audittrail::AuditPluginPerfQuery> plugin_calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return plugin_calls_;
  }
  std::vector<BackgroundCall> background_calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return background_calls_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool hold_ = false;
  PerfResult result_;
  bool fail_plugins_ = false;
  bool fail_background_ = false;
  mutable std::vector<engine::audittrail::AuditPluginPerfQuery> plugin_calls_;
  mutable std::vector<BackgroundCall> background_calls_;
};

}  // namespace zuvi::desktopui::audit::testing
