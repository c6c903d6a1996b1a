#include "app/desktop/internal/helper/tray_role.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/trayicon/tray.h"
#include "base/context.h"

namespace zuvi::helper {
namespace {

// A tray that keeps the menu it was created with.
struct MenuHost : trayicon::TrayHost {
  void Destroy() override {}
  std::function<void()> OnClick(std::function<void()>) override {
    return [] {};
  }
  std::function<void()> OnRightClick(std::function<void()>) override {
    return [] {};
  }
  void PopUpMenu() override {}
  base::Status SetIcon(const std::vector<uint8_t>&, bool) override { return {}; }
  void SetMenu(std::optional<trayicon::Menu>) override {}
  void SetToolTip(const std::string&) override {}
  void SetDark(bool) override {}
};

// The tray's menu and its no-tray notice speak the language the windows resolve: the one
// configured, else the session's preferred one, the same choice the windows read.
TEST(TrayIconHooks, TheTrayMenuSpeaksTheLanguageOfTheWindows) {
  struct Case {
    std::string configured;
    std::vector<std::string> preferred;
    std::string open_main, notice_title;
  };
  const std::vector<Case> cases = {
      {"", {"en-US"}, "Open main window", "Zuvi is still running in the background"},
      {"", {"fr-FR", "de-DE"}, "Hauptfenster öffnen", ""},
      {"en", {"de-DE"}, "Open main window", "Zuvi is still running in the background"},
      {"", {}, "打开主窗口", "Zuvi 仍在后台运行"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured + " / " + (c.preferred.empty() ? "" : c.preferred.front()));
    TrayOptions o;
    o.preferred_languages = c.preferred;
    o.tray_render = [](const std::string&) -> base::Result<trayicon::TrayImage> {
      return trayicon::TrayImage{};
    };
    MainLoop loop;
    const trayicon::TrayHooks hooks = TrayIconHooks(o, loop);
    config::Desktop desktop;
    desktop.language = c.configured;
    std::optional<trayicon::Menu> menu;
    trayicon::TrayFactory factory = [&](const trayicon::TrayCreate& create)
        -> base::Result<std::unique_ptr<trayicon::TrayHost>> {
      menu = create.menu;
      return std::unique_ptr<trayicon::TrayHost>(std::make_unique<MenuHost>());
    };
    trayicon::TrayActions actions{[] {}, [](const std::string&) {}, [] {}, [] {}};
    (void)trayicon::SetupTrayWith(base::Context::Background(), "linux", factory, desktop, hooks,
                                  actions);
    ASSERT_TRUE(menu.has_value());
    std::string open_main;
    for (const trayicon::MenuItem& m : *menu) {
      if (!m.separator) {
        open_main = m.label;
        break;
      }
    }
    EXPECT_EQ(open_main, c.open_main);
    if (!c.notice_title.empty()) {
      EXPECT_EQ(trayicon::NoTrayMessage(desktop, o.preferred_languages).title, c.notice_title);
    }
  }
}

}  // namespace
}  // namespace zuvi::helper
