// For tests: a private session bus (dbus-daemon started by the test), a small notification server
// on it that records what it was asked to show and can click a notification's action, a small
// status-notifier watcher that records the items registered with it, a dock that records the
// launcher-entry updates sent on the bus, and a stand-in desktop portal whose file chooser answers
// as the test scripts it.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "platform/process.h"

namespace zuvi::platform::testing {

// dbus-daemon --session on a socket of its own, in a folder of its own that goes with the bus (a
// bus killed at the end of a test cannot remove its socket, and the session's default folder,
// /tmp, kept one for every test run); the address of the bus in address().
class TestSessionBus {
 public:
  TestSessionBus() {
    dir_ = (std::filesystem::temp_directory_path() / base::UniqueName("zuvi-bus-")).string();
    if (!base::MkdirAll(dir_)) return;
    SpawnOptions o;
    o.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
              "--address=unix:dir=" + dir_};
    o.env = {"PATH=/usr/bin:/bin"};
    auto p = Spawn(o);
    if (!p) return;
    proc_ = std::move(*p);
    std::string line;
    uint8_t c;
    while (line.find('\n') == std::string::npos) {
      auto n = proc_->stdout_pipe().Read(std::span<uint8_t>(&c, 1));
      if (!n || *n == 0) break;
      line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    address_ = line;
  }
  ~TestSessionBus() {
    Stop();
    (void)base::RemoveAll(dir_);
  }
  // Ends the bus (as a session whose bus goes away) and waits for it.
  void Stop() {
    if (proc_) {
      (void)proc_->Kill();
      (void)proc_->Wait();
      proc_.reset();
    }
  }
  const std::string& address() const { return address_; }

 private:
  std::string dir_;
  std::unique_ptr<Process> proc_;
  std::string address_;
};

struct ShownNotification {
  uint32_t id = 0;
  std::string app, summary, body;
  std::vector<std::string> actions;
  std::map<std::string, sdbus::Variant> hints;
  uint32_t replaces = 0;
};

class TestNotificationServer {
 public:
  explicit TestNotificationServer(const std::string& address, bool actions = true) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    conn_->requestName("org.freedesktop.Notifications");
    obj_ = sdbus::createObject(*conn_, "/org/freedesktop/Notifications");
    const char* iface = "org.freedesktop.Notifications";
    obj_->registerMethod("GetCapabilities").onInterface(iface).implementedAs([actions] {
      std::vector<std::string> caps = {"body"};
      if (actions) caps.push_back("actions");
      return caps;
    });
    obj_->registerMethod("Notify").onInterface(iface).implementedAs(
        [this](const std::string& app, uint32_t replaces, const std::string&,
               const std::string& summary, const std::string& body,
               const std::vector<std::string>& acts,
               const std::map<std::string, sdbus::Variant>& hints, int32_t) {
          std::lock_guard lock(mu_);
          ShownNotification n{
              replaces != 0 ? replaces : ++next_, app, summary, body, acts, hints, replaces};
          shown_.push_back(n);
          cv_.notify_all();
          return n.id;
        });
    obj_->registerSignal("ActionInvoked")
        .onInterface(iface)
        .withParameters<uint32_t, std::string>();
    obj_->registerSignal("NotificationClosed")
        .onInterface(iface)
        .withParameters<uint32_t, uint32_t>();
    obj_->finishRegistration();
    conn_->enterEventLoopAsync();
  }
  ~TestNotificationServer() {
    conn_->leaveEventLoop();
    obj_.reset();
    conn_.reset();
  }

  // Waits (up to 10 s) for at least n notifications.
  std::vector<ShownNotification> WaitShown(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_.size() >= n; });
    return shown_;
  }
  void Invoke(uint32_t id, const std::string& action) {
    obj_->emitSignal("ActionInvoked")
        .onInterface("org.freedesktop.Notifications")
        .withArguments(id, action);
  }

 private:
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> obj_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ShownNotification> shown_;
  uint32_t next_ = 0;
};

// Owns org.freedesktop.FileManager1 and records the items each ShowItems call names.
class TestFileManager {
 public:
  explicit TestFileManager(const std::string& address) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    conn_->requestName("org.freedesktop.FileManager1");
    obj_ = sdbus::createObject(*conn_, "/org/freedesktop/FileManager1");
    obj_->registerMethod("ShowItems")
        .onInterface("org.freedesktop.FileManager1")
        .implementedAs([this](const std::vector<std::string>& uris, const std::string&) {
          std::lock_guard lock(mu_);
          shown_.push_back(uris);
          cv_.notify_all();
        });
    obj_->finishRegistration();
    conn_->enterEventLoopAsync();
  }
  ~TestFileManager() {
    conn_->leaveEventLoop();
    obj_.reset();
    conn_.reset();
  }
  // The calls so far (ShowItems is answered before it returns, so no waiting is needed).
  std::vector<std::vector<std::string>> Shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> obj_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> shown_;
};

// Records every com.canonical.Unity.LauncherEntry update on the bus, as a dock sees them, and
// when each came.
class TestLauncherDock {
 public:
  using Clock = std::chrono::steady_clock;
  struct Update {
    std::string path, app;
    int64_t count = -1;
    bool visible = false;
    bool operator==(const Update&) const = default;
  };

  explicit TestLauncherDock(const std::string& address) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    slot_ = conn_->addMatch(
        "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'",
        [this](sdbus::Message& m) {
          Update u;
          u.path = m.getPath();
          std::map<std::string, sdbus::Variant> props;
          m >> u.app >> props;
          u.count = props.at("count").get<int64_t>();
          u.visible = props.at("count-visible").get<bool>();
          std::lock_guard lock(mu_);
          seen_.push_back(std::move(u));
          at_.push_back(Clock::now());
          cv_.notify_all();
        });
    conn_->enterEventLoopAsync();
  }
  ~TestLauncherDock() { conn_->leaveEventLoop(); }

  // Waits (up to 10 s) for at least n updates; those seen.
  std::vector<Update> Wait(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
    return seen_;
  }
  // When the first update at or after `after` came, waiting for it until `until`.
  std::optional<Clock::time_point> FirstAfter(Clock::time_point after, Clock::time_point until) {
    std::unique_lock lock(mu_);
    std::optional<Clock::time_point> found;
    cv_.wait_until(lock, until, [&] {
      for (Clock::time_point t : at_) {
        if (t >= after) {
          found = t;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::unique_ptr<sdbus::IConnection> conn_;
  sdbus::Slot slot_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Update> seen_;
  std::vector<Clock::time_point> at_;
};

// Owns the watcher's name and records every item registered with it.
class TestStatusNotifierWatcher {
 public:
  explicit TestStatusNotifierWatcher(const std::string& address) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    conn_->requestName("org.kde.StatusNotifierWatcher");
    obj_ = sdbus::createObject(*conn_, "/StatusNotifierWatcher");
    const char* iface = "org.kde.StatusNotifierWatcher";
    obj_->registerMethod("RegisterStatusNotifierItem")
        .onInterface(iface)
        .implementedAs([this](const std::string& service) {
          std::lock_guard lock(mu_);
          items_.push_back(service);
          cv_.notify_all();
        });
    obj_->registerMethod("RegisterStatusNotifierHost")
        .onInterface(iface)
        .implementedAs([](const std::string&) {});
    obj_->registerProperty("RegisteredStatusNotifierItems").onInterface(iface).withGetter([this] {
      std::lock_guard lock(mu_);
      return items_;
    });
    obj_->registerProperty("IsStatusNotifierHostRegistered").onInterface(iface).withGetter([] {
      return true;
    });
    obj_->registerProperty("ProtocolVersion").onInterface(iface).withGetter([] {
      return int32_t{0};
    });
    obj_->finishRegistration();
    conn_->enterEventLoopAsync();
  }
  ~TestStatusNotifierWatcher() {
    conn_->leaveEventLoop();
    obj_.reset();
    conn_.reset();
  }

  // Waits (up to 10 s) for at least n registrations.
  std::vector<std::string> WaitItems(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return items_.size() >= n; });
    return items_;
  }

 private:
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> obj_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

// Reads a tray item the way a panel does: its properties, the menu's layout, menu events.
struct TestTrayPanel {
  using Pixmap = sdbus::Struct<int32_t, int32_t, std::vector<uint8_t>>;
  using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;
  using Properties = std::map<std::string, sdbus::Variant>;
  using LayoutItem = sdbus::Struct<int32_t, Properties, std::vector<sdbus::Variant>>;

  std::unique_ptr<sdbus::IConnection> conn;
  std::unique_ptr<sdbus::IProxy> item;
  std::unique_ptr<sdbus::IProxy> menu;

  TestTrayPanel(const std::string& address, const std::string& name) {
    conn = sdbus::createSessionBusConnectionWithAddress(address);
    item = sdbus::createProxy(*conn, name, "/StatusNotifierItem");
    sdbus::ObjectPath path = item->getProperty("Menu")
                                 .onInterface("org.kde.StatusNotifierItem")
                                 .get<sdbus::ObjectPath>();
    menu = sdbus::createProxy(*conn, name, path);
  }
  // The straight RGBA of the item's first pixmap (which arrives as network-order ARGB).
  std::vector<uint8_t> IconRgba(int& width, int& height) {
    auto pixmaps = Item("IconPixmap").get<std::vector<Pixmap>>();
    if (pixmaps.empty()) return {};
    width = pixmaps[0].get<0>();
    height = pixmaps[0].get<1>();
    std::vector<uint8_t> out = pixmaps[0].get<2>();
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
      const uint8_t a = out[i];
      out[i] = out[i + 1];
      out[i + 1] = out[i + 2];
      out[i + 2] = out[i + 3];
      out[i + 3] = a;
    }
    return out;
  }
  sdbus::Variant Item(const std::string& prop) {
    return item->getProperty(prop).onInterface("org.kde.StatusNotifierItem");
  }
  // The root's children as (id, label or "-" for a separator).
  std::vector<std::pair<int32_t, std::string>> Children() {
    uint32_t revision = 0;
    LayoutItem root;
    menu->callMethod("GetLayout")
        .onInterface("com.canonical.dbusmenu")
        .withArguments(int32_t{0}, int32_t{-1}, std::vector<std::string>{})
        .storeResultsTo(revision, root);
    std::vector<std::pair<int32_t, std::string>> out;
    for (const sdbus::Variant& v : root.get<2>()) {
      auto child = v.get<LayoutItem>();
      auto& props = child.get<1>();
      if (props.count("type") && props.at("type").get<std::string>() == "separator") {
        out.emplace_back(child.get<0>(), "-");
      } else {
        out.emplace_back(child.get<0>(), props.at("label").get<std::string>());
      }
    }
    return out;
  }
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (auto& [id, label] : Children()) out.push_back(std::move(label));
    return out;
  }
  // Clicks the entry with that label as the menu holds it now (entries come and go, a pending
  // device request among them); false when there is none.
  bool ClickLabel(std::string_view label) {
    for (const auto& [id, text] : Children()) {
      if (text == label) {
        Click(id);
        return true;
      }
    }
    return false;
  }
  void Click(int32_t id) {
    menu->callMethod("Event")
        .onInterface("com.canonical.dbusmenu")
        .withArguments(id, std::string("clicked"), sdbus::Variant(int32_t{0}), uint32_t{0});
  }
};

inline constexpr const char* kFileChooserInterface = "org.freedesktop.portal.FileChooser";
inline constexpr const char* kPortalRequestInterface = "org.freedesktop.portal.Request";

// A stand-in desktop portal with a file chooser: it records each request and answers it the way
// the test says, or holds it until the caller closes it.
class StandInFileChooser {
 public:
  using Options = std::map<std::string, sdbus::Variant>;
  struct Call {
    std::string method, title, path;
    Options options;
  };
  enum class Mode { kAnswer, kCancel, kFail, kHold };

  explicit StandInFileChooser(const std::string& address) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    conn_->requestName("org.freedesktop.portal.Desktop");
    obj_ = sdbus::createObject(*conn_, "/org/freedesktop/portal/desktop");
    for (const char* method : {"OpenFile", "SaveFile"}) {
      obj_->registerMethod(kFileChooserInterface, method, "ssa{sv}", "o",
                           [this, method](sdbus::MethodCall call) { Handle(method, call); });
    }
    obj_->finishRegistration();
    conn_->enterEventLoopAsync();
  }
  ~StandInFileChooser() {
    conn_->leaveEventLoop();
    requests_.clear();
    obj_.reset();
    conn_.reset();
  }

  void Script(Mode mode, std::vector<std::string> uris = {}) {
    std::lock_guard lock(mu_);
    mode_ = mode;
    uris_ = std::move(uris);
  }
  Call WaitCall(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return calls_.size() >= n; });
    return calls_[n - 1];
  }
  void WaitClosed(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ >= n; });
  }

 private:
  void Handle(const char* method, sdbus::MethodCall& call) {
    std::string parent, title;
    Options options;
    call >> parent >> title >> options;
    std::string sender = call.getSender().substr(1);
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                             options.at("handle_token").get<std::string>();
    auto request = sdbus::createObject(*conn_, path);
    request->registerMethod(kPortalRequestInterface, "Close", "", "",
                            [this](sdbus::MethodCall close) {
                              close.createReply().send();
                              std::lock_guard lock(mu_);
                              ++closed_;
                              cv_.notify_all();
                            });
    request->registerSignal(kPortalRequestInterface, "Response", "ua{sv}");
    request->finishRegistration();
    auto reply = call.createReply();
    reply << sdbus::ObjectPath(path);
    reply.send();
    Mode mode;
    std::vector<std::string> uris;
    {
      std::lock_guard lock(mu_);
      calls_.push_back({method, title, path, options});
      mode = mode_;
      uris = uris_;
      cv_.notify_all();
    }
    if (mode != Mode::kHold) {
      Options results;
      if (mode == Mode::kAnswer) results["uris"] = sdbus::Variant(uris);
      const uint32_t code = mode == Mode::kAnswer ? 0 : mode == Mode::kCancel ? 1 : 2;
      request->emitSignal("Response")
          .onInterface(kPortalRequestInterface)
          .withArguments(code, results);
    }
    requests_.push_back(std::move(request));
  }

  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> obj_;
  std::vector<std::unique_ptr<sdbus::IObject>> requests_;  // the event loop's thread only
  std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_ = Mode::kAnswer;
  std::vector<std::string> uris_;
  std::vector<Call> calls_;
  size_t closed_ = 0;
};

}  // namespace zuvi::platform::testing
