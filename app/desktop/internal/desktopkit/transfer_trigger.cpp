#include <cmath>
#include <numbers>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopkit/transfer.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {

namespace {

void Polyline(gui::Painter& p, std::initializer_list<gui::Point> pts, float w, gui::Color c) {
  bool first = true;
  for (gui::Point q : pts) {
    if (first) {
      p.MoveTo(q.x, q.y);
      first = false;
    } else {
      p.LineTo(q.x, q.y);
    }
  }
  p.Stroke(gui::StrokeStyle{.width = w, .color = c, .round_caps = true, .round_joins = true});
}

constexpr float kPi = std::numbers::pi_v<float>;

}  // namespace

void DrawUpArrow(gui::Painter& p, float x, float y, float h, float w, gui::Color c) {
  Polyline(p, {{x, y + h}, {x, y - h}}, w, c);
  Polyline(p, {{x - 0.72f * h, y - 0.22f * h}, {x, y - h}, {x + 0.72f * h, y - 0.22f * h}}, w, c);
}

void DrawDownArrow(gui::Painter& p, float x, float y, float h, float w, gui::Color c) {
  Polyline(p, {{x, y - h}, {x, y + h}}, w, c);
  Polyline(p, {{x - 0.72f * h, y + 0.22f * h}, {x, y + h}, {x + 0.72f * h, y + 0.22f * h}}, w, c);
}

gui::El TransferTrigger(const Kit& kit, gui::Ui& ui, const TransferCenterProps& p,
                        const std::string& label) {
  bool strip = p.CompactStrip;
  bool open = p.Open != nullptr && *p.Open;
  gui::El b = ui.Button("trigger");
  b.Size(strip ? 40 : 44, strip ? 40 : 44).Radius(strip ? 8 : 10).Shrink(0).Center().FocusRing(
      gui::FocusRing{kit.Color("border-focus-ring"), 2, 2, -1});
  b.AccessibleName(label).Selected(open);
  if (open) {
    b.Background(NavSelectedFill(kit));
    if (kit.Dark) {
      b.Border(1, gui::Color{255, 255, 255, 20});
    } else {
      b.Border(1, kit.Color("separator-border"))
          .Shadow(gui::Shadow{0, 1, 2, 0, kit.Color("sidebar-selection-shadow")});
    }
  } else if (b.Hovered()) {
    b.Background(NavHoverFill(kit));
  }
  bool reduced = ui.ReducedMotion();
  if (!reduced) {
    float s = ui.Animate(b, "press", b.Pressed() ? 0.93f : 1.0f, gui::Motion::Tween(90, gui::kEaseOut));
    if (s != 1) b.Scale(s, s);
  }
  if (!open && !p.Tooltip.empty()) {
    gui::TooltipOptions tip;
    if (!strip) tip.placement = gui::Placement{gui::Side::kRight, gui::SideAlign::kCenter, 8, 8};
    ui.Tooltip(b, p.Tooltip, tip);
    if (!strip) b.AccessibleDescription(p.Tooltip);
  }
  bool active = p.Tone == ToneInfo;
  gui::Color accent = TransferAccentFor(kit, p.Direction, p.Tone);
  gui::Color receive_ink = gui::Color::Rgb(kit.Dark ? 0x22D3EE : 0x0084A8);
  int64_t ns = ui.FrameTime() * 1'000'000;
  if (active && !reduced) ui.RequestAnimationFrame();
  float box = strip ? 20 : 22, r = strip ? 7 : 8, t = strip ? 1.6f : 1.8f;
  std::optional<double> progress = p.Progress;
  uint8_t dir = p.Direction;
  int tone = p.Tone;
  b.Children([&] {
    gui::El ring = ui.Box("ring");
    ring.Size(box, box).AccessibilityHidden();
    ring.Paint([=](gui::Painter& pt, gui::Size s) {
      float cx = s.w / 2, cy = s.h / 2;
      if (active) {
        float gr = r + 1.8f;
        gui::Color gc = DockAlpha(accent, 0.14f);
        if (!reduced) {
          float k = (1 - std::cos(2 * kPi * float(ns % 2'000'000'000) / 2e9f)) / 2;
          gr = r + 1.1f + 1.3f * k;
          gc = DockAlpha(accent, 0.08f + 0.12f * k);
        }
        pt.Arc(cx, cy, gr, 0, 2 * kPi);
        pt.Fill(gc);
      }
      pt.Arc(cx, cy, r, 0, 2 * kPi);
      pt.Stroke(gui::StrokeStyle{.width = t, .color = DockAlpha(accent, 0.18f)});
      if (auto arc = TransferRingArc(active, progress, ns, reduced)) {
        for (int i = 0; i <= arc->segments; ++i) {
          float a = arc->start + float(i) * arc->sweep / float(arc->segments);
          if (i == 0) {
            pt.MoveTo(cx + r * std::cos(a), cy + r * std::sin(a));
          } else {
            pt.LineTo(cx + r * std::cos(a), cy + r * std::sin(a));
          }
        }
        pt.Stroke(gui::StrokeStyle{.width = t, .color = accent, .round_caps = true,
                                   .round_joins = true});
      }
      float u = r / 8;
      if (active) {
        float bob = reduced ? 0 : std::sin(2 * kPi * float(ns % 1'250'000'000) / 1.25e9f);
        float d = -1.2f * bob * u, f = reduced ? 1 : 0.75f + 0.25f * std::abs(bob);
        if (dir == TransferDirectionSend) {
          DrawUpArrow(pt, cx, cy + d, 3.1f * u, 1.55f * u, DockAlpha(accent, f));
        } else if (dir == TransferDirectionReceive) {
          DrawDownArrow(pt, cx, cy - d, 3.1f * u, 1.55f * u, DockAlpha(accent, f));
        } else if (dir == TransferDirectionBoth) {
          DrawUpArrow(pt, cx - 1.9f * u, cy + 0.75f * d, 2.6f * u, 1.4f * u, DockAlpha(accent, f));
          DrawDownArrow(pt, cx + 1.9f * u, cy - 0.75f * d, 2.6f * u, 1.4f * u,
                        DockAlpha(receive_ink, f));
        }
      } else if (tone == ToneSuccess) {
        Polyline(pt, {{cx - 2.9f * u, cy + 0.2f * u}, {cx - 0.8f * u, cy + 2.3f * u},
                      {cx + 3.1f * u, cy - 2.2f * u}},
                 1.65f * u, accent);
      } else {
        Polyline(pt, {{cx, cy - 3 * u}, {cx, cy + 0.5f * u}}, 1.65f * u, accent);
        Polyline(pt, {{cx, cy + 2.5f * u}, {cx, cy + 2.6f * u}}, 1.65f * u, accent);
      }
    });
    if (!p.Badge.empty()) {
      gui::Color fill = p.BadgeTone == ToneInfo && p.Direction == TransferDirectionReceive
                            ? gui::Color::Rgb(kit.Dark ? 0x22D3EE : 0x06B6D4)
                            : kit.StatusColor(p.BadgeTone >= 1 && p.BadgeTone <= 4
                                                  ? StatusTone(p.BadgeTone)
                                                  : ToneNeutral);
      gui::El badge = ui.Row("badge");
      badge.Absolute({}, gui::Length::Px(2), gui::Length::Px(2), {}).MinWidth(15).Height(15)
          .Padding(0, 4).Radius(7.5f).ZIndex(2).Center().PassThrough().AccessibilityHidden()
          .Background(fill);
      badge.Children([&] {
        ui.Text(p.Badge, "bt").FontSize(9.5f).FontWeight(700).SingleLine().TextColor(
            gui::Color::Rgb(0xffffff));
      });
    }
  });
  return b;
}

}  // namespace zuvi::desktopkit
