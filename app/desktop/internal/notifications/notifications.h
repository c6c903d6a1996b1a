// The desktop's system notifications: delivering a message with a cooldown per notification ID,
// remembering where a click on each should lead, the test notification, and the watcher that
// follows the service for devices asking to be paired and reports the pending summary.
//
//   notifications::Service svc(opts);            // deliverer, configuration, callbacks
//   std::thread([&] { svc.Watch(ctx, &client, on_pending); });
//   deliverer->OnActivated([&](const std::string& id) { svc.HandleClick(id); });
//
// Thread safety: every method may be called from any thread at once; the two tables are guarded
// by one mutex, and delivery and the callbacks run outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/model.h"

namespace zuvi::notifications {

struct Message {
  std::string id;        // empty: no cooldown, no click route
  std::string category;  // "device_pairing", "plugin_notice" or empty
  std::string title;
  std::string subtitle;
  std::string body;
  std::string route;  // "devices", "devices:<id>" or "settings:notifications"
  std::string group;  // "device-pairing" or "system-test"
  bool silent = false;
};

struct PendingSummary {
  int64_t count = 0;
  std::string first_id;
  std::string first_name;
  bool operator==(const PendingSummary&) const = default;
};

// Shows messages.
class Deliverer {
 public:
  virtual ~Deliverer() = default;
  virtual bool Supported() = 0;
  virtual base::Status Deliver(const base::Context& ctx, const Message& m) = 0;
};

struct Options {
  std::shared_ptr<Deliverer> deliverer;     // may be null: nothing is delivered
  std::function<config::Desktop()> config;  // null: the default configuration
  std::function<void(const std::string& route)> on_navigate;
  std::function<void(const base::Error&)> on_error;
  std::function<void(const api::Event&)> on_event;
  int64_t cooldown_ms = 0;       // <= 0: 5 s
  base::Clock* clock = nullptr;  // null: the real clock
  int64_t reconnect_ms = 2'000;
};

inline constexpr size_t kMaxTableEntries = 128;

class Service {
 public:
  explicit Service(Options o);

  bool Allowed(std::string_view category) const;
  // (delivered, error): a refused category, an unsupported deliverer or a message inside its
  // cooldown is not delivered and is no error.
  std::pair<bool, base::Status> Notify(const base::Context& ctx, const Message& m);
  // The test notification ("unsupported operation" where nothing can be shown).
  base::Status SendTest(const base::Context& ctx);
  void HandleClick(const std::string& id);
  std::string ResolveRoute(const std::string& id) const;
  // Follows the service until ctx ends; on_pending gets the first summary and every change.
  void Watch(const base::Context& ctx, const api::Client* client,
             const std::function<void(const PendingSummary&)>& on_pending);

 private:
  config::Desktop Config() const;
  // Reads /v1/status; the pending list (empty on failure).
  std::vector<api::PendingPeer> Refresh(const base::Context& ctx, const api::Client& client,
                                        const std::function<void(const PendingSummary&)>& cb,
                                        std::optional<PendingSummary>& last);

  Options o_;
  base::Clock* clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> routes_;  // guarded by mu_
  std::map<std::string, int64_t> last_sent_;   // guarded by mu_
};

// The message of a pairing request; pending_id may be empty (then keyed by the device name).
Message BuildPendingMessage(std::string_view language, std::string_view pending_id,
                            std::string_view name, std::string_view via);

// The message of a plugin's notice (the guard's word on a blocked copy, say), keyed by the
// plugin, in the interface language where the catalogue knows the text.
Message BuildPluginNoticeMessage(std::string_view language, std::string_view plugin_id,
                                 std::string_view text);

}  // namespace zuvi::notifications

namespace zuvi::platform {
class Notifier;
}

namespace zuvi::notifications {

// A Deliverer over a platform notifier (the session's notification server).
std::shared_ptr<Deliverer> PlatformDeliverer(std::shared_ptr<platform::Notifier> notifier);

}  // namespace zuvi::notifications
