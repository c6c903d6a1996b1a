#include "app/desktop/internal/desktopui/workspaces/about/app_icon.h"

#include <span>

#include "app/desktop/internal/desktopui/workspaces/about/app_icon_data.h"
#include "gui/image_decode.h"

namespace zuvi::desktopui::about {

std::shared_ptr<const gui::Image> AppIcon() {
  static const std::shared_ptr<const gui::Image> icon = [] {
    base::Result<std::shared_ptr<const gui::Image>> img =
        gui::DecodeImage(std::span<const uint8_t>(kAppIconPng));
    return img ? *img : nullptr;
  }();
  return icon;
}

}  // namespace zuvi::desktopui::about
