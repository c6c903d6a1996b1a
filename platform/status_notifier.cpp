#include "platform/status_notifier.h"

#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/session_bus.h"

namespace zuvi::platform {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr uint64_t kCallTimeoutUs = 5'000'000;

using Pixmap = sdbus::Struct<int32_t, int32_t, std::vector<uint8_t>>;
using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;
using Properties = std::map<std::string, sdbus::Variant>;
using LayoutItem = sdbus::Struct<int32_t, Properties, std::vector<sdbus::Variant>>;
using GroupItem = sdbus::Struct<int32_t, Properties>;

std::atomic<int> g_items{0};

// The icon as the protocol carries it: ARGB32, network byte order, straight alpha.
std::vector<Pixmap> ToPixmaps(const TrayPixmap& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return {};
  }
  std::vector<uint8_t> argb(icon.rgba.size());
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  return {Pixmap(icon.width, icon.height, std::move(argb))};
}

// Menu labels treat "_" as the mnemonic mark; a literal one is doubled.
std::string MenuLabel(const std::string& label) {
  std::string out;
  for (char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// Keeps only the asked-for properties (all when none are named).
Properties Filter(Properties props, const std::vector<std::string>& names) {
  if (names.empty()) return props;
  Properties out;
  for (const std::string& n : names) {
    if (auto it = props.find(n); it != props.end()) out.emplace(n, it->second);
  }
  return out;
}

class BusItem : public StatusNotifierItem {
 public:
  BusItem(const StatusNotifierOptions& o, StatusNotifierCallbacks cb)
      : wait_for_watcher_(o.wait_for_watcher),
        id_(o.id),
        title_(o.title),
        tooltip_(o.tooltip),
        icon_(ToPixmaps(o.icon)),
        menu_(o.menu),
        cb_(std::move(cb)) {}

  ~BusItem() override {
    loop_.reset();
    watcher_proxy_.reset();
    bus_proxy_.reset();
    menu_obj_.reset();
    item_obj_.reset();
    conn_.reset();
  }

  base::Status Start(const std::string& given) {
    const std::string address = SessionBusAddress(given);
    if (address.empty() || !SessionBusMayListen(address)) {
      return base::Err("no session bus");
    }
    try {
      conn_ = sdbus::createSessionBusConnectionWithAddress(address);
      // Watching first: a watcher that appears right after the check is not missed.
      WatchWatcher();
      const bool present = WatcherPresent();
      if (!present && !wait_for_watcher_) return base::Err(kErrNoTrayWatcher);
      name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
              std::to_string(g_items.fetch_add(1) + 1);
      conn_->requestName(name_);
      RegisterItem();
      RegisterMenu();
      loop_ = std::make_unique<BusLoop>(*conn_, [this](const std::string& reason) {
        SetRegistered(false);
        if (cb_.bus_lost) cb_.bus_lost(reason);
      });
      if (present) {
        auto watcher = sdbus::createProxy(*conn_, kWatcherName, kWatcherPath);
        watcher->callMethod("RegisterStatusNotifierItem")
            .onInterface(kWatcherName)
            .withTimeout(kCallTimeoutUs)
            .withArguments(name_);
        SetRegistered(true);
      }
    } catch (const sdbus::Error& e) {
      if (e.getName() == "org.freedesktop.DBus.Error.ServiceUnknown") {
        return base::Err(kErrNoTrayWatcher);
      }
      return base::Err(e.getMessage());
    }
    return {};
  }

  void SetIcon(const TrayPixmap& icon) override {
    {
      std::lock_guard lock(mu_);
      icon_ = ToPixmaps(icon);
    }
    Emit(item_obj_.get(), kItemInterface, "NewIcon");
  }

  void SetToolTip(const std::string& text) override {
    {
      std::lock_guard lock(mu_);
      if (tooltip_ == text) return;
      tooltip_ = text;
    }
    Emit(item_obj_.get(), kItemInterface, "NewToolTip");
  }

  void SetMenu(const std::vector<TrayMenuEntry>& menu) override {
    uint32_t revision;
    {
      std::lock_guard lock(mu_);
      menu_ = menu;
      revision = ++revision_;
    }
    try {
      menu_obj_->emitSignal("LayoutUpdated")
          .onInterface(kMenuInterface)
          .withArguments(revision, int32_t{0});
    } catch (const sdbus::Error&) {
    }
  }

  std::string BusName() const override { return name_; }
  bool Registered() const override { return registered_.load(); }

 private:
  // Every new owner of the watcher's name (a panel that starts or restarts) is given the item.
  // The registration is asynchronous: this runs on the bus thread.
  void WatchWatcher() {
    bus_proxy_ = sdbus::createProxy(*conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bus_proxy_->uponSignal("NameOwnerChanged")
        .onInterface("org.freedesktop.DBus")
        .call([this](const std::string& name, const std::string&, const std::string& owner) {
          if (name != kWatcherName) return;
          SetRegistered(false);
          if (owner.empty()) return;
          try {
            watcher_proxy_ = sdbus::createProxy(*conn_, kWatcherName, kWatcherPath);
            watcher_proxy_->callMethodAsync("RegisterStatusNotifierItem")
                .onInterface(kWatcherName)
                .withTimeout(kCallTimeoutUs)
                .withArguments(name_)
                .uponReplyInvoke([this](const sdbus::Error* e) { SetRegistered(e == nullptr); });
          } catch (const sdbus::Error&) {
          }
        });
    bus_proxy_->finishRegistration();
  }

  void SetRegistered(bool on) {
    if (registered_.exchange(on) != on && cb_.registered) cb_.registered(on);
  }

  bool WatcherPresent() {
    auto dbus = sdbus::createProxy(*conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool has = false;
    dbus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(kCallTimeoutUs)
        .withArguments(std::string(kWatcherName))
        .storeResultsTo(has);
    return has;
  }

  static void Emit(sdbus::IObject* obj, const char* iface, const char* signal) {
    if (obj == nullptr) return;
    try {
      obj->emitSignal(signal).onInterface(iface);
    } catch (const sdbus::Error&) {
    }
  }

  void RegisterItem() {
    item_obj_ = sdbus::createObject(*conn_, kItemPath);
    auto& o = *item_obj_;
    auto str = [&](const char* name, std::function<std::string()> get) {
      o.registerProperty(name).onInterface(kItemInterface).withGetter(std::move(get));
    };
    str("Category", [] { return std::string("ApplicationStatus"); });
    str("Id", [this] { return id_; });
    str("Title", [this] { return title_; });
    str("Status", [] { return std::string("Active"); });
    str("IconName", [] { return std::string(); });
    str("OverlayIconName", [] { return std::string(); });
    str("AttentionIconName", [] { return std::string(); });
    str("AttentionMovieName", [] { return std::string(); });
    str("IconThemePath", [] { return std::string(); });
    o.registerProperty("WindowId").onInterface(kItemInterface).withGetter([] {
      return int32_t{0};
    });
    o.registerProperty("ItemIsMenu").onInterface(kItemInterface).withGetter([] { return false; });
    o.registerProperty("Menu").onInterface(kItemInterface).withGetter([] {
      return sdbus::ObjectPath(kMenuPath);
    });
    o.registerProperty("IconPixmap").onInterface(kItemInterface).withGetter([this] {
      std::lock_guard lock(mu_);
      return icon_;
    });
    o.registerProperty("OverlayIconPixmap").onInterface(kItemInterface).withGetter([] {
      return std::vector<Pixmap>{};
    });
    o.registerProperty("AttentionIconPixmap").onInterface(kItemInterface).withGetter([] {
      return std::vector<Pixmap>{};
    });
    o.registerProperty("ToolTip").onInterface(kItemInterface).withGetter([this] {
      std::lock_guard lock(mu_);
      return ToolTip(std::string(), std::vector<Pixmap>{}, tooltip_, std::string());
    });
    o.registerMethod("Activate")
        .onInterface(kItemInterface)
        .implementedAs([this](int32_t, int32_t) {
          if (cb_.activate) cb_.activate();
        });
    o.registerMethod("SecondaryActivate")
        .onInterface(kItemInterface)
        .implementedAs([this](int32_t, int32_t) {
          if (cb_.secondary_activate) cb_.secondary_activate();
        });
    // The menu is exported; a host asking the item to show it has nothing more to do here.
    o.registerMethod("ContextMenu").onInterface(kItemInterface).implementedAs([](int32_t, int32_t) {
    });
    o.registerMethod("Scroll")
        .onInterface(kItemInterface)
        .implementedAs([](int32_t, const std::string&) {});
    for (const char* s :
         {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip"}) {
      o.registerSignal(s).onInterface(kItemInterface);
    }
    o.registerSignal("NewStatus").onInterface(kItemInterface).withParameters<std::string>();
    o.finishRegistration();
  }

  // Menu item ids: 0 the root, i + 1 the entry at index i.
  Properties EntryProperties(size_t i) const {
    Properties p;
    const TrayMenuEntry& e = menu_[i];
    if (e.separator) {
      p["type"] = sdbus::Variant(std::string("separator"));
    } else {
      p["label"] = sdbus::Variant(MenuLabel(e.label));
    }
    p["enabled"] = sdbus::Variant(true);
    p["visible"] = sdbus::Variant(true);
    return p;
  }

  Properties RootProperties() const {
    Properties p;
    p["children-display"] = sdbus::Variant(std::string("submenu"));
    return p;
  }

  // REQUIRES: mu_ held.
  bool Known(int32_t id) const { return id >= 0 && static_cast<size_t>(id) <= menu_.size(); }

  Properties PropertiesOf(int32_t id) const {
    return id == 0 ? RootProperties() : EntryProperties(static_cast<size_t>(id) - 1);
  }

  void Clicked(int32_t id, const std::string& event) {
    if (event != "clicked") return;
    bool ok;
    {
      std::lock_guard lock(mu_);
      ok = id >= 1 && static_cast<size_t>(id) <= menu_.size() && !menu_[id - 1].separator;
    }
    if (ok && cb_.menu_clicked) cb_.menu_clicked(static_cast<size_t>(id) - 1);
  }

  void RegisterMenu() {
    menu_obj_ = sdbus::createObject(*conn_, kMenuPath);
    auto& o = *menu_obj_;
    o.registerMethod("GetLayout")
        .onInterface(kMenuInterface)
        .withInputParamNames("parentId", "recursionDepth", "propertyNames")
        .withOutputParamNames("revision", "layout")
        .implementedAs(
            [this](int32_t parent, int32_t depth,
                   const std::vector<std::string>& names) -> std::tuple<uint32_t, LayoutItem> {
              std::lock_guard lock(mu_);
              if (!Known(parent)) {
                throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "no such menu item");
              }
              std::vector<sdbus::Variant> children;
              if (parent == 0 && depth != 0) {
                for (size_t i = 0; i < menu_.size(); ++i) {
                  children.emplace_back(LayoutItem(static_cast<int32_t>(i + 1),
                                                   Filter(EntryProperties(i), names),
                                                   std::vector<sdbus::Variant>{}));
                }
              }
              return {revision_,
                      LayoutItem(parent, Filter(PropertiesOf(parent), names), std::move(children))};
            });
    o.registerMethod("GetGroupProperties")
        .onInterface(kMenuInterface)
        .implementedAs(
            [this](const std::vector<int32_t>& ids, const std::vector<std::string>& names) {
              std::lock_guard lock(mu_);
              std::vector<GroupItem> out;
              for (int32_t id : ids) {
                if (Known(id)) out.emplace_back(id, Filter(PropertiesOf(id), names));
              }
              return out;
            });
    o.registerMethod("GetProperty")
        .onInterface(kMenuInterface)
        .implementedAs([this](int32_t id, const std::string& name) {
          std::lock_guard lock(mu_);
          if (Known(id)) {
            Properties p = PropertiesOf(id);
            if (auto it = p.find(name); it != p.end()) return it->second;
          }
          throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "no such menu property");
        });
    o.registerMethod("Event")
        .onInterface(kMenuInterface)
        .implementedAs([this](int32_t id, const std::string& event, const sdbus::Variant&,
                              uint32_t) { Clicked(id, event); });
    o.registerMethod("EventGroup")
        .onInterface(kMenuInterface)
        .implementedAs(
            [this](const std::vector<sdbus::Struct<int32_t, std::string, sdbus::Variant, uint32_t>>&
                       events) {
              std::vector<int32_t> errors;
              for (const auto& e : events) {
                const int32_t id = e.get<0>();
                bool known;
                {
                  std::lock_guard lock(mu_);
                  known = Known(id);
                }
                if (!known) {
                  errors.push_back(id);
                  continue;
                }
                Clicked(id, e.get<1>());
              }
              return errors;
            });
    o.registerMethod("AboutToShow").onInterface(kMenuInterface).implementedAs([](int32_t) {
      return false;
    });
    o.registerMethod("AboutToShowGroup")
        .onInterface(kMenuInterface)
        .implementedAs([](const std::vector<int32_t>&) {
          return std::tuple<std::vector<int32_t>, std::vector<int32_t>>{};
        });
    o.registerProperty("Version").onInterface(kMenuInterface).withGetter([] {
      return uint32_t{3};
    });
    o.registerProperty("TextDirection").onInterface(kMenuInterface).withGetter([] {
      return std::string("ltr");
    });
    o.registerProperty("Status").onInterface(kMenuInterface).withGetter([] {
      return std::string("normal");
    });
    o.registerProperty("IconThemePath").onInterface(kMenuInterface).withGetter([] {
      return std::vector<std::string>{};
    });
    o.registerSignal("LayoutUpdated")
        .onInterface(kMenuInterface)
        .withParameters<uint32_t, int32_t>();
    o.registerSignal("ItemsPropertiesUpdated")
        .onInterface(kMenuInterface)
        .withParameters<std::vector<GroupItem>,
                        std::vector<sdbus::Struct<int32_t, std::vector<std::string>>>>();
    o.registerSignal("ItemActivationRequested")
        .onInterface(kMenuInterface)
        .withParameters<int32_t, uint32_t>();
    o.finishRegistration();
  }

  const bool wait_for_watcher_;
  const std::string id_;
  const std::string title_;
  std::string name_;
  mutable std::mutex mu_;
  std::string tooltip_;              // guarded by mu_
  std::vector<Pixmap> icon_;         // guarded by mu_
  std::vector<TrayMenuEntry> menu_;  // guarded by mu_
  uint32_t revision_ = 1;            // guarded by mu_
  const StatusNotifierCallbacks cb_;
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> item_obj_;
  std::unique_ptr<sdbus::IObject> menu_obj_;
  std::unique_ptr<sdbus::IProxy> bus_proxy_;
  std::unique_ptr<sdbus::IProxy> watcher_proxy_;  // used on the bus thread only
  std::atomic<bool> registered_{false};
  std::unique_ptr<BusLoop> loop_;  // last made, first gone: its handlers use the members above
};

}  // namespace

base::Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::Create(
    const StatusNotifierOptions& options, StatusNotifierCallbacks callbacks) {
  auto item = std::make_unique<BusItem>(options, std::move(callbacks));
  ZUVI_RETURN_IF_ERROR(item->Start(options.address));
  return std::unique_ptr<StatusNotifierItem>(std::move(item));
}

}  // namespace zuvi::platform
