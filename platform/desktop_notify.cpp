#include "platform/desktop_notify.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <map>

#include "platform/session_bus.h"

namespace zuvi::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "zuvi";
constexpr uint64_t kCallTimeoutUs = 5'000'000;

class SessionBusNotifier : public Notifier {
 public:
  SessionBusNotifier(const std::string& given, std::function<void(const std::string&)> lost) {
    const std::string address = SessionBusAddress(given);
    if (address.empty() || !SessionBusMayListen(address)) return;
    try {
      conn_ = sdbus::createSessionBusConnectionWithAddress(address);
      proxy_ = sdbus::createProxy(*conn_, kService, kPath);
      proxy_->uponSignal("ActionInvoked")
          .onInterface(kInterface)
          .call([this](uint32_t server_id, const std::string& action) {
            if (action == "default") Activated(server_id);
          });
      proxy_->uponSignal("NotificationClosed")
          .onInterface(kInterface)
          .call([this](uint32_t server_id, uint32_t) { Forget(server_id); });
      proxy_->finishRegistration();
      loop_ = std::make_unique<BusLoop>(*conn_, std::move(lost));
    } catch (const sdbus::Error&) {
      proxy_.reset();
      conn_.reset();
    }
  }

  ~SessionBusNotifier() override {
    loop_.reset();
    proxy_.reset();
    conn_.reset();
  }

  bool Supported() override {
    if (!proxy_) return false;
    try {
      std::vector<std::string> caps;
      proxy_->callMethod("GetCapabilities")
          .onInterface(kInterface)
          .withTimeout(kCallTimeoutUs)
          .storeResultsTo(caps);
      std::lock_guard lock(mu_);
      actions_ = std::find(caps.begin(), caps.end(), "actions") != caps.end();
      return true;
    } catch (const sdbus::Error&) {
      return false;
    }
  }

  base::Status Show(const Notification& n) override {
    if (!proxy_) return base::Err("no session bus");
    uint32_t replaces = 0;
    bool actions = false;
    {
      std::lock_guard lock(mu_);
      for (const auto& [server, id] : ids_) {
        if (id == n.id && !n.id.empty()) replaces = server;
      }
      actions = actions_;
    }
    std::vector<std::string> action_list;
    if (actions) action_list = {"default", n.title};
    std::map<std::string, sdbus::Variant> hints;
    if (!n.group.empty()) hints["category"] = sdbus::Variant(n.group);
    if (n.silent) hints["suppress-sound"] = sdbus::Variant(true);
    try {
      uint32_t server_id = 0;
      proxy_->callMethod("Notify")
          .onInterface(kInterface)
          .withTimeout(kCallTimeoutUs)
          .withArguments(std::string(kAppName), replaces, std::string(), n.title, n.body,
                         action_list, hints, int32_t{-1})
          .storeResultsTo(server_id);
      std::lock_guard lock(mu_);
      if (replaces != 0) ids_.erase(replaces);
      if (ids_.size() >= 256) ids_.clear();
      ids_[server_id] = n.id;
      return {};
    } catch (const sdbus::Error& e) {
      return base::Err("show notification: " + e.getMessage());
    }
  }

  void OnActivated(std::function<void(const std::string& id)> fn) override {
    std::lock_guard lock(mu_);
    on_activated_ = std::move(fn);
  }

 private:
  void Activated(uint32_t server_id) {
    std::function<void(const std::string&)> fn;
    std::string id;
    {
      std::lock_guard lock(mu_);
      auto it = ids_.find(server_id);
      if (it == ids_.end()) return;
      id = it->second;
      fn = on_activated_;
    }
    if (fn && !id.empty()) fn(id);
  }

  void Forget(uint32_t server_id) {
    std::lock_guard lock(mu_);
    ids_.erase(server_id);
  }

  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IProxy> proxy_;
  std::mutex mu_;
  bool actions_ = false;                                  // guarded by mu_
  std::map<uint32_t, std::string> ids_;                   // guarded by mu_: server ID -> our ID
  std::function<void(const std::string&)> on_activated_;  // guarded by mu_
  std::unique_ptr<BusLoop> loop_;  // last made, first gone: its handlers use the members above
};

}  // namespace

std::unique_ptr<Notifier> SessionNotifier(const std::string& address,
                                          std::function<void(const std::string& reason)> lost) {
  return std::make_unique<SessionBusNotifier>(address, std::move(lost));
}

base::Status FakeNotifier::Show(const Notification& n) {
  std::lock_guard lock(mu_);
  shown_.push_back(n);
  return {};
}

void FakeNotifier::OnActivated(std::function<void(const std::string& id)> fn) {
  std::lock_guard lock(mu_);
  on_activated_ = std::move(fn);
}

void FakeNotifier::Activate(const std::string& id) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(mu_);
    fn = on_activated_;
  }
  if (fn) fn(id);
}

std::vector<Notification> FakeNotifier::Shown() {
  std::lock_guard lock(mu_);
  return shown_;
}

}  // namespace zuvi::platform
