// A device's pairing cat as its avatar: the cat on a small rounded warm tile, optionally with a
// round category badge at the lower right and an accent ring.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/device_roster.h"
#include "gui/ui.h"
#include "internal/identity/identity.h"

namespace zuvi::desktopui::fingerprintcat {

struct TileSurface {
  gui::Color background, border;
};
// The tile behind a cat (also the border of the panel's cat stage).
TileSurface DeviceCatTileSurface(bool dark);

struct CategoryBadgeStyle {
  std::string icon;
  bool dashed = false;
  gui::Color background, icon_color, border;
};
// "phone", "tablet" and "computer" have their tag tints; anything else is the dashed unknown.
CategoryBadgeStyle DeviceCategoryBadgeStyle(const desktopkit::Kit& kit, std::string_view category);

struct AvatarSizeClass {
  float radius = 0;  // the tile's corners
  float badge = 0;   // the badge's diameter
  float offset = 0;  // from the outer box's right and bottom edges (negative: outside)
  float icon = 0;
};
AvatarSizeClass CatAvatarSizeClass(float size);

struct CatAvatarOptions {
  bool badge = false;
  bool accent_ring = false;
  gui::Color backdrop;  // the surface behind the badge
};
// label: the translated accessibility label of the cat. info: may be null (an unknown badge).
void DeviceCatAvatar(const desktopkit::Kit& kit, gui::Ui& ui, const identity::CatFeatures& f,
                     float size, std::string_view label, const DeviceInfo* info,
                     const CatAvatarOptions& options, gui::Key key = {});

}  // namespace zuvi::desktopui::fingerprintcat
