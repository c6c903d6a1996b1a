// Scripted update services for the window's tests: what the service and the installation answer,
// and what the window asked of them.
//
// Thread safety: the fields are set before the services are used and read once the workers that
// use them are done, except where a method takes the lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/updaterole/window_controller.h"

namespace zuvi::updaterole::testing {

inline constexpr auto kScriptWait = std::chrono::seconds(30);

inline Selection Update(std::string version, std::string notes = "fixes") {
  Selection s;
  s.update.version = std::move(version);
  s.update.notes = std::move(notes);
  return s;
}

using CheckResult = base::Result<std::optional<Selection>>;

// Scripted services: each check answers the next scripted result (the last one repeats); a
// check, and an installation before its confirmation, may be held until released.
class FakeServices : public UpdateServices {
 public:
  bool AutomaticDownloads(const base::Context&) override { return auto_download; }
  CheckResult Check(const base::Context& ctx, bool cached) override {
    std::unique_lock lock(mu_);
    cached_flags.push_back(cached);
    cv_.notify_all();
    if (!cv_.wait_until(lock, std::chrono::steady_clock::now() + kScriptWait,
                        [&] { return !hold_check || ctx.Done(); })) {
      return base::Err("held too long");
    }
    CheckResult r = results.size() > 1 ? results.front() : results.back();
    if (results.size() > 1) results.pop_front();
    return r;
  }
  base::Status Install(const base::Context& ctx, const Selection& update,
                       const PrepareFn& confirm) override {
    {
      std::unique_lock lock(mu_);
      installed_versions.push_back(update.update.version);
      cv_.notify_all();
      ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, cv_, [&] { return !hold_install; }));
    }
    ZUVI_RETURN_IF_ERROR(confirm(ctx));
    return install_result;
  }
  base::Status SkipVersion(const base::Context&, const std::string& version) override {
    std::lock_guard lock(mu_);
    skipped = version;
    return skip_result;
  }
  base::Result<bool> SetAutomaticDownloads(const base::Context&, bool on) override {
    if (!pref_ok) return base::Err("service unavailable");
    return on;
  }
  base::Status Relaunch() override {
    relaunched = true;
    return {};
  }
  void RequestRaise(const base::Context&, uint64_t handle) override {
    std::lock_guard lock(mu_);
    raised.push_back(handle);
  }
  void LogFailure(std::string_view what, const base::Error&) override {
    std::lock_guard lock(mu_);
    failures_.emplace_back(what);
    cv_.notify_all();
  }

  size_t Checks() {
    std::lock_guard lock(mu_);
    return cached_flags.size();
  }
  bool WaitChecks(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kScriptWait, [&] { return cached_flags.size() >= n; });
  }
  // Waits until a worker has logged a failure to do `what`; it touches the services no more.
  bool WaitFailure(std::string_view what) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kScriptWait, [&] {
      return std::find(failures_.begin(), failures_.end(), what) != failures_.end();
    });
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_check = false;
    hold_install = false;
    cv_.notify_all();
  }

  std::deque<CheckResult> results{std::optional<Selection>()};
  bool auto_download = false;
  bool hold_check = false;
  bool hold_install = false;  // the download goes on until released
  bool pref_ok = true;
  base::Status install_result;
  base::Status skip_result;
  bool relaunched = false;
  std::vector<bool> cached_flags;
  std::vector<std::string> installed_versions;
  std::vector<uint64_t> raised;
  std::string skipped;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> failures_;
};

}  // namespace zuvi::updaterole::testing
