#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {

gui::El& Kit::Shadowed(gui::El& el, std::string_view style) const {
  Base().AddShadows(el, style);
  return el;
}

gui::El& Kit::PopupSurface(gui::El& el, float origin_x, float origin_y) const {
  float pad = vadorir::NumberOf("select-popup-padding");
  el.Padding(pad)
      .Radius(vadorir::NumberOf("select-popup-radius"))
      .Background(Color("background-popover"))
      .Border(1, Color("separator-border"))
      .MinWidth(200)
      .TextColor(Color("text-primary"))
      .TransformOrigin(origin_x, origin_y);
  gui::PresenceSpec p;
  p.enter = gui::PresencePose{0, 0, 0, 0.95f};
  p.exit = gui::PresencePose{0, 0, 0, 0.95f};
  gui::CubicBezier ease{vadorir::NumberOf("popover-ease-x1"), vadorir::NumberOf("popover-ease-y1"),
                        vadorir::NumberOf("popover-ease-x2"), vadorir::NumberOf("popover-ease-y2")};
  int64_t ms = int64_t(vadorir::NumberOf("popover-ms"));
  p.enter_motion = gui::Motion::Tween(ms, ease);
  p.exit_motion = gui::Motion::Tween(ms, ease);
  el.Presence(p);
  return Shadowed(el, "dropdown");
}

gui::El& Kit::DialogSurface(gui::El& el) const {
  el.Radius(vadorir::NumberOf("dialog-radius"))
      .Background(Color("background-popover"))
      .TextColor(Color("text-primary"));
  return Shadowed(el, "dropdown");
}

std::optional<gui::Color> ParseCustomColor(std::string_view text) {
  if (!text.starts_with("#")) return std::nullopt;
  return ParseColor(text);
}

gui::PaintFn DrawCheck(float stroke_width, gui::Color color) {
  return [stroke_width, color](gui::Painter& p, gui::Size size) {
    float cx = size.w / 2, cy = size.h / 2;
    p.MoveTo(cx - 4, cy).LineTo(cx - 1, cy + 3).LineTo(cx + 4.5f, cy - 3.5f);
    gui::StrokeStyle s;
    s.width = stroke_width;
    s.color = color;
    s.round_caps = true;
    s.round_joins = true;
    p.Stroke(s);
  };
}

}  // namespace zuvi::desktopkit
