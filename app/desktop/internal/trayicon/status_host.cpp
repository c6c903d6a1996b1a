#include "app/desktop/internal/trayicon/status_host.h"

#include <mutex>

#include "gui/tray_picture.h"
#include "platform/status_notifier.h"

namespace zuvi::trayicon {

namespace {

// What the bus thread's callbacks reach: the current menu and click handlers.
struct Shared {
  std::mutex mu;
  Menu menu;                    // guarded by mu
  std::function<void()> click;  // guarded by mu
  StatusHostOptions options;

  void Post(std::function<void()> fn) {
    if (!fn) return;
    if (options.run_on_main) {
      options.run_on_main(std::move(fn));
    } else {
      fn();
    }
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

class StatusHost : public TrayHost {
 public:
  StatusHost(std::shared_ptr<Shared> shared, std::unique_ptr<platform::StatusNotifierItem> item)
      : shared_(std::move(shared)), item_(std::move(item)) {}

  void Destroy() override { item_.reset(); }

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

  // The panel shows the attached menu on a right click itself.
  std::function<void()> OnRightClick(std::function<void()>) override {
    return [] {};
  }
  void PopUpMenu() override {}

  base::Status SetIcon(const std::vector<uint8_t>& png, bool) override {
    if (!item_) return base::Err("tray: destroyed");
    ZUVI_ASSIGN_OR_RETURN(platform::TrayPixmap pixmap, Pixmap(png));
    item_->SetIcon(pixmap);
    return {};
  }

  void SetMenu(std::optional<Menu> menu) override {
    Menu m = menu ? std::move(*menu) : Menu{};
    std::vector<platform::TrayMenuEntry> entries = Entries(m);
    {
      std::lock_guard lock(shared_->mu);
      shared_->menu = std::move(m);
    }
    if (item_) item_->SetMenu(entries);
  }

  void SetToolTip(const std::string& text) override {
    if (item_) item_->SetToolTip(text);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::StatusNotifierItem> item_;
};

}  // namespace

TrayFactory StatusNotifierFactory(StatusHostOptions options) {
  return [options = std::move(options)](
             const TrayCreate& create) -> base::Result<std::unique_ptr<TrayHost>> {
    auto shared = std::make_shared<Shared>();
    shared->options = options;
    if (create.menu) shared->menu = *create.menu;
    platform::StatusNotifierOptions o;
    o.address = options.address;
    o.id = create.id;
    o.title = create.title;
    o.tooltip = create.tooltip;
    ZUVI_ASSIGN_OR_RETURN(o.icon, Pixmap(create.image.png));
    if (create.menu) o.menu = Entries(*create.menu);
    platform::StatusNotifierCallbacks cb;
    std::weak_ptr<Shared> weak = shared;
    cb.activate = [weak] {
      auto s = weak.lock();
      if (!s) return;
      std::function<void()> fn;
      {
        std::lock_guard lock(s->mu);
        fn = s->click;
      }
      s->Post(std::move(fn));
    };
    cb.menu_clicked = [weak](size_t index) {
      auto s = weak.lock();
      if (!s) return;
      std::function<void()> fn;
      {
        std::lock_guard lock(s->mu);
        if (index >= s->menu.size()) return;
        const MenuItem& item = s->menu[index];
        fn = item.quit_role ? s->options.quit : item.on_click;
      }
      s->Post(std::move(fn));
    };
    cb.bus_lost = [log = options.log](const std::string& reason) {
      if (log) log("tray: the session bus went away (" + reason + "); running on without a tray");
    };
    o.wait_for_watcher = options.wait_for_watcher;
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::StatusNotifierItem> item,
                          platform::StatusNotifierItem::Create(o, std::move(cb)));
    if (!item->Registered() && options.log) {
      options.log("tray: " + std::string(platform::kErrNoTrayWatcher.text()) +
                  "; the tray appears when one starts");
    }
    return std::unique_ptr<TrayHost>(std::make_unique<StatusHost>(shared, std::move(item)));
  };
}

}  // namespace zuvi::trayicon
