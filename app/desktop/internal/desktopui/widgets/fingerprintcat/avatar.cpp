#include "app/desktop/internal/desktopui/widgets/fingerprintcat/avatar.h"

#include <array>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_image.h"
#include "gui/painter.h"

namespace zuvi::desktopui::fingerprintcat {

TileSurface DeviceCatTileSurface(bool dark) {
  if (dark) return {gui::Color::Rgb(0x26221E), gui::Color{0xE8, 0xA4, 0x5C, 46}};
  return {gui::Color::Rgb(0xF7F4EF), gui::Color{0xB4, 0x8C, 0x5F, 51}};
}

CategoryBadgeStyle DeviceCategoryBadgeStyle(const desktopkit::Kit& kit, std::string_view category) {
  struct Tinted {
    std::string_view category, icon, tint;
  };
  static constexpr Tinted kTinted[] = {
      {"phone", "phone", "green"},
      {"tablet", "tablet", "purple"},
      {"computer", "desktop", "blue"},
  };
  for (const Tinted& t : kTinted) {
    if (category != t.category) continue;
    auto [background, text] = desktopkit::TagTint(kit, t.tint);
    return {std::string(t.icon), false, background, text, text.WithAlpha(0.35f)};
  }
  return {"unknown", true, kit.CardSurface(), kit.Color("text-secondary"),
          kit.Color("border-button-hover")};
}

AvatarSizeClass CatAvatarSizeClass(float size) {
  if (size >= 48) return {13, 22, -4, 12};
  if (size > 30) return {11, 19, -4, 11};
  return {8, 15, -3, 9};
}

void DeviceCatAvatar(const desktopkit::Kit& kit, gui::Ui& ui, const identity::CatFeatures& f,
                     float size, std::string_view label, const DeviceInfo* info,
                     const CatAvatarOptions& options, gui::Key key) {
  const AvatarSizeClass sc = CatAvatarSizeClass(size);
  const TileSurface tile = DeviceCatTileSurface(kit.Dark);
  ui.Box(key).Size(size, size).Shrink(0).Children([&] {
    gui::El t = ui.Box("tile");
    t.Absolute(0, 0, 0, 0).Radius(sc.radius).Center().Clip().Background(tile.background);
    if (options.accent_ring) {
      t.Border(1.5f, kit.Color("accent-400"));
    } else {
      t.Border(1, tile.border);
    }
    t.Children([&] {
      ui.Image(CatBitmap(f), "cat-img")
          .Size(0.8f * size, 0.8f * size * 20 / 22)
          .Pixelated()
          .Role(gui::Role::kImage)
          .AccessibleName(label);
    });
    if (!options.badge) return;
    std::string_view category = info ? std::string_view(info->kind) : "unknown";
    if (category != "phone" && category != "tablet" && category != "computer") {
      category = "unknown";
    }
    const CategoryBadgeStyle style = DeviceCategoryBadgeStyle(kit, category);
    const float ring = sc.badge + 4;
    const float inset = sc.offset - 2;
    gui::El r = ui.Box("badge-ring");
    r.Absolute(gui::Length::Auto(), gui::Length::Auto(), inset, inset).Size(ring, ring);
    r.Radius(ring / 2).Padding(2).Background(options.backdrop).AccessibilityHidden();
    r.Children([&] {
      gui::El b = ui.Row("badge");
      b.Size(sc.badge, sc.badge).Radius(sc.badge / 2).Center().Background(style.background);
      if (style.dashed) {
        b.Paint([color = style.border](gui::Painter& p, gui::Size s) {
          static constexpr std::array<float, 2> kDash = {2, 2};
          float h = s.h / 2;
          p.AddRoundedRect(gui::Rect{0.5f, 0.5f, s.w - 1, s.h - 1}, gui::Corners{h, h, h, h});
          p.Stroke(gui::StrokeStyle{.width = 1, .color = color, .dashes = kDash});
        });
      } else {
        b.Border(1, style.border);
      }
      b.Children([&] {
        kit.Icon(ui, style.icon, sc.icon, "ic").TextColor(style.icon_color).AccessibilityHidden();
      });
    });
  });
}

}  // namespace zuvi::desktopui::fingerprintcat
