// Buttons of the base kit: the four filled looks, the text link and the round close button.
#include <map>
#include <string>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/kit.h"
#include "gui/painter.h"

namespace zuvi::vadorir {
namespace {

constexpr gui::CubicBezier kColorEase{0.25f, 0.1f, 0.25f, 1};
constexpr gui::CubicBezier kPressEase{0.4f, 0, 0.2f, 1};

struct CloseMetrics {
  float container, glyph, stroke_width, inset;
};

const std::map<std::string, CloseMetrics, std::less<>>& CloseButtonMetrics() {
  static const std::map<std::string, CloseMetrics, std::less<>> table = {
      {"2xs", {16, 6.8f, 1.6f, 0.57f}},
      {"xs", {20, 10.8f, 2, 2}},
      {"sm", {24, 12.6f, 2, 2}},
      {"md", {32, 16.2f, 2.5f, 2}}};
  return table;
}

std::string_view LabelPaddingToken(std::string_view size) {
  if (size == "small") return "button-label-padding-small";
  if (size == "xs") return "button-label-padding-xs";
  return "button-label-padding-medium";
}

}  // namespace

gui::El Kit::Button(gui::Ui& ui, std::string_view text, const ButtonSpec& spec) const {
  return DressButton(ui, ui.Button(), text, spec);
}

gui::El Kit::DressButton(gui::Ui& ui, gui::El el, std::string_view text,
                         const ButtonSpec& spec) const {
  std::string_view variant = spec.Variant.empty() ? "primary" : std::string_view(spec.Variant);
  std::string_view size = spec.Size.empty() ? "medium" : std::string_view(spec.Size);
  if (variant != "primary" && variant != "secondary" && variant != "ghost" && variant != "danger") {
    Fatal("vadorir: unknown button variant ", variant);
  }
  const Metrics& m = vadorir::Geometry("button", size);
  bool inert = spec.Disabled || spec.Busy;
  bool icon_only = spec.IconOnly || (text.empty() && (!spec.Icon.empty() || spec.Leading));
  std::string_view label = spec.Label.empty() ? text : std::string_view(spec.Label);
  if (icon_only && label.empty()) Fatal("vadorir: icon-only button requires Label");

  el.Disabled(inert).AutoDim(false).AccessibleName(label).Busy(spec.Busy);
  el.Height(m.Height).Padding(m.PaddingY, m.PaddingX).Radius(m.Radius).Gap(m.Gap);
  el.AlignItems(gui::Align::kCenter).Justify(gui::Justify::kCenter).Shrink(0);
  if (icon_only) el.Size(m.Height, m.Height).Padding(0);
  std::string_view type = size == "xs" ? "caption-1-semibold" : "body-medium";
  DressType(el, type);

  bool pressed = !inert && el.Pressed();
  std::string_view state = inert          ? "disabled"
                           : pressed      ? "active"
                           : el.Hovered() ? "hover"
                                          : "default";
  bool reduced = ui.ReducedMotion();
  // A change of appearance repaints the button at once: the label takes its new colour at once,
  // so an eased fill would show it on the old one (light on white) for the whole ease.
  bool& dark_before = el.State<bool>("vadorir-button-dark", Dark);
  const bool scheme_changed = dark_before != Dark;
  dark_before = Dark;
  gui::Motion color_motion =
      gui::Motion::Tween(reduced || scheme_changed ? 0 : int64_t(Number("color-ms")), kColorEase);
  gui::Color ink;
  bool shadow = !inert;
  if (variant == "primary" || variant == "danger") {
    auto [from, to] = Gradient("button-" + std::string(variant) + "-" + std::string(state));
    bool instant = pressed || inert || reduced || scheme_changed;
    gui::Color a = AnimateColor(ui, el, "gradient-start", from, color_motion, instant);
    gui::Color b = AnimateColor(ui, el, "gradient-end", to, color_motion, instant);
    gui::GradientStop stops[] = {{0, a}, {1, b}};
    el.Gradient(stops, 180);
    ink = variant == "primary"
              ? Color(inert ? "button-primary-disabled-foreground" : "text-on-accent")
              : Color(inert ? "foreground-disabled-danger" : "text-on-danger");
  } else if (variant == "secondary") {
    std::string bg = "background-primary-" + std::string(state);
    el.Background(Color(bg));
    std::string_view border = state == "hover"    ? "border-button-hover"
                              : state == "active" ? "border-button-active"
                                                  : "border-button-default";
    el.Border(Number("button-secondary-border"), Color(border));
    ink = Color(inert ? "text-tertiary" : "text-primary");
  } else {  // ghost
    std::string_view bg = state == "hover"      ? "button-ghost-hover"
                          : state == "active"   ? "button-ghost-active"
                          : state == "disabled" ? "button-ghost-disabled"
                                                : "button-ghost-background";
    el.Background(Color(bg));
    ink = Color(inert ? "button-ghost-disabled-foreground" : "button-ghost-foreground");
    shadow = false;
  }
  if (spec.Busy) ink = Color("text-primary");
  el.TextColor(ink);
  el.Transition(gui::kTransitionBackground | gui::kTransitionBorder | gui::kTransitionShadow,
                color_motion);
  if (shadow) AddShadows(el, "xs");
  el.FocusRing(gui::FocusRing{Color("border-focus-ring"), 2, 2, -1});

  float icon = m.IconSize;
  el.Children([&] {
    if (spec.Busy) {
      Spinner(ui, icon, ink, "busy");
    } else if (spec.Leading) {
      spec.Leading(icon);
    } else if (!spec.Icon.empty()) {
      IconEl(ui, spec.Icon, icon, "leading");
    }
    if (!icon_only) {
      float pad = Number(LabelPaddingToken(size));
      gui::El box = ui.Box("label");
      box.Padding(gui::Insets{0, pad, 0, pad}).Children([&] {
        ui.NextKey("text");
        Text(ui, text, type).TextColor(ink).SingleLine();
      });
      if (!spec.TrailingIcon.empty()) IconEl(ui, spec.TrailingIcon, icon, "trailing");
    }
  });

  bool scale_down = pressed && !reduced;
  float s = ui.Animate(
      el, "press-scale", scale_down ? Number("press-scale") : 1.0f,
      gui::Motion::Tween(int64_t(Number(scale_down ? "press-ms" : "return-ms")), kPressEase));
  if (reduced) s = 1;
  el.Scale(s, s);
  return el;
}

gui::El Kit::DressLinkButton(gui::Ui& ui, gui::El el, std::string_view text,
                             const ButtonSpec& spec) const {
  std::string_view size = spec.Size.empty() ? "medium" : std::string_view(spec.Size);
  const Metrics& m = vadorir::Geometry("button", size);
  std::string_view type = size == "xs" ? "caption-1-semibold" : "body-medium";
  bool inert = spec.Disabled || spec.Busy;
  el.Disabled(inert).AutoDim(false).Gap(4).Radius(4).Padding(0);
  el.AccessibleName(spec.Label.empty() ? text : std::string_view(spec.Label)).Busy(spec.Busy);
  el.AlignItems(gui::Align::kCenter).Shrink(0);
  gui::Color ink = inert          ? Color("text-tertiary")
                   : el.Pressed() ? Color("accent-800")
                                  : Color("accent-600");
  DressType(el, type);
  el.TextColor(ink);
  el.FocusRing(gui::FocusRing{Color("border-focus-ring"), 2, 2, -1});
  bool underline = el.Hovered() && !inert;
  el.Children([&] {
    if (spec.Leading) {
      spec.Leading(m.IconSize);
    } else if (!spec.Icon.empty()) {
      IconEl(ui, spec.Icon, m.IconSize, "leading");
    }
    if (!spec.IconOnly) {
      ui.NextKey("label");
      gui::El t = Text(ui, text, type).TextColor(ink).SingleLine();
      if (underline) {
        t.Paint([ink](gui::Painter& p, gui::Size s) {
          p.AddRect(gui::Rect{0, s.h - 2, s.w, 1}).Fill(ink);
        });
      }
    }
  });
  return el;
}

gui::El Kit::CloseButton(gui::Ui& ui, std::string_view size, std::string_view label,
                         bool disabled) const {
  if (size.empty()) size = "xs";
  auto it = CloseButtonMetrics().find(size);
  if (it == CloseButtonMetrics().end()) Fatal("vadorir: unknown CloseButton size ", size);
  if (label.empty()) Fatal("vadorir: CloseButton requires Label");
  const CloseMetrics cm = it->second;
  gui::El el = ui.Button();
  el.Disabled(disabled).AutoDim(false).Size(cm.container, cm.container).Shrink(0).Padding(0);
  el.AccessibleName(label);
  el.Radius(cm.container / 2).Center().Background(Color("background-tertiary-default"));
  el.FocusRing(gui::FocusRing{Color("border-focus-ring"), 2, 2, -1});
  bool lit = !disabled && (el.Hovered() || el.Pressed());
  gui::Color target = Color(lit ? "text-primary" : "foreground-icon-secondary");
  bool reduced = ui.ReducedMotion();
  gui::Motion motion = gui::Motion::Tween(reduced ? 0 : int64_t(Number("color-ms")), kColorEase);
  gui::Color ink = reduced ? target : AnimateColor(ui, el, "close-ink", target, motion);
  el.Transition(gui::kTransitionBackground | gui::kTransitionBorder, motion);
  el.TextColor(ink);
  if (disabled) el.Opacity(0.5f);
  el.Children([&] {
    gui::El g = ui.Box("glyph");
    g.Size(cm.glyph, cm.glyph).Shrink(0).PassThrough().AccessibilityHidden();
    g.Paint([cm, ink](gui::Painter& p, gui::Size) {
      gui::StrokeStyle s{cm.stroke_width, ink, true};
      float a = cm.inset, b = cm.glyph - cm.inset;
      p.MoveTo(a, a).LineTo(b, b).Stroke(s);
      p.MoveTo(b, a).LineTo(a, b).Stroke(s);
    });
  });
  return el;
}

}  // namespace zuvi::vadorir
