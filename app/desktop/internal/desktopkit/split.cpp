#include "app/desktop/internal/desktopkit/split.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/internal/desktopkit/easing.h"
#include "app/desktop/internal/desktopkit/nav_common.h"
#include "app/desktop/vadorir/color_theme.h"
#include "gui/hasher.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {

gui::Color LayStatusColor(const Kit& kit, int tone) {
  switch (tone) {
    case ToneSuccess:
      return kit.Color("notification-success-foreground");
    case ToneInfo:
      return kit.Color("accent-500");
    case ToneWarning:
      return kit.Color("status-yellow-text");
    case ToneDanger:
      return kit.Color("text-error-primary");
    default:
      return kit.LayTok().Fg3;
  }
}

void DrawWorkspaceFrameBorder(gui::Painter& p, float x, float y, float width, float height,
                              float radius, gui::Color color) {
  std::optional<FramePath> f = WorkspaceFramePath(x, y, width, height, radius);
  if (!f) return;
  p.MoveTo(f->start.x, f->start.y).LineTo(f->corner_start.x, f->corner_start.y);
  if (f->curve) p.CurveTo(f->c1.x, f->c1.y, f->c2.x, f->c2.y, f->corner_end.x, f->corner_end.y);
  p.LineTo(f->end.x, f->end.y);
  p.Stroke(gui::StrokeStyle{.width = 1, .color = color});
}

ToolbarMetrics ToolbarLayoutWithHost(gui::Ui& ui, float content_scale, float sidebar_width,
                                     float leading_host_width, float trailing_host_width) {
  return ToolbarLayout(ui.WindowSize().w, content_scale, sidebar_width, leading_host_width,
                       trailing_host_width);
}

namespace {

struct Presentation {
  bool initialized = false;
  bool present = false;
};

constexpr gui::CubicBezier kSheetCurve{0.32f, 0.72f, 0, 1};

// Runs one presentation (the floating sidebar or the drawer): its progress this frame.
float Present(gui::Ui& ui, gui::El& root, Presentation& pr, std::string_view track, bool visible,
              const gui::Motion& show, const gui::Motion& hide) {
  if (!pr.initialized) {
    pr.present = visible;
    pr.initialized = true;
    ui.Animate(root, track, visible ? 1.0f : 0.0f, gui::Motion::Tween(0));
  }
  if (visible) pr.present = true;
  float k = ui.Animate(root, track, visible ? 1.0f : 0.0f,
                       ui.ReducedMotion() ? gui::Motion::Tween(0)
                       : visible          ? show
                                          : hide);
  if (pr.present && !visible && k <= 0.001f) {
    pr.present = false;
    ui.RequestFrame();
  }
  return k;
}

gui::Shadow Hairline(float x, float y, gui::Color c) { return gui::Shadow{x, y, 0, 0, c, true}; }

}  // namespace

SplitViewResult SplitView(const Kit& kit, gui::Ui& ui, const SplitViewProps& p,
                          const Slot& content) {
  SplitViewResult result;
  float w = SplitLogicalWidth(ui.WindowSize().w, p.ContentScale);
  bool hidden = p.SidebarHidden != nullptr && *p.SidebarHidden;
  bool has_sidebar = bool(p.Sidebar);
  bool overlay = p.SidebarOverlay && has_sidebar;
  bool visible = overlay && !hidden;
  bool has_rail = bool(p.ActivityRail);
  bool rail_shown = has_rail && !p.ActivityRailHidden;
  float m = SplitSidebarWidth(p.SidebarWidth, has_sidebar, has_rail, rail_shown);
  float docked_target = hidden || overlay ? 0 : m;
  bool narrow_detail = p.DetailOpen != nullptr && w < 760 && *p.DetailOpen;
  bool drawer_open = p.Drawer && p.DrawerOpen;
  LayTokens lt = kit.LayTok();

  gui::El root = ui.Column("split-root");
  result.Root = root;
  root.Grow(1).MinHeight(0).AlignSelf(gui::Align::kStretch).Clip().AlignItems(gui::Align::kStretch);
  root.Background(rail_shown ? RailChrome(kit.Dark) : lt.Window);

  float g = ui.Animate(root, "sidebar", docked_target, gui::Motion::Tween(280, kEaseOutCubic));
  Presentation& ov = root.State<Presentation>("split-overlay-presentation");
  if (!overlay) {
    ov.present = false;
    ui.Animate(root, "overlay-visibility", 0, gui::Motion::Tween(0));
  }
  gui::Motion show = has_rail ? gui::Motion::Tween(230, gui::CubicBezier{0.2f, 0.9f, 0.2f, 1})
                              : gui::Motion::Tween(280, kSheetCurve);
  gui::Motion hide = has_rail ? gui::Motion::Tween(170, gui::CubicBezier{0.4f, 0, 1, 1})
                              : gui::Motion::Tween(210, kSheetCurve);
  float k = Present(ui, root, ov, "overlay-visibility", visible, show, hide);
  Presentation& dr = root.State<Presentation>("split-drawer-presentation");
  float n = Present(ui, root, dr, "drawer-visibility", drawer_open,
                    gui::Motion::Tween(280, kSheetCurve), gui::Motion::Tween(210, kSheetCurve));

  bool caption = p.ToolbarLeadingControls && has_sidebar && !hidden && !overlay && !has_rail;

  auto dismiss = [&] {
    if (p.SidebarHidden == nullptr) return;
    *p.SidebarHidden = true;
    result.SidebarToggled = true;
  };

  auto toggle = [&] {
    if (p.SidebarHidden == nullptr || p.SidebarToggleLabel.empty()) return;
    gui::El b = ui.Button("split-toggle");
    b.Size(28, 28).Shrink(0).Radius(7).Center().FocusRing(
        gui::FocusRing{kit.Color("border-focus-ring"), 2, 2, -1});
    b.AccessibleName(p.SidebarToggleLabel);
    bool pressed = b.Pressed(), hov = b.Hovered();
    gui::Color ic = kit.Color("foreground-icon-secondary");
    if (pressed) {
      b.Background(kit.Color("background-tertiary-default"));
      ic = kit.Color("foreground-icon-primary");
    } else if (hov) {
      b.Background(kit.Color("background-secondary-hover"));
      ic = kit.Color("foreground-icon-primary");
    }
    b.Children([&] { kit.Icon(ui, "sidebar", 16, "ic").TextColor(ic); });
    if (p.SidebarBadge != nullptr && hidden) {
      gui::Color dot = LayStatusColor(kit, *p.SidebarBadge);
      b.Paint(
          [dot](gui::Painter& pt, gui::Size s) {
            pt.AddRoundedRect(gui::Rect{s.w - 8, 3, 6.5f, 6.5f}, gui::Corners::All(3.25f));
            pt.Fill(dot);
          },
          gui::PaintKey(dot));
    }
    std::string tip = p.SidebarToggleLabel;
    if (!p.SidebarToggleHint.empty()) tip += " (" + p.SidebarToggleHint + ")";
    ui.Tooltip(b, tip);
    if (b.Clicked()) {
      *p.SidebarHidden = !*p.SidebarHidden;
      result.SidebarToggled = true;
    }
  };

  SplitFrame frame{has_rail, rail_shown,    caption, docked_target, drawer_open,
                   n,        narrow_detail, toggle,  lt.View,       lt.Border};

  auto sidebar_panel = [&](bool floating) {
    if (!has_sidebar) return;
    float width = floating ? m : std::max(0.0f, g);
    ui.NextKey("split-sidebar");
    gui::El panel = kit.Surface(ui, 1);
    panel.Width(width).AlignItems(gui::Align::kStretch).Shrink(0).MinHeight(0).Clip();
    panel.Shadow(Hairline(-1, 0, lt.Border));
    if (floating) {
      panel.Absolute(gui::Length::Px(0), gui::Length::Px(0), {}, gui::Length::Px(0)).ZIndex(21);
      panel.Background(kit.Color("background-secondary-default"));
      gui::Color edge = kit.Color("drawer-shadow-edge");
      panel.Shadow(gui::Shadow{12, 0, has_rail ? 30.0f : 32.0f, 0, vadorir::AlphaScaled(edge, k)});
      if (has_rail) {
        panel.Translate(-m * (1 - k), 0);
      } else {
        panel.Translate(-120 * (1 - k), 0).Scale(0.98f + 0.02f * k, 0.98f + 0.02f * k).Opacity(k);
      }
      panel.Role(gui::Role::kDialog).AccessibleName("Sidebar");
      if (!visible) panel.PassThrough().AccessibilityHidden();
    }
    panel.Children([&] {
      gui::El body = ui.Column("split-sidebar-body");
      body.Width(m).MinWidth(m).Grow(1).MinHeight(0);
      body.AccessibilityHidden(floating ? !visible : hidden);
      if (has_rail) {
        body.Children([&] {
          if (floating && p.ActivityRailHidden) {
            gui::El head = ui.Row("ultra-drawer-header");
            head.Height(52)
                .Shrink(0)
                .Padding(gui::Insets{0, 10, 0, 14})
                .AlignItems(gui::Align::kCenter)
                .Gap(8);
            head.Background(kit.Color("background-secondary-default"))
                .Shadow(Hairline(0, -1, lt.Border))
                .DragRegion();
            head.Children([&] {
              StyledText(ui, p.Title, "headline-semibold", kit.Color("text-primary"), "ut")
                  .SingleLine()
                  .MinWidth(0)
                  .Shrink(1);
              ui.Box("usp").Grow(1).MinWidth(4);
              toggle();
            });
          }
          if (p.SidebarHeader) p.SidebarHeader();
          ui.Column("split-sidebar-inner")
              .Grow(1)
              .MinHeight(0)
              .Padding(gui::Insets{8, 0, 8, 8})
              .AlignItems(gui::Align::kStretch)
              .Children(p.Sidebar);
        });
      } else {
        float top = caption || p.SidebarHeader ? 0 : 8;
        body.Padding(gui::Insets{top, 0, 8, 8});
        body.Children([&] {
          if (caption) {
            ui.Row("split-sidebar-caption")
                .Height(52)
                .Padding(0, 12)
                .Gap(6)
                .AlignItems(gui::Align::kCenter)
                .Shrink(0)
                .DragRegion()
                .Children([&] {
                  p.ToolbarLeadingControls();
                  ui.Box("caption-spacer").Grow(1);
                  toggle();
                });
          } else if (p.SidebarHeader) {
            ui.Row("split-sidebar-caption")
                .Height(52)
                .Shrink(0)
                .Center()
                .DragRegion()
                .Children(p.SidebarHeader);
          }
          p.Sidebar();
        });
      }
    });
  };

  auto content_column = [&] {
    ui.NextKey("split-content");
    gui::El col = kit.Surface(ui, 0);
    col.Grow(1).MinWidth(0).MinHeight(0).Clip().AlignItems(gui::Align::kStretch);
    float d = has_rail ? n : std::max(n, k);
    if (d > 0) {
      col.Scale(1 - 0.012f * d, 1 - 0.012f * d).Opacity(1 - 0.16f * d);
    }
    col.Children([&] {
      if (!has_rail) SplitToolbarRow(kit, ui, p, frame);
      ui.Row("split-panes")
          .Grow(1)
          .MinWidth(0)
          .MinHeight(0)
          .AlignItems(gui::Align::kStretch)
          .Children(content);
    });
  };

  auto overlay_layer = [&] {
    gui::El clip = ui.Box("split-overlay-clip");
    clip.Absolute(gui::Length::Px(0), gui::Length::Px(0), gui::Length::Px(0), gui::Length::Px(0))
        .Clip()
        .ZIndex(20);
    if (!visible) clip.PassThrough();
    clip.Children([&] {
      if (visible) {
        gui::El scrim = ui.Button("split-scrim");
        scrim.Absolute(gui::Length::Px(0), gui::Length::Px(0), gui::Length::Px(0),
                       gui::Length::Px(0));
        scrim.Background(gui::Color{0, 0, 0, vadorir::AlphaByte((kit.Dark ? 0.16f : 0.06f) * k)});
        scrim.Focusable(false).FocusRingOff().AccessibleName(p.SidebarToggleLabel);
        if (scrim.Clicked()) dismiss();
      }
      sidebar_panel(true);
    });
  };

  // Escape closes a visible floating sidebar (registered only while it shows).
  if (overlay && ov.present && visible && p.SidebarHidden != nullptr) {
    if (ui.Shortcut(gui::KeyChord{gui::KeyCode::kEscape, gui::kModNone})) dismiss();
  }

  root.Children([&] {
    if (has_rail) SplitToolbarRow(kit, ui, p, frame);
    gui::El body = ui.Row("split-body");
    body.Grow(1).MinHeight(0).AlignItems(gui::Align::kStretch);
    body.Children([&] {
      if (!rail_shown) {
        if (!overlay) sidebar_panel(false);
        content_column();
      } else {
        p.ActivityRail();
        gui::El ws = ui.Row("split-workspace");
        float r = p.WorkspaceCornerRadius > 0 ? p.WorkspaceCornerRadius : 8;
        ws.Grow(1)
            .MinWidth(0)
            .MinHeight(0)
            .AlignItems(gui::Align::kStretch)
            .Background(lt.Window)
            .Radius(gui::Corners{r, 0, 0, 0})
            .Clip();
        gui::Color border = lt.Border;
        ws.Paint(
            [r, border](gui::Painter& pt, gui::Size s) {
              DrawWorkspaceFrameBorder(pt, 0, 0, s.w, s.h, r, border);
            },
            gui::PaintKey(r, border));
        ws.Children([&] {
          if (!overlay) sidebar_panel(false);
          content_column();
          if (overlay && ov.present) overlay_layer();
        });
      }
    });
    if (!rail_shown && overlay && ov.present) {
      if (has_rail) {
        overlay_layer();
      } else {
        if (visible) {
          gui::El scrim = ui.Button("split-scrim");
          scrim
              .Absolute(gui::Length::Px(0), gui::Length::Px(0), gui::Length::Px(0),
                        gui::Length::Px(0))
              .ZIndex(20)
              .Focusable(false)
              .FocusRingOff()
              .AccessibleName(p.SidebarToggleLabel);
          if (scrim.Clicked()) dismiss();
        }
        sidebar_panel(true);
      }
    }
    if (p.Drawer && dr.present) {
      float dw = SplitDrawerWidth(p.DrawerWidth, w, p.DrawerInset);
      gui::El drawer = ui.Column("split-drawer");
      float in = p.DrawerInset;
      // Below the toolbar row, which keeps its search, commands and the window's buttons.
      drawer
          .Absolute({}, gui::Length::Px(kSplitToolbarHeight + in), gui::Length::Px(in),
                    gui::Length::Px(in))
          .Width(dw)
          .ZIndex(25)
          .Background(kit.Color("background-primary-default"))
          .Clip()
          .AlignItems(gui::Align::kStretch);
      if (in > 0) {
        drawer.Radius(p.DrawerRadius > 0 ? p.DrawerRadius : 12)
            .Border(1, kit.Color("border-button-default"))
            .Shadow(gui::Shadow{0, 18, 48, 0,
                                vadorir::AlphaScaled(kit.Color("drawer-shadow-inset"), n)});
      } else {
        drawer.Shadow(Hairline(1, 0, lt.Border))
            .Shadow(gui::Shadow{-12, 0, 32, 0,
                                vadorir::AlphaScaled(kit.Color("drawer-shadow-edge"), n)});
      }
      drawer.Translate(120 * (1 - n), 0).Scale(0.98f + 0.02f * n, 0.98f + 0.02f * n).Opacity(n);
      drawer.Role(gui::Role::kRegion)
          .AccessibleName(p.DrawerLabel.empty() ? "Detail" : p.DrawerLabel);
      if (!drawer_open) drawer.PassThrough().AccessibilityHidden();
      drawer.Children(p.Drawer);
    }
  });
  return result;
}

}  // namespace zuvi::desktopkit
