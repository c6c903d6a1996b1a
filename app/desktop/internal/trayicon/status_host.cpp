#include "app/desktop/internal/trayicon/status_host.h"

#include <atomic>
#include <mutex>

#include "gui/tray_picture.h"
#include "platform/status_notifier.h"

namespace zuvi::trayicon {

namespace {

namespace x11 = platform::x11;

// What the trays' callbacks reach (on the bus thread and the X11 icon's thread): the current menu
// and click handlers, and which tray holds the icon.
struct Shared {
  std::mutex mu;
  Menu menu;                    // guarded by mu
  std::function<void()> click;  // guarded by mu
  // The X11 icon, to give way while a watcher holds the status-notifier item; guarded by mu.
  x11::SystemTrayIcon* system_tray = nullptr;
  std::atomic<bool> registered{false};  // a watcher holds the status-notifier item
  std::atomic<bool> docked{false};      // an X11 system tray holds the icon
  StatusHostOptions options;

  void Post(std::function<void()> fn) {
    if (!fn) return;
    if (options.run_on_main) {
      options.run_on_main(std::move(fn));
    } else {
      fn();
    }
  }
  void Activate() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      fn = click;
    }
    Post(std::move(fn));
  }
  void MenuClicked(size_t index) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      if (index >= menu.size()) return;
      const MenuItem& item = menu[index];
      fn = item.quit_role ? options.quit : item.on_click;
    }
    Post(std::move(fn));
  }
  void Registered(bool on) {
    registered = on;
    std::lock_guard lock(mu);
    if (system_tray != nullptr) system_tray->SetDocking(!on);
  }
  void Log(const std::string& line) const {
    if (options.log) options.log(line);
  }
};

base::Result<platform::TrayPixmap> Pixmap(const std::vector<uint8_t>& png) {
  ZUVI_ASSIGN_OR_RETURN(gui::RgbaPicture p, gui::DecodePngRgba(png));
  return platform::TrayPixmap{p.width, p.height, std::move(p.rgba)};
}

std::vector<platform::TrayMenuEntry> Entries(const Menu& menu) {
  std::vector<platform::TrayMenuEntry> out;
  for (const MenuItem& m : menu) out.push_back({m.label, m.separator});
  return out;
}

// The tray as the session shows it: the status-notifier item, the X11 system tray icon, or both
// (the second standing back while a watcher holds the first).
class StatusHost : public TrayHost {
 public:
  StatusHost(std::shared_ptr<Shared> shared, std::unique_ptr<platform::StatusNotifierItem> item,
             std::unique_ptr<x11::SystemTrayIcon> system_tray)
      : shared_(std::move(shared)), item_(std::move(item)), system_tray_(std::move(system_tray)) {
    std::lock_guard lock(shared_->mu);
    shared_->system_tray = system_tray_.get();
    // A watcher that took the item while the icon was made.
    if (system_tray_ && shared_->registered) system_tray_->SetDocking(false);
  }
  ~StatusHost() override { Destroy(); }

  void Destroy() override {
    {
      std::lock_guard lock(shared_->mu);
      shared_->system_tray = nullptr;
    }
    item_.reset();
    system_tray_.reset();
    shared_->registered = false;
    shared_->docked = false;
  }

  std::function<void()> OnClick(std::function<void()> fn) override {
    std::lock_guard lock(shared_->mu);
    shared_->click = std::move(fn);
    return [weak = std::weak_ptr<Shared>(shared_)] {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->mu);
        s->click = nullptr;
      }
    };
  }

  // The panel shows the attached menu on a right click itself, and so does the X11 icon.
  std::function<void()> OnRightClick(std::function<void()>) override {
    return [] {};
  }
  void PopUpMenu() override {}

  base::Status SetIcon(const std::vector<uint8_t>& png, bool) override {
    if (!item_ && !system_tray_) return base::Err("tray: destroyed");
    ZUVI_ASSIGN_OR_RETURN(platform::TrayPixmap pixmap, Pixmap(png));
    if (item_) item_->SetIcon(pixmap);
    if (system_tray_) system_tray_->SetIcon(pixmap);
    return {};
  }

  void SetMenu(std::optional<Menu> menu) override {
    Menu m = menu ? std::move(*menu) : Menu{};
    std::vector<platform::TrayMenuEntry> entries = Entries(m);
    {
      std::lock_guard lock(shared_->mu);
      shared_->menu = std::move(m);
    }
    // The X11 icon first: once the bus item shows a menu, a right click on the icon opens it.
    if (system_tray_) system_tray_->SetMenu(entries);
    if (item_) item_->SetMenu(entries);
  }

  void SetToolTip(const std::string& text) override {
    if (item_) item_->SetToolTip(text);
    if (system_tray_) system_tray_->SetToolTip(text);
  }

  void SetDark(bool dark) override {
    if (system_tray_) system_tray_->SetDark(dark);
  }

  bool Shown() const override { return shared_->registered || shared_->docked; }

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::StatusNotifierItem> item_;
  std::unique_ptr<x11::SystemTrayIcon> system_tray_;
};

// What a click on either tray's icon or menu does, for as long as the tray lives.
std::function<void()> ActivateOf(std::weak_ptr<Shared> weak) {
  return [weak] {
    if (auto s = weak.lock()) s->Activate();
  };
}
std::function<void(size_t)> MenuClickOf(std::weak_ptr<Shared> weak) {
  return [weak](size_t index) {
    if (auto s = weak.lock()) s->MenuClicked(index);
  };
}

base::Result<std::unique_ptr<platform::StatusNotifierItem>> MakeStatusItem(
    const std::shared_ptr<Shared>& shared, const TrayCreate& create,
    const platform::TrayPixmap& icon, bool wait) {
  const StatusHostOptions& options = shared->options;
  platform::StatusNotifierOptions o;
  o.address = options.address;
  o.id = create.id;
  o.title = create.title;
  o.tooltip = create.tooltip;
  o.icon = icon;
  if (create.menu) o.menu = Entries(*create.menu);
  o.wait_for_watcher = wait;
  std::weak_ptr<Shared> weak = shared;
  platform::StatusNotifierCallbacks cb;
  cb.activate = ActivateOf(weak);
  cb.menu_clicked = MenuClickOf(weak);
  cb.registered = [weak](bool on) {
    if (auto s = weak.lock()) s->Registered(on);
  };
  cb.bus_lost = [weak](const std::string& reason) {
    if (auto s = weak.lock()) {
      s->Log("tray: the session bus went away (" + reason + "); running on without a tray");
    }
  };
  return platform::StatusNotifierItem::Create(o, std::move(cb));
}

base::Result<std::unique_ptr<x11::SystemTrayIcon>> MakeSystemTray(
    const std::shared_ptr<Shared>& shared, const TrayCreate& create,
    const platform::TrayPixmap& icon, bool wait) {
  const StatusHostOptions& options = shared->options;
  x11::SystemTrayOptions o;
  o.display = options.x_display;
  o.title = "Zuvi";
  o.tooltip = create.tooltip;
  o.icon = icon;
  if (create.menu) o.menu = Entries(*create.menu);
  o.wait_for_tray = wait;
  o.docking = !shared->registered;
  o.dark = create.dark;
  std::weak_ptr<Shared> weak = shared;
  x11::SystemTrayCallbacks cb;
  cb.activate = ActivateOf(weak);
  cb.menu_clicked = MenuClickOf(weak);
  cb.docked = [weak](bool on) {
    if (auto s = weak.lock()) s->docked = on;
  };
  cb.display_lost = [weak](const std::string& reason) {
    if (auto s = weak.lock()) {
      s->Log("tray: the X display went away (" + reason + "); no system tray icon from now on");
    }
  };
  if (options.make_system_tray) return options.make_system_tray(o, std::move(cb));
  return x11::SystemTrayIcon::Create(o, std::move(cb));
}

}  // namespace

TrayFactory StatusNotifierFactory(StatusHostOptions options) {
  return [options = std::move(options)](
             const TrayCreate& create) -> base::Result<std::unique_ptr<TrayHost>> {
    auto shared = std::make_shared<Shared>();
    shared->options = options;
    if (create.menu) shared->menu = *create.menu;
    ZUVI_ASSIGN_OR_RETURN(platform::TrayPixmap icon, Pixmap(create.image.png));
    // With the X11 tray beside it, either tray may come later: both wait.
    const bool wait = options.wait_for_watcher || options.system_tray;
    base::Result<std::unique_ptr<platform::StatusNotifierItem>> item =
        MakeStatusItem(shared, create, icon, wait);
    if (!options.system_tray) {
      if (!item) return base::Err(std::move(item).error());
      if (!(*item)->Registered()) {
        shared->Log("tray: " + std::string(platform::kErrNoTrayWatcher.text()) +
                    "; the tray appears when one starts");
      }
      return std::unique_ptr<TrayHost>(
          std::make_unique<StatusHost>(shared, std::move(*item), nullptr));
    }
    if (!item) shared->Log("tray: " + item.error().message());
    base::Result<std::unique_ptr<x11::SystemTrayIcon>> system_tray =
        MakeSystemTray(shared, create, icon, false);
    const bool tray_now = system_tray.has_value();
    if (!system_tray && system_tray.error().Is(x11::kErrNoSystemTray)) {
      system_tray = MakeSystemTray(shared, create, icon, true);
    }
    if (!system_tray) shared->Log("tray: " + system_tray.error().message());
    if (!item && !system_tray) return base::Err(std::move(system_tray).error());
    if (!(item && (*item)->Registered()) && !tray_now) {
      shared->Log("tray: " + std::string(platform::kErrNoTrayWatcher.text()) + " and " +
                  std::string(x11::kErrNoSystemTray.text()) + "; the tray appears when one starts");
    }
    return std::unique_ptr<TrayHost>(
        std::make_unique<StatusHost>(shared, item ? std::move(*item) : nullptr,
                                     system_tray ? std::move(*system_tray) : nullptr));
  };
}

}  // namespace zuvi::trayicon
