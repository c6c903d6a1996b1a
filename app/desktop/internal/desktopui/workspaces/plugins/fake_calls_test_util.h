// A scripted stand-in for the plugin calls: catalogue, installed list and configuration the test
// sets, calls it can hold at a gate (released by the test or ended by the call's context) or make
// fail, and a count of what was called.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_calls.h"

namespace zuvi::desktopui::plugins::testing {

class FakeCalls final : public PluginCalls {
 public:
  void SetMarketplace(api::PluginMarketplace m) {
    std::lock_guard l(mu_);
    market_ = std::move(m);
  }
  void SetPlugins(std::vector<api::PluginInfo> p) {
    std::lock_guard l(mu_);
    plugins_ = std::move(p);
  }
  void SetConfig(api::ConfigState c) {
    std::lock_guard l(mu_);
    config_ = std::move(c);
  }
  // What an install of this repository answers (else the plugin of the same ID as the path).
  void SetInstalled(const std::string& repository, api::PluginInfo p) {
    std::lock_guard l(mu_);
    installed_[repository] = std::move(p);
  }
  // Installs of this repository fail with message.
  void FailInstall(const std::string& repository, std::string message) {
    std::lock_guard l(mu_);
    install_failures_[repository] = std::move(message);
  }
  void Fail(const std::string& method, std::string message, std::string reason = "") {
    std::lock_guard l(mu_);
    fail_[method] = {std::move(message), std::move(reason)};
  }
  void Succeed(const std::string& method) {
    std::lock_guard l(mu_);
    fail_.erase(method);
  }
  // Calls of the method wait until Release (or their context ends).
  void Hold(const std::string& method) {
    std::lock_guard l(mu_);
    held_[method] = true;
  }
  void Release(const std::string& method) {
    {
      std::lock_guard l(mu_);
      held_[method] = false;
    }
    cv_.notify_all();
  }
  int calls(const std::string& method) const {
    std::lock_guard l(mu_);
    auto it = calls_.find(method);
    return it == calls_.end() ? 0 : it->second;
  }
  // Waits until the method has been called n times in all (false after a guard time).
  bool WaitCalls(const std::string& method, int n) const {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return calls_[method] >= n; });
  }
  // The stored settings of a plugin; a save under another revision is refused as "conflict",
  // else it stores the values and moves the revision on.
  void SetSettings(const std::string& id, api::PluginSettings s) {
    std::lock_guard l(mu_);
    settings_[id] = std::move(s);
  }
  api::PluginSettings settings(const std::string& id) const {
    std::lock_guard l(mu_);
    return settings_[id];
  }
  std::vector<api::PluginSettingsEdit> saves() const {
    std::lock_guard l(mu_);
    return saves_;
  }
  std::vector<api::PluginInstallRequest> installs() const {
    std::lock_guard l(mu_);
    return install_requests_;
  }

  api::Reply<api::PluginMarketplace> Marketplace(const base::Context& ctx,
                                                 bool refresh) const override {
    api::Reply<api::PluginMarketplace> r;
    if (Enter("marketplace", ctx, r.status)) {
      std::lock_guard l(mu_);
      if (refresh) ++refreshes_;
      r.value = market_;
    }
    return r;
  }
  api::Reply<api::PluginInfo> Install(const base::Context& ctx,
                                      const api::PluginInstallRequest& request) const override {
    {
      std::lock_guard l(mu_);
      install_requests_.push_back(request);
    }
    api::Reply<api::PluginInfo> r;
    if (Enter("install", ctx, r.status)) {
      std::lock_guard l(mu_);
      if (auto f = install_failures_.find(request.repository); f != install_failures_.end()) {
        r.status = base::Err(api::NewError(f->second, "", 500));
        return r;
      }
      auto it = installed_.find(request.repository);
      if (it != installed_.end()) r.value = it->second;
    }
    return r;
  }
  api::Reply<std::vector<api::PluginInfo>> Plugins(const base::Context& ctx) const override {
    api::Reply<std::vector<api::PluginInfo>> r;
    if (Enter("plugins", ctx, r.status)) {
      std::lock_guard l(mu_);
      r.value = plugins_;
    }
    return r;
  }
  api::Reply<api::ConfigState> Config(const base::Context& ctx) const override {
    api::Reply<api::ConfigState> r;
    if (Enter("config", ctx, r.status)) {
      std::lock_guard l(mu_);
      r.value = config_;
    }
    return r;
  }
  api::Reply<api::PluginInfo> Start(const base::Context& ctx, std::string_view id) const override {
    return Record("start", ctx, id);
  }
  api::Reply<api::PluginInfo> Stop(const base::Context& ctx, std::string_view id) const override {
    return Record("stop", ctx, id);
  }
  base::Status Uninstall(const base::Context& ctx, std::string_view id) const override {
    base::Status st;
    if (Enter("uninstall", ctx, st)) {
      std::lock_guard l(mu_);
      std::erase_if(plugins_, [&](const api::PluginInfo& p) { return p.id == id; });
    }
    return st;
  }
  api::Reply<api::PluginInfo> Rollback(const base::Context& ctx,
                                       std::string_view id) const override {
    return Record("rollback", ctx, id);
  }

  std::vector<api::PluginInstanceCreate> created() const {
    std::lock_guard l(mu_);
    return created_;
  }
  api::Reply<api::PluginInfo> CreateInstance(
      const base::Context& ctx, const api::PluginInstanceCreate& request) const override {
    {
      std::lock_guard l(mu_);
      created_.push_back(request);
    }
    api::Reply<api::PluginInfo> r;
    if (Enter("create-instance", ctx, r.status)) {
      r.value.id = request.id;
      r.value.implementation_id = request.implementation_id;
    }
    return r;
  }
  api::Reply<api::PluginSettings> Settings(const base::Context& ctx,
                                           std::string_view id) const override {
    api::Reply<api::PluginSettings> r;
    if (Enter("settings", ctx, r.status)) {
      std::lock_guard l(mu_);
      r.value = settings_[std::string(id)];
    }
    return r;
  }
  api::Reply<api::PluginSettings> SaveSettings(const base::Context& ctx, std::string_view id,
                                               const api::PluginSettingsEdit& edit) const override {
    {
      std::lock_guard l(mu_);
      saves_.push_back(edit);
    }
    api::Reply<api::PluginSettings> r;
    if (Enter("save-settings", ctx, r.status)) {
      std::lock_guard l(mu_);
      api::PluginSettings& s = settings_[std::string(id)];
      if (s.revision != edit.revision) {
        r.status = base::Err(api::NewError("stale revision", "conflict", 409));
        return r;
      }
      s.values = edit.values;
      s.revision += "+";
      r.value = s;
    }
    return r;
  }
  std::vector<api::ChannelPairRequest> pairings() const {
    std::lock_guard l(mu_);
    return pairings_;
  }
  // A pairing ("pair-channel") answers the channel of the request's backend.
  api::Reply<api::PeerStatus> PairChannel(const base::Context& ctx,
                                          const api::ChannelPairRequest& request) const override {
    {
      std::lock_guard l(mu_);
      pairings_.push_back(request);
    }
    api::Reply<api::PeerStatus> r;
    if (Enter("pair-channel", ctx, r.status)) {
      r.value.id = "ch-" + request.backend_id;
      r.value.kind = "external";
      r.value.backend_id = request.backend_id;
    }
    return r;
  }

 private:
  api::Reply<api::PluginInfo> Record(const std::string& method, const base::Context& ctx,
                                     std::string_view id) const {
    api::Reply<api::PluginInfo> r;
    if (Enter(method, ctx, r.status)) {
      std::lock_guard l(mu_);
      for (const api::PluginInfo& p : plugins_) {
        if (p.id == id) r.value = p;
      }
    }
    return r;
  }
  // Counts the call, waits at a gate, and fills status with a scripted failure or the
  // context's end. True when the call goes on.
  bool Enter(const std::string& method, const base::Context& ctx, base::Status& status) const {
    std::unique_lock l(mu_);
    ++calls_[method];
    cv_.notify_all();
    if (base::Status st = ctx.Wait(l, cv_, [&] { return !held_[method]; }); !st.has_value()) {
      status = st;
      return false;
    }
    if (auto it = fail_.find(method); it != fail_.end()) {
      status = base::Err(api::NewError(it->second.first, it->second.second, 500));
      return false;
    }
    return true;
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::map<std::string, int> calls_;
  mutable std::map<std::string, bool> held_;
  std::map<std::string, std::pair<std::string, std::string>> fail_;
  api::PluginMarketplace market_;
  mutable std::vector<api::PluginInfo> plugins_;
  api::ConfigState config_;
  std::map<std::string, api::PluginInfo> installed_;
  std::map<std::string, std::string> install_failures_;
  mutable std::vector<api::PluginInstallRequest> install_requests_;
  mutable int refreshes_ = 0;
  mutable std::map<std::string, api::PluginSettings> settings_;
  mutable std::vector<api::PluginSettingsEdit> saves_;
  mutable std::vector<api::PluginInstanceCreate> created_;
  mutable std::vector<api::ChannelPairRequest> pairings_;
};

}  // namespace zuvi::desktopui::plugins::testing
