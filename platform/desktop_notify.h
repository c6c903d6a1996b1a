// System notifications of the desktop session: org.freedesktop.Notifications on the session bus,
// with a default action where the server offers actions, so that a click comes back as the
// notification's own ID. FakeNotifier keeps the shown notifications in memory for tests.
//
//   std::unique_ptr<platform::Notifier> n = platform::SessionNotifier();
//   n->OnActivated([](const std::string& id) { ... });
//   if (n->Supported()) (void)n->Show({"pending:id:7", "New device", "Laptop asks…", "pairing"});
//
// A notification shown again under the same ID replaces the earlier one on screen.
//
// Thread safety: every method may be called from any thread; the activation callback runs on the
// notifier's own thread and is set before the first Show.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace zuvi::platform {

struct Notification {
  std::string id;
  std::string title;
  std::string body;
  std::string group;  // the category hint
  bool silent = false;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether a notification server answers on the bus.
  virtual bool Supported() = 0;
  virtual base::Status Show(const Notification& n) = 0;
  virtual void OnActivated(std::function<void(const std::string& id)> fn) = 0;
};

// The session bus's notification server (DBUS_SESSION_BUS_ADDRESS); address, when given, names
// the bus instead. Never null: without a bus the notifier is not supported. When the bus goes
// away later, lost (which may be empty) is told why, and the notifier is not supported from then.
std::unique_ptr<Notifier> SessionNotifier(const std::string& address = "",
                                          std::function<void(const std::string& reason)> lost = {});

class FakeNotifier : public Notifier {
 public:
  bool Supported() override { return supported; }
  base::Status Show(const Notification& n) override;
  void OnActivated(std::function<void(const std::string& id)> fn) override;
  // A click on the notification with id.
  void Activate(const std::string& id);
  std::vector<Notification> Shown();

  bool supported = true;

 private:
  std::mutex mu_;
  std::vector<Notification> shown_;
  std::function<void(const std::string&)> on_activated_;
};

}  // namespace zuvi::platform
