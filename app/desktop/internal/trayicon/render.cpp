#include "app/desktop/internal/trayicon/render.h"

namespace zuvi::trayicon {

PlatformDrawing PlatformDrawingFor(const std::string& platform, int small_icon_width) {
  PlatformDrawing drawing;
  if (platform == "windows") {
    const int side = small_icon_width > 0 ? small_icon_width : 16;
    drawing.canvas = {side, side, side, {27, 27, 27, 255}};
    drawing.template_image = true;
    return drawing;
  }
  // Status-notifier hosts scale what they get; 32 pixels stays sharp on the common 16-24 pixel
  // panels and on scaled displays. Panels are dark more often than not, so the glyph is light.
  drawing.canvas = {32, 28, 32, {236, 236, 236, 255}};
  drawing.template_image = true;
  return drawing;
}

base::Result<TrayImage> RenderWith(const PlatformDrawing& drawing, const std::string& style) {
  TrayImage out;
  if (style == "glyph") {
    ZUVI_ASSIGN_OR_RETURN(out.png, gui::RenderTrayGlyph(drawing.canvas));
    out.template_image = drawing.template_image;
    return out;
  }
  std::span<const uint8_t> art = gui::TrayPictureArtwork(style);
  if (art.empty()) return base::Err(kErrInvalidStyle);
  ZUVI_ASSIGN_OR_RETURN(out.png, gui::RenderTrayPicture(drawing.canvas, art));
  out.template_image = false;
  return out;
}

base::Result<TrayImage> Render(const std::string& style) {
  static const PlatformDrawing drawing = PlatformDrawingFor("linux");
  return RenderWith(drawing, style);
}

}  // namespace zuvi::trayicon
