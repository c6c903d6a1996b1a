// The tray's menu, tooltip and controller against a fake tray host.
#include "app/desktop/internal/trayicon/tray.h"

#include <gtest/gtest.h>

namespace zuvi::trayicon {
namespace {

struct FakeHost : TrayHost {
  struct Log {
    std::vector<Menu> menus;
    std::vector<std::string> tooltips;
    std::vector<bool> icons;  // template flags
    std::function<void()> click;
    std::function<void()> right_click;
    int popups = 0;
    bool destroyed = false;
    std::vector<bool> dark;  // each SetDark
  };
  explicit FakeHost(std::shared_ptr<Log> l) : log(std::move(l)) {}
  void Destroy() override { log->destroyed = true; }
  std::function<void()> OnClick(std::function<void()> fn) override {
    log->click = std::move(fn);
    return [] {};
  }
  std::function<void()> OnRightClick(std::function<void()> fn) override {
    log->right_click = std::move(fn);
    return [] {};
  }
  void PopUpMenu() override { ++log->popups; }
  base::Status SetIcon(const std::vector<uint8_t>&, bool t) override {
    log->icons.push_back(t);
    return {};
  }
  void SetMenu(std::optional<Menu> m) override {
    if (m) log->menus.push_back(*m);
  }
  void SetToolTip(const std::string& t) override { log->tooltips.push_back(t); }
  void SetDark(bool dark) override { log->dark.push_back(dark); }
  std::shared_ptr<Log> log;
};

base::Result<TrayImage> FakeRender(const std::string& style) {
  if (style == "glyph") return TrayImage{{1}, true};
  if (style == "cat" || style == "tuxedo-one-bit") return TrayImage{{2}, false};
  return base::Err("invalid tray icon style");
}

std::vector<std::string> Labels(const Menu& m) {
  std::vector<std::string> out;
  for (const MenuItem& i : m) out.push_back(i.separator ? "-" : i.label);
  return out;
}

struct Tray {
  std::shared_ptr<FakeHost::Log> log = std::make_shared<FakeHost::Log>();
  std::optional<TrayCreate> created;
  std::vector<std::string> routes;
  int shows = 0, panels = 0, checks = 0;
  std::function<void()> quit;
  std::function<void()> theme;
  TrayController c;

  explicit Tray(config::Desktop d = {}, bool with_updates = true, std::string platform = "linux",
                std::function<bool()> system_dark = nullptr) {
    TrayHooks hooks;
    hooks.render = FakeRender;
    hooks.system_dark = std::move(system_dark);
    hooks.on_will_quit = [this](std::function<void()> fn) { quit = std::move(fn); };
    hooks.on_theme_updated = [this](std::function<void()> fn) {
      theme = std::move(fn);
      return [] {};
    };
    TrayActions a;
    a.show_main = [this] { ++shows; };
    a.open_route = [this](const std::string& r) { routes.push_back(r); };
    a.open_panel = [this] { ++panels; };
    if (with_updates) a.check_updates = [this] { ++checks; };
    c = SetupTrayWith(
        base::Context::Background(), platform,
        [this](const TrayCreate& tc) -> base::Result<std::unique_ptr<TrayHost>> {
          created = tc;
          return std::unique_ptr<TrayHost>(std::make_unique<FakeHost>(log));
        },
        d, hooks, a);
  }
};

config::Desktop English() {
  config::Desktop d;
  d.language = "en";
  return d;
}

TEST(TrayTest, TheTrayAsCreated) {
  Tray t(English());
  ASSERT_TRUE(t.created);
  EXPECT_EQ(t.created->id, "duvi-rererid");
  EXPECT_EQ(t.created->tooltip, "Zuvi");
  EXPECT_FALSE(t.created->image.template_image);  // "cat"
  ASSERT_TRUE(t.created->menu);
  EXPECT_EQ(Labels(*t.created->menu),
            (std::vector<std::string>{"Open main window", "Quick Panel", "-", "Quit"}));
  EXPECT_TRUE(t.created->menu->back().quit_role);
  (*t.created->menu)[0].on_click();
  (*t.created->menu)[1].on_click();
  t.log->click();
  EXPECT_EQ(t.shows, 2);
  EXPECT_EQ(t.panels, 1);
}

TEST(TrayTest, PendingRequestsAddTheirEntryAndTooltip) {
  Tray t(English());
  t.c.update_pending({3, "p9", "Laptop"});
  ASSERT_EQ(t.log->menus.size(), 1u);
  const Menu& m = t.log->menus.back();
  EXPECT_EQ(Labels(m), (std::vector<std::string>{"Pending Device Requests (3)…", "-",
                                                 "Open main window", "Quick Panel", "-", "Quit"}));
  m[0].on_click();
  EXPECT_EQ(t.log->tooltips.back(), "Zuvi · Pending device requests (3)");
  // The same summary again changes nothing; a new name alone rebuilds.
  t.c.update_pending({3, "p9", "Laptop"});
  EXPECT_EQ(t.log->menus.size(), 1u);
  t.c.update_pending({3, "p9", "Desktop"});
  EXPECT_EQ(t.log->menus.size(), 2u);
  t.c.update_pending({1, "", "Phone"});
  t.log->menus.back()[0].on_click();
  EXPECT_EQ(t.routes, (std::vector<std::string>{"devices:p9", "devices"}));
  t.c.update_pending({0, "", ""});
  EXPECT_EQ(t.log->tooltips.back(), "Zuvi");
  EXPECT_EQ(Labels(t.log->menus.back()).front(), "Open main window");
}

TEST(TrayTest, TheUpdateEntryNeedsTheFlagAndTheHook) {
  Tray t(English());
  t.c.update_update_check(false);  // unchanged: nothing
  EXPECT_TRUE(t.log->menus.empty());
  t.c.update_update_check(true);
  ASSERT_EQ(t.log->menus.size(), 1u);
  EXPECT_EQ(Labels(t.log->menus.back()),
            (std::vector<std::string>{"Open main window", "Quick Panel", "Check for updates", "-",
                                      "Quit"}));
  EXPECT_TRUE(t.log->tooltips.empty());  // the tooltip is not touched
  t.log->menus.back()[2].on_click();
  EXPECT_EQ(t.checks, 1);

  Tray none(English(), /*with_updates=*/false);
  none.c.update_update_check(true);
  EXPECT_EQ(Labels(none.log->menus.back()).size(), 4u);
}

TEST(TrayTest, ConfigurationChanges) {
  Tray t(English());
  config::Desktop same = English();
  t.c.update_config(same);
  EXPECT_TRUE(t.log->menus.empty());
  EXPECT_TRUE(t.log->tooltips.empty());
  EXPECT_EQ(t.log->icons.size(), 1u);  // applied once at creation

  config::Desktop zh = English();
  zh.language = "zh-CN";
  zh.tray_icon = "glyph";
  t.c.update_config(zh);
  ASSERT_EQ(t.log->menus.size(), 1u);
  EXPECT_EQ(Labels(t.log->menus.back()).front(), "打开主窗口");
  EXPECT_EQ(t.log->icons.back(), true);

  // A style that cannot be drawn leaves the previous one, and is tried again next time.
  zh.tray_icon = "Cat";
  t.c.update_config(zh);
  EXPECT_EQ(t.log->icons.size(), 2u);
  t.theme();
  EXPECT_EQ(t.log->icons.size(), 3u);  // the theme re-renders the style shown ("glyph")
  EXPECT_EQ(t.log->icons.back(), true);
}

TEST(TrayTest, NoTrayWhenTheImageCannotBeDrawn) {
  config::Desktop d = English();
  d.tray_icon = "";
  Tray t(d);
  EXPECT_FALSE(t.created);
  t.c.update_pending({1, "", ""});  // the no-op controller
  t.c.update_config(d);
  t.c.update_update_check(true);
}

TEST(TrayTest, QuitDestroysTheTrayAndStopsReRendering) {
  Tray t(English());
  ASSERT_TRUE(t.quit);
  t.quit();
  EXPECT_TRUE(t.log->destroyed);
  size_t icons = t.log->icons.size();
  t.theme();
  EXPECT_EQ(t.log->icons.size(), icons);
}

TEST(TrayTest, APopUpMenuPlatformAttachesNoMenu) {
  Tray t(English(), true, "darwin");
  ASSERT_TRUE(t.created);
  EXPECT_FALSE(t.created->menu);
  t.log->right_click();
  EXPECT_EQ(t.log->popups, 1);
  EXPECT_EQ(t.log->menus.size(), 1u);
  t.log->click();
  EXPECT_EQ(t.shows, 1);
}

// Whether text holds a Han character (U+3400 to U+9FFF).
bool HasHan(std::string_view text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0xE3 || c > 0xE9) continue;
    const uint32_t cp = (uint32_t(c & 0x0F) << 12) |
                        (uint32_t(static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                        (uint32_t(static_cast<unsigned char>(text[i + 2]) & 0x3F));
    if (cp >= 0x3400 && cp <= 0x9FFF) return true;
  }
  return false;
}

// Everything the tray says, its no-tray notice included, is in the interface language: no
// Chinese in the others, and the Chinese texts in Chinese.
TEST(TrayTest, EveryTextIsInTheInterfaceLanguage) {
  TrayActions actions{[] {}, [](const std::string&) {}, [] {}, [] {}};
  for (const char* language : {"zh-CN", "en", "pt-BR", "ru", "de"}) {
    config::Desktop d;
    d.language = language;
    std::vector<std::string> texts;
    for (const MenuItem& m : BuildMenu(language, {2, "p1", "Laptop"}, true, actions)) {
      if (!m.separator) texts.push_back(m.label);
    }
    texts.push_back(ToolTip(language, {2, "p1", "Laptop"}));
    const notifications::Message notice = NoTrayMessage(d);
    texts.push_back(notice.title);
    texts.push_back(notice.body);
    for (const std::string& t : texts) {
      if (std::string_view(language) == "zh-CN") {
        EXPECT_TRUE(HasHan(t) || t.starts_with("Zuvi")) << t;
      } else {
        EXPECT_FALSE(HasHan(t)) << language << ": " << t;
      }
    }
  }
}

// The menu is dark when the windows are: by the colour mode, "system" following the desktop;
// a change of the mode reaches the tray, the same mode again nothing.
TEST(TrayTest, TheMenuIsDarkWhenTheWindowsAre) {
  struct Case {
    std::string mode;
    std::optional<bool> system_dark;  // none: the desktop's preference is unknown
    bool dark;
  };
  const std::vector<Case> cases = {
      {"dark", false, true},    {"light", true, false},          {"system", true, true},
      {"system", false, false}, {"system", std::nullopt, false}, {"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + (c.system_dark ? (*c.system_dark ? " / dark desktop" : " / light") : ""));
    config::Desktop d;
    d.color_mode = c.mode;
    std::function<bool()> system;
    if (c.system_dark) system = [on = *c.system_dark] { return on; };
    Tray t(d, true, "linux", system);
    ASSERT_TRUE(t.created);
    EXPECT_EQ(t.created->dark, c.dark);
    d.color_mode = c.dark ? "light" : "dark";
    t.c.update_config(d);
    t.c.update_config(d);
    EXPECT_EQ(t.log->dark, std::vector<bool>{!c.dark});
  }
}

}  // namespace
}  // namespace zuvi::trayicon
