#include "app/desktop/internal/desktopui/widgets/fingerprintcat/avatar.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::fingerprintcat {
namespace {

class CatAvatarTest : public ::testing::Test {
 protected:
  void Draw(float size, const DeviceInfo* info, CatAvatarOptions options) {
    host_.SetView([=, this](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Box("at").Absolute(100, 100).Children([&] {
          DeviceCatAvatar(kit_, ui, identity::CatFeatures{}, size, "cat", info, options, "avatar");
        });
      });
    });
    host_.Frame();
  }
  gui::Rect Box(std::string_view key) const {
    auto r = host_.Bounds(key);
    EXPECT_TRUE(r.has_value()) << key;
    return r.value_or(gui::Rect{});
  }

  base::ManualClock clock_{1'700'000'000'000};
  desktopkit::Kit kit_ = desktopkit::For(false);
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{400, 400}, 1}};
};

TEST_F(CatAvatarTest, SizeClassesPlaceTheBadgeRing) {
  struct Case {
    float size;
    float radius, ring, beyond, icon;
  };
  const Case cases[] = {
      {48, 13, 26, 6, 12},
      {40, 11, 23, 6, 11},
      {30, 8, 19, 5, 9},
  };
  const DeviceInfo phone{"phone", "android"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    AvatarSizeClass sc = CatAvatarSizeClass(c.size);
    EXPECT_EQ(sc.radius, c.radius);
    EXPECT_EQ(sc.icon, c.icon);
    Draw(c.size, &phone, {.badge = true});
    gui::Rect outer = Box("avatar");
    gui::Rect ring = Box("badge-ring");
    EXPECT_FLOAT_EQ(ring.w, c.ring);
    EXPECT_FLOAT_EQ(ring.x + ring.w - (outer.x + outer.w), c.beyond);
    EXPECT_FLOAT_EQ(ring.y + ring.h - (outer.y + outer.h), c.beyond);
    gui::Rect cat = Box("cat-img");
    EXPECT_NEAR(cat.w, 0.8f * c.size, 0.01f);
    EXPECT_NEAR(cat.h, 0.8f * c.size * 20 / 22, 0.01f);
  }
  Draw(48, &phone, {.badge = false});
  EXPECT_FALSE(host_.Bounds("badge-ring").has_value());
  EXPECT_FALSE(host_.Bounds("ic").has_value());
}

TEST_F(CatAvatarTest, CategoryBadgeStyles) {
  struct Case {
    const char* category;
    const char* icon;
    bool dashed;
  };
  const Case cases[] = {
      {"phone", "phone", false},    {"tablet", "tablet", false}, {"computer", "desktop", false},
      {"unknown", "unknown", true}, {"watch", "unknown", true},  {"Phone", "unknown", true},
  };
  for (const Case& c : cases) {
    CategoryBadgeStyle s = DeviceCategoryBadgeStyle(kit_, c.category);
    EXPECT_EQ(s.icon, c.icon) << c.category;
    EXPECT_EQ(s.dashed, c.dashed) << c.category;
  }
  EXPECT_EQ(DeviceCategoryBadgeStyle(kit_, "phone").border.a,
            uint8_t(DeviceCategoryBadgeStyle(kit_, "phone").icon_color.a * 35 / 100.0 + 0.5));
  EXPECT_EQ(DeviceCatTileSurface(false).border, (gui::Color{0xB4, 0x8C, 0x5F, 51}));
  EXPECT_EQ(DeviceCatTileSurface(true).background, gui::Color::Rgb(0x26221E));
}

}  // namespace
}  // namespace zuvi::desktopui::fingerprintcat
