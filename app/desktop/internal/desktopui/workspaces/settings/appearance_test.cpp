#include "app/desktop/internal/desktopui/workspaces/settings/appearance.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "gui/color.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

class AppearanceTest : public testing::SettingsFixture {
 protected:
  bool Selected(std::string_view label) {
    const gui::AccessibleNode* n = Named(Role::kButton, label);
    return n && n->Is(gui::kStateSelected);
  }
};

TEST_F(AppearanceTest, CardsSaveOnlyANewChoice) {
  config::Config cfg;
  cfg.desktop.color_mode = "light";
  Open(cfg, "appearance");
  EXPECT_TRUE(Selected("浅色"));
  EXPECT_FALSE(Selected("深色"));
  Click(Role::kButton, "浅色");
  EXPECT_TRUE(fake->saved_toml().empty()) << "the selected card saves nothing";
  Click(Role::kButton, "深色");
  SettleSave();
  Frame();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].desktop.color_mode, "dark");
  EXPECT_TRUE(Selected("深色"));
  EXPECT_EQ(v().theme, "dark") << "the window follows at once";
}

TEST_F(AppearanceTest, ClickWhileBusyIsIgnoredBeforeItLooksBusy) {
  Open(config::Config{}, "appearance");
  fake->Hold("SaveConfig");
  Click(Role::kButton, "深色");
  ASSERT_TRUE(live().busy);
  Click(Role::kButton, "浅色");
  EXPECT_FALSE(Disabled(Role::kButton, "浅色")) << "not yet shown busy";
  fake->Release("SaveConfig");
  SettleSave();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].desktop.color_mode, "dark");
}

TEST_F(AppearanceTest, ReopenPillFollowsTheFrameTheWindowWasMadeWith) {
  Open(config::Config{}, "appearance");
  EXPECT_FALSE(Shown("需重开窗口")) << "unknown window frame: never";
  v().window_frame = false;
  Frame();
  EXPECT_FALSE(Shown("需重开窗口"));
  Toggle("使用系统原生边框");
  SettleSave();
  Frame();
  EXPECT_TRUE(Shown("需重开窗口"));
  Toggle("使用系统原生边框");
  SettleSave();
  Frame();
  EXPECT_FALSE(Shown("需重开窗口"));
  ASSERT_EQ(Saved().size(), 2u);
  EXPECT_TRUE(Saved()[0].desktop.system_window_frame);
  EXPECT_FALSE(Saved()[1].desktop.system_window_frame);
}

// In the dark the selected card keeps a dark surface under its light text.
TEST_F(AppearanceTest, TheSelectedCardIsTintedForTheAppearance) {
  for (bool is_dark : {false, true}) {
    SCOPED_TRACE(is_dark ? "dark" : "light");
    dark = is_dark;
    if (!desk) Open(config::Config{}, "appearance");
    Frame();
    const desktopkit::Kit kit = desktopkit::For(is_dark);
    const gui::Node* selected = NodeOf(Named(Role::kButton, "跟随系统"));
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->background, SelectedChoiceFill(kit, is_dark));
    EXPECT_EQ(selected->background,
              is_dark ? gui::MixOklab(kit.SubtleCardSurface(), kit.Color("accent-500"), 0.16f)
                      : kit.Color("accent-50"));
  }
}

// A narrow page in a language of long hints: each card's hint stays on one line.
TEST_F(AppearanceTest, EachCardsHintKeepsToOneLine) {
  config::Config cfg;
  cfg.desktop.language = "en";
  content_width = 480;
  Open(cfg, "appearance");
  const gui::Tree& t = host.LastTree();
  for (std::string_view hint :
       {"Match OS appearance", "Always use light appearance", "Always use dark appearance"}) {
    SCOPED_TRACE(hint);
    const auto node = std::find_if(t.nodes().begin(), t.nodes().end(),
                                   [&](const gui::Node& n) { return t.Text(n) == hint; });
    ASSERT_NE(node, t.nodes().end());
    const float line = node->text.line_height > 0 ? node->text.line_height : node->text.size * 1.5f;
    EXPECT_LT(node->geo.h, 1.5f * line)
        << "the hint takes " << node->geo.h << " px at " << node->geo.w << " px wide";
  }
}

TEST_F(AppearanceTest, PreviewPanesByMode) {
  struct Case {
    const char* mode;
    int panes, sidebars;
  } cases[] = {{"system", 2, 1}, {"dark", 1, 1}, {"light", 1, 1}, {"sepia", 1, 1}};
  for (const Case& c : cases) {
    host.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column("host").Width(gui::Length::Px(200)).Children([&] {
          ThemeMiniPreview(ui, c.mode);
        });
      });
    });
    host.Frame();
    const gui::Tree& t = host.LastTree();
    uint32_t preview = t.FindKey("preview");
    ASSERT_NE(preview, gui::kNoNode);
    EXPECT_EQ(t.at(preview).child_count, uint32_t(c.panes)) << c.mode;
    int sidebars = 0;
    for (uint32_t i = 0; i < t.size(); ++i) sidebars += t.Key(t.at(i)) == "sidebar";
    EXPECT_EQ(sidebars, c.sidebars) << c.mode;
    uint32_t first_sidebar = t.FindKey("sidebar");
    bool dark = std::string_view(c.mode) == "dark";
    EXPECT_EQ(t.at(first_sidebar).background, PreviewPaletteOf(dark).sidebar) << c.mode;
  }
}

}  // namespace
}  // namespace zuvi::desktopui::settings
