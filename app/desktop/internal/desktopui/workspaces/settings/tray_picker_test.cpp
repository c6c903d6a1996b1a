#include "app/desktop/internal/desktopui/workspaces/settings/tray_picker.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

TEST(TrayPreviews, BuiltOnceWithEveryPicture) {
  const TrayPreviews& first = InitTrayPreviews();
  EXPECT_EQ(&first, &InitTrayPreviews());
  EXPECT_EQ(first.cats.size(), 10u);
  ASSERT_NE(first.glyph_light, nullptr);
  ASSERT_NE(first.glyph_dark, nullptr);
  EXPECT_NE(first.glyph_light, first.glyph_dark);
  EXPECT_EQ(TrayStyleImage("glyph", true), first.glyph_dark);
  EXPECT_EQ(TrayStyleImage("glyph", false), first.glyph_light);
  EXPECT_EQ(TrayStyleImage("tin-robot", false), first.cats.at("tin-robot"));
  EXPECT_EQ(TrayStyleImage("dog", false), nullptr);
}

TEST(TrayStyles, UnknownValuesShowTheWhiteCat) {
  struct Case {
    const char* stored;
    const char* current;
    const char* label;
  } cases[] = {
      {"glyph", "glyph", "双卡片"}, {"moon-dither", "moon-dither", "蓝月睡猫"},
      {"", "cat", "白猫"},          {"Cat", "cat", "白猫"},
      {"dog", "cat", "白猫"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CurrentTrayStyle(c.stored), c.current) << c.stored;
    EXPECT_EQ(TrayStyleLabel(CurrentTrayStyle(c.stored)), c.label) << c.stored;
  }
}

class TrayPickerTest : public testing::SettingsFixture {
 protected:
  bool Checked(std::string_view label) {
    const gui::AccessibleNode* n = Named(Role::kRadio, label);
    EXPECT_NE(n, nullptr) << label;
    return n && n->Is(gui::kStateChecked);
  }
};

TEST_F(TrayPickerTest, WithTheGlyphNoTileIsSelectedAndATileSavesItsCat) {
  config::Config cfg;
  cfg.desktop.tray_icon = "glyph";
  Open(cfg, "appearance");
  for (std::string_view label : {"白猫", "橘猫", "金渐层"}) EXPECT_FALSE(Checked(label)) << label;
  Click(Role::kRadio, "三花猫");
  SettleSave();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].desktop.tray_icon, "pastel-calico");
  Frame();
  EXPECT_TRUE(Checked("三花猫"));
}

TEST_F(TrayPickerTest, AnUnknownValueSelectsTheCatWhichSavesNothing) {
  config::Config cfg;
  cfg.desktop.tray_icon = "";
  Open(cfg, "appearance");
  EXPECT_TRUE(Checked("白猫"));
  Click(Role::kRadio, "白猫");
  EXPECT_TRUE(fake->saved_toml().empty()) << "the selected tile saves nothing";
}

// Each case in the light and the dark appearance.
class TrayPickerTintTest : public TrayPickerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TrayPickerTintTest, TilesTakeTheirTintsFromTheAppearance) {
  {
    const bool is_dark = GetParam();
    dark = is_dark;
    config::Config cfg;
    cfg.desktop.tray_icon = "pastel-calico";
    Open(cfg, "appearance");
    desktopkit::Kit kit = desktopkit::For(is_dark);
    const gui::Color accent = kit.Color("accent-500");
    const gui::Color stage =
        kit.Color(is_dark ? "background-secondary-default" : "background-primary-default");
    const gui::Node* selected = NodeOf(Named(Role::kRadio, "三花猫"));
    const gui::Node* other = NodeOf(Named(Role::kRadio, "橘猫"));
    ASSERT_TRUE(selected && other);
    EXPECT_EQ(selected->background, is_dark ? gui::MixOklab(kit.SubtleCardSurface(), accent, 0.16f)
                                            : kit.Color("accent-50"));
    EXPECT_EQ(selected->border_color, accent);
    EXPECT_EQ(other->background, kit.SubtleCardSurface());
    EXPECT_EQ(other->border_color, kit.Color("border-button-default"));
    const gui::Node* selected_stage = Inside(selected, "stage");
    const gui::Node* other_stage = Inside(other, "stage");
    ASSERT_TRUE(selected_stage && other_stage);
    EXPECT_EQ(selected_stage->background, stage);
    EXPECT_EQ(selected_stage->border_color, gui::MixOklab(stage, accent, 0.35f));
    EXPECT_EQ(other_stage->background, stage);
    EXPECT_EQ(other_stage->border_color, kit.Color("border-button-default"));
    if (is_dark) {
      EXPECT_NE(selected->background, kit.Color("accent-50")) << "no light tint in the dark";
    }
  }
}

TEST_P(TrayPickerTintTest, TheGlyphPillShowsTheAppearancesGlyph) {
  {
    const bool is_dark = GetParam();
    dark = is_dark;
    config::Config cfg;
    cfg.desktop.tray_icon = "glyph";
    Open(cfg, "appearance");
    uint32_t pill = host.LastTree().FindKey("active-tray-pill");
    ASSERT_NE(pill, gui::kNoNode);
    const gui::Node* picture = Inside(&host.LastTree().at(pill), "picture");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(host.LastTree().ImageOf(*picture), TrayStyleImage("glyph", is_dark).get())
        << (is_dark ? "dark" : "light");
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, TrayPickerTintTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace zuvi::desktopui::settings
