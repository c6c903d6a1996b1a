#include "app/desktop/internal/desktopkit/activity_rail.h"

#include "app/desktop/internal/desktopkit/easing.h"
#include "app/desktop/internal/desktopkit/nav_common.h"
#include "app/desktop/internal/desktopkit/nav_geometry.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "gui/hasher.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {

std::string ActivityRailLabel(const ActivityRailItem& it) {
  return it.Badge.empty() ? it.Label : it.Label + ", " + it.Badge;
}

std::string ActivityRailTooltip(const ActivityRailItem& it, bool strip) {
  if (strip || it.ShortcutHint.empty()) return it.Label;
  return it.Label + " (" + it.ShortcutHint + ")";
}

namespace {

constexpr gui::CubicBezier kSlide{0.22f, 1, 0.36f, 1};

void SelectionLook(const Kit& kit, gui::El& el) {
  el.Background(NavSelectedFill(kit)).PassThrough().AccessibilityHidden();
  if (!kit.Dark) {
    el.Border(1, kit.Color("separator-border"))
        .Shadow(gui::Shadow{0, 1, 2, 0, kit.Color("sidebar-selection-shadow")});
  }
}

bool RailButton(const Kit& kit, gui::Ui& ui, int64_t duration, bool self_fill,
                const ActivityRailItem& it, bool strip) {
  gui::El b = ui.Button(gui::Key::Item(it.ID));
  float radius = strip ? 8 : 10;
  if (strip) {
    b.Height(40).Grow(1).MinWidth(0);
  } else {
    b.Size(44, 44);
  }
  b.AccessibleName(it.Badge.empty() ? it.Label : it.Label + ", " + it.Badge).Selected(it.Active);
  b.Radius(radius).Shrink(0).Center().FocusRing(
      gui::FocusRing{kit.Color("border-focus-ring"), 2, strip ? 1.0f : 2.0f, -1});
  gui::Color icon = kit.Color("foreground-icon-secondary");
  if (it.Active) {
    icon = kit.Color(kit.Dark ? "accent-400" : "accent-600");
  } else if (b.Hovered()) {
    b.Background(NavHoverFill(kit));
    icon = kit.Color("foreground-icon-primary");
  }
  if (duration > 0) {
    float s = ui.Animate(b, "press", b.Pressed() ? (strip ? 0.94f : 0.93f) : 1.0f,
                         gui::Motion::Tween(90, kEaseOutCubic));
    if (s != 1) b.Scale(s, s);
  }
  b.Children([&] {
    if (it.Active && self_fill) {
      gui::El sel = ui.Box("selection");
      sel.Absolute(gui::Length::Px(0), gui::Length::Px(0), gui::Length::Px(0), gui::Length::Px(0))
          .Radius(radius);
      SelectionLook(kit, sel);
    }
    kit.Icon(ui, it.Icon, strip ? 16 : 18, "icon").TextColor(icon).ZIndex(1);
    if (!it.Badge.empty()) {
      gui::El badge = ui.Row("badge");
      badge.Absolute({}, gui::Length::Px(2), gui::Length::Px(strip ? 3.0f : 2.0f), {})
          .MinWidth(strip ? 14 : 15)
          .Height(strip ? 14 : 15)
          .Padding(0, strip ? 3.5f : 4)
          .Radius(strip ? 7 : 7.5f)
          .ZIndex(2)
          .Center()
          .PassThrough()
          .AccessibilityHidden()
          .Background(NavStatusColor(kit, it.BadgeTone == 0 ? 4 : it.BadgeTone));
      badge.Children([&] {
        ui.Text(it.Badge, "bt").FontSize(strip ? 9 : 9.5f).FontWeight(700).SingleLine()
            .TabularFigures()
            .TextColor(gui::Color::Rgb(0xffffff));
      });
    }
  });
  if (it.Badge.empty() && it.Indicator != nullptr) {
    gui::Color dot = NavStatusColor(kit, *it.Indicator);
    float d = strip ? 6 : 6.5f, lead = strip ? 10 : 11;
    b.Paint(
        [dot, d, lead](gui::Painter& p, gui::Size s) {
          p.AddRoundedRect(gui::Rect{s.w - lead, 5, d, d}, gui::Corners::All(d / 2));
          p.Fill(dot);
        },
        gui::PaintKey(dot, d, lead));
  }
  std::string tip_text = ActivityRailTooltip(it, strip);
  b.AccessibleDescription(tip_text);
  if (strip) {
    ui.Tooltip(b, tip_text);
  } else {
    gui::TooltipOptions tip;
    tip.placement = gui::Placement{gui::Side::kRight, gui::SideAlign::kCenter, 8, 8};
    ui.Tooltip(b, tip_text, tip);
  }
  return b.Clicked();
}

// The marker's offset along its axis: set directly, or slid by a transform animation.
void Marker(gui::Ui& ui, gui::El& marker, float offset, int64_t duration, bool vertical) {
  float v = ui.Animate(marker, "slide", offset,
                       gui::Motion::Tween(duration, kSlide));
  if (duration == 0) v = offset;
  marker.Translate(vertical ? 0 : v, vertical ? v : 0);
}

}  // namespace

std::string ActivityRail(const Kit& kit, gui::Ui& ui, const ActivityRailProps& p) {
  std::string label = p.Label.empty() ? "Workspace" : p.Label;
  int64_t duration = ui.ReducedMotion() ? 0 : 220;
  std::string picked;
  int np = int(p.Primary.size()), ns = int(p.Secondary.size());
  if (p.Strip) {
    gui::El strip = ui.Row("activity-rail-strip");
    strip.Role(gui::Role::kNavigation).AccessibleName(label);
    strip.Padding(6, 8).Gap(4).AlignItems(gui::Align::kCenter).Shrink(0)
        .Background(RailChrome(kit.Dark))
        .Shadow(gui::Shadow{0, -1, 0, 0, kit.Color("separator-border"), true});
    int t = -1;
    for (int i = 0; i < np && t < 0; ++i) {
      if (p.Primary[size_t(i)].Active) t = i;
    }
    for (int i = 0; i < ns && t < 0; ++i) {
      if (p.Secondary[size_t(i)].Active) t = np + i;
    }
    float ws = strip.Bounds() ? strip.Bounds()->w : 0;
    std::optional<StripMarker> mk =
        ActivityRailStripMarker(np, ns, t, p.Transfer && p.TransferVisible, ws);
    bool self_fill = ws <= 0;
    strip.Children([&] {
      if (mk) {
        gui::El sel = ui.Box("selection");
        sel.Absolute(gui::Length::Px(0), gui::Length::Px(6), {}, {}).Size(mk->width, 40).Radius(8);
        SelectionLook(kit, sel);
        Marker(ui, sel, mk->x, duration, false);
      }
      for (const ActivityRailItem& it : p.Primary) {
        if (RailButton(kit, ui, duration, self_fill, it, true)) picked = it.ID;
      }
      if (p.Transfer) p.Transfer();
      for (const ActivityRailItem& it : p.Secondary) {
        if (RailButton(kit, ui, duration, self_fill, it, true)) picked = it.ID;
      }
    });
    return picked;
  }
  gui::El rail = ui.Column("activity-rail");
  rail.Role(gui::Role::kNavigation).AccessibleName(label);
  rail.Width(58).Shrink(0).MinHeight(0).ZIndex(22).AlignItems(gui::Align::kCenter).Padding(
      gui::Insets{8, 0, 10, 0}).Gap(6).Background(RailChrome(kit.Dark));
  RailActive active;
  for (int i = 0; i < np && active.index < 0; ++i) {
    if (p.Primary[size_t(i)].Active) active = RailActive{true, i};
  }
  for (int i = 0; i < ns && active.index < 0; ++i) {
    if (p.Secondary[size_t(i)].Active) active = RailActive{false, i};
  }
  float h = rail.Bounds() ? rail.Bounds()->h : 0;
  std::optional<float> y =
      ActivityRailActiveY(np, ns, active, bool(p.Transfer) && p.TransferVisible, h);
  bool self_fill = !y.has_value();
  rail.Children([&] {
    if (y) {
      gui::El sel = ui.Box("selection");
      sel.Absolute(gui::Length::Px(7), gui::Length::Px(0), {}, {}).Size(44, 44).Radius(10);
      SelectionLook(kit, sel);
      Marker(ui, sel, *y, duration, true);
    }
    ui.Column("rail-top").AlignItems(gui::Align::kCenter).Gap(6).Shrink(0).ZIndex(1).Children([&] {
      for (const ActivityRailItem& it : p.Primary) {
        if (RailButton(kit, ui, duration, self_fill, it, false)) picked = it.ID;
      }
    });
    ui.Box("rail-spacer").Grow(1).MinHeight(8);
    if (p.Transfer || !p.Secondary.empty()) {
      ui.Column("rail-bottom").AlignItems(gui::Align::kCenter).Gap(6).Shrink(0).ZIndex(1).Children(
          [&] {
            if (p.Transfer) p.Transfer();
            for (const ActivityRailItem& it : p.Secondary) {
              if (RailButton(kit, ui, duration, self_fill, it, false)) picked = it.ID;
            }
          });
    }
  });
  return picked;
}

}  // namespace zuvi::desktopkit
