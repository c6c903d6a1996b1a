#include <cmath>
#include <cstdio>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopkit/nav_common.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"

namespace zuvi::desktopkit {
namespace {

void PressScale(gui::Ui& ui, gui::El& el, bool pressed) {
  float s = ui.Animate(el, "press", pressed && !ui.ReducedMotion() ? 0.96f : 1.0f,
                       gui::Motion::Tween(110, gui::kEaseOut));
  if (s != 1 && !ui.ReducedMotion()) el.Scale(s, s);
}

gui::FocusRing Ring(const Kit& kit, float offset) {
  return gui::FocusRing{kit.Color("border-focus-ring"), 2, offset, -1};
}

}  // namespace

gui::El DockStatusDot(const Kit& kit, gui::Ui& ui, bool online) {
  return Dot(ui, "dot", 6.5f,
             online ? kit.Color("notification-success-foreground")
                    : DockAlpha(kit.Color("text-tertiary"), 0.55f));
}

gui::El RenderDockIdle(const Kit& kit, gui::Ui& ui, ActionDockState& st, bool& open,
                       ActionDockResult& result, const ActionDockProps& props) {
  gui::El row = ui.Row("idle-row");
  row.Height(44)
      .MaxWidth(gui::Pct(100))
      .MinWidth(0)
      .Padding(5)
      .Gap(4)
      .AlignItems(gui::Align::kCenter)
      .Shrink(0);
  row.Children([&] {
    // Copy.
    gui::El copy = ui.Button("copy");
    copy.AccessibleName(Or(props.CopyLabel, "复制"));
    copy.Height(32).MinWidth(90).Padding(0, 11).Radius(16).Gap(5).Center().Shrink(0).FocusRing(
        Ring(kit, 2));
    bool pressed = copy.Pressed(), hovered = copy.Hovered();
    if (props.Copied) {
      copy.Background(kit.Color("notification-success-foreground"));
    } else {
      std::string_view state = pressed ? "active" : hovered ? "hover" : "default";
      auto [from, to] = kit.Base().Gradient("button-primary-" + std::string(state));
      gui::GradientStop stops[] = {{0, from}, {1, to}};
      copy.Gradient(stops, 180);
    }
    gui::Color ink =
        props.Copied && kit.Dark ? For(true).Color("background-full") : kit.Color("text-on-accent");
    copy.TextColor(ink);
    copy.Children([&] {
      if (props.Copied) {
        kit.Icon(ui, "check", 14, "chk").TextColor(ink);
        StyledText(ui, Or(props.CopiedLabel, "已复制"), "body-2-medium", ink, "lbl").SingleLine();
      } else {
        kit.Icon(ui, "copy", 14, "ico").TextColor(ink);
        StyledText(ui, Or(props.CopyLabel, "复制"), "body-2-medium", ink, "lbl").SingleLine();
        if (!props.CopyShortcut.empty()) {
          ui.Box("kbd").Padding(1, 5).Radius(5).Background(DockAlpha(ink, 0.18f)).Children([&] {
            StyledText(ui, props.CopyShortcut, "caption-2-medium", DockAlpha(ink, 0.9f), "t")
                .SingleLine();
          });
        }
      }
    });
    PressScale(ui, copy, pressed);
    if (copy.Clicked()) result.CopyClicked = true;

    // The send well.
    gui::El well = ui.Row("send-well");
    well.Height(32)
        .Padding(2)
        .Gap(1)
        .Radius(16)
        .AlignItems(gui::Align::kCenter)
        .Shrink(1)
        .MinWidth(0);
    well.Border(1, kit.Color("separator-border"))
        .Background(kit.Dark ? DockAlpha(kit.Color("background-primary-default"), 0.72f)
                             : kit.Color("background-secondary-default"));
    gui::Color well_hover = kit.Dark ? NavHoverFill(kit) : kit.Color("background-tertiary-default");
    const ActionDockTarget* quick = QuickSendTarget(props);
    well.Children([&] {
      auto fill = [&](gui::El& b) {
        if (b.Pressed()) {
          b.Background(kit.Color("background-tertiary-hover"));
        } else if (b.Hovered()) {
          b.Background(well_hover);
        }
      };
      if (quick != nullptr) {
        gui::El qs = ui.Button("quick-send");
        bool off = props.SendDisabled || quick->Disabled;
        qs.Disabled(off)
            .Height(28)
            .Padding(0, 9)
            .Radius(14)
            .Gap(6)
            .AlignItems(gui::Align::kCenter)
            .Shrink(1)
            .MinWidth(0)
            .FocusRing(Ring(kit, 1));
        if (!off) fill(qs);
        // The chip may show a shortened name; its accessible name is the whole one.
        std::string name = props.QuickSendPrefix + quick->Name;
        qs.AccessibleName(name);
        qs.Children([&] {
          DockStatusDot(kit, ui, quick->Online);
          StyledText(ui, props.QuickSendPrefix + QuickSendName(quick->Name), "body-2-medium",
                     kit.Color("text-primary"), "txt")
              .SingleLine()
              .Shrink(1)
              .MinWidth(0);
        });
        ui.Tooltip(qs, name);
        if (!off && qs.Clicked()) result.SendTo = quick->ID;
        gui::El pick = ui.Button("send-picker");
        pick.AccessibleName(Or(props.SendLabel, "发送到…"));
        bool pick_off = props.SendDisabled;
        pick.Disabled(pick_off)
            .Height(28)
            .Padding(0, 7)
            .Radius(14)
            .Gap(3)
            .Center()
            .Shrink(0)
            .FocusRing(Ring(kit, 1));
        if (!pick_off) fill(pick);
        pick.Children([&] {
          if (props.Targets.size() > 3) {
            char n[16];
            std::snprintf(n, sizeof n, "%d", int(props.Targets.size()));
            StyledText(ui, n, "caption-2-medium", kit.Color("text-secondary"), "cnt").SingleLine();
          }
          kit.Icon(ui, "chevronDown", 13, "ico").TextColor(kit.Color("text-secondary"));
        });
        ui.Tooltip(pick, Or(props.SendLabel, "发送到…"));
        if (!pick_off && pick.Clicked()) open = true;
      } else {
        gui::El pick = ui.Button("send-picker");
        pick.AccessibleName(Or(props.SendLabel, "发送到…"));
        pick.Disabled(true)
            .Height(28)
            .Padding(0, 10)
            .Radius(14)
            .Gap(6)
            .AlignItems(gui::Align::kCenter)
            .Shrink(1)
            .MinWidth(0)
            .FocusRing(Ring(kit, 1));
        pick.Children([&] {
          kit.Icon(ui, "send", 14, "ico").TextColor(kit.Color("text-secondary"));
          StyledText(ui, Or(props.SendLabel, "发送到…"), "body-2-medium",
                     kit.Color("text-secondary"), "txt")
              .SingleLine()
              .Shrink(1)
              .MinWidth(0);
        });
      }
    });

    // Pin.
    if (props.ShowPin) {
      gui::El pin = ui.Button("pin");
      pin.AccessibleName(props.PinLabel);
      pin.Disabled(props.PinDisabled)
          .Size(32, 32)
          .Radius(16)
          .Center()
          .Shrink(0)
          .FocusRing(Ring(kit, 2));
      bool pp = !props.PinDisabled && pin.Pressed(), ph = !props.PinDisabled && pin.Hovered();
      gui::Color ic = kit.Color("text-secondary");
      if (props.Pinned) {
        pin.Background(kit.Color("status-orange-background"));
        ic = kit.Color("status-orange-text");
      } else if (pp) {
        pin.Background(kit.Color("background-tertiary-default"));
        ic = kit.Color("text-primary");
      } else if (ph) {
        pin.Background(NavHoverFill(kit));
        ic = kit.Color("text-primary");
      }
      pin.Children([&] { kit.Icon(ui, "pin", 14, "ico").TextColor(ic); });
      if (!props.PinLabel.empty()) ui.Tooltip(pin, props.PinLabel);
      PressScale(ui, pin, pp);
      if (!props.PinDisabled && pin.Clicked()) result.PinToggled = true;
    }

    // More.
    if (!props.MoreMenu.empty()) {
      gui::El more = ui.Button("more");
      more.AccessibleName(props.MoreLabel);
      more.Disabled(props.MoreDisabled)
          .Size(32, 32)
          .Radius(16)
          .Center()
          .Shrink(0)
          .FocusRing(Ring(kit, 2));
      if (props.MoreDisabled) st.moreOpen = false;
      gui::Color ic = kit.Color("text-secondary");
      if (st.moreOpen) {
        more.Background(kit.Color("status-blue-background"));
        ic = kit.Color("status-blue-text");
      } else if (!props.MoreDisabled && more.Hovered()) {
        more.Background(NavHoverFill(kit));
        ic = kit.Color("text-primary");
      }
      more.Children([&] { kit.Icon(ui, Or(props.MoreIcon, "more"), 14, "ico").TextColor(ic); });
      if (!props.MoreLabel.empty() && !st.moreOpen) ui.Tooltip(more, props.MoreLabel);
      if (!props.MoreDisabled) {
        std::string chosen = MenuPopup(kit, ui, more, st.moreOpen, props.MoreMenu);
        if (!chosen.empty()) result.MoreAction = chosen;
      }
    }
  });
  return row;
}

gui::El RenderDockSending(const Kit& kit, gui::Ui& ui, ActionDockResult& result,
                          const ActionDockTransfer& t) {
  gui::El row = ui.Row("sending-row");
  row.Height(44).Padding(5, 10).Gap(8).AlignItems(gui::Align::kCenter).Shrink(0);
  row.Children([&] {
    kit.Icon(ui, "send", 14, "ico").TextColor(kit.Color("accent-500"));
    StyledText(ui, Or(t.SendingLabel, "正在发送…"), "body-2-medium", kit.Color("text-primary"),
               "lbl")
        .SingleLine();
    double p = t.Progress ? std::clamp(*t.Progress, 0.0, 100.0) : 35.0;
    ui.Box("track")
        .Size(84, 4)
        .Radius(2)
        .Background(kit.Color("separator-border-strong"))
        .Clip()
        .Shrink(0)
        .Children([&] {
          ui.Box("fill")
              .Height(4)
              .Width(float(p / 100 * 84))
              .Radius(2)
              .Background(kit.Color("accent-500"));
        });
    if (t.Progress) {
      char pct[16];
      std::snprintf(pct, sizeof pct, "%.0f%%", p);
      StyledText(ui, pct, "caption-2-medium", kit.Color("text-secondary"), "pct").SingleLine();
    }
    if (t.CanCancel) {
      gui::El c = ui.Button("cancel");
      c.Height(26).Padding(0, 9).Radius(13).Center().Shrink(0).Background(
          kit.Color(c.Hovered() ? "notification-error-background" : "background-tertiary-default"));
      c.Children([&] {
        StyledText(ui, Or(t.CancelLabel, "取消"), "caption-1-medium", kit.Color("text-secondary"),
                   "t")
            .SingleLine();
      });
      if (c.Clicked()) result.CancelClicked = true;
    }
  });
  return row;
}

gui::El RenderDockSent(const Kit& kit, gui::Ui& ui, const ActionDockTransfer& t) {
  gui::El row = ui.Row("sent-row");
  row.Height(44).Padding(5, 14).Gap(6).AlignItems(gui::Align::kCenter).Shrink(0);
  gui::Color ink = kit.Color("notification-success-foreground");
  row.Children([&] {
    kit.Icon(ui, "check", 14, "ico").TextColor(ink);
    StyledText(ui, t.SentLabel, "body-2-medium", ink, "lbl").SingleLine();
  });
  return row;
}

gui::El RenderDockFailed(const Kit& kit, gui::Ui& ui, ActionDockResult& result,
                         const ActionDockTransfer& t, std::string_view close_label) {
  gui::El row = ui.Row("fail-row");
  row.Height(44).Padding(gui::Insets{5, 8, 5, 12}).Gap(8).AlignItems(gui::Align::kCenter).Shrink(0);
  gui::Color ink = kit.Color("notification-error-foreground");
  row.Children([&] {
    kit.Icon(ui, "warning", 14, "ico").TextColor(ink);
    StyledText(ui, t.ErrorLabel, "body-2-medium", ink, "lbl").SingleLine();
    if (!t.RetryLabel.empty()) {
      gui::El r = ui.Button("retry");
      gui::Color blue = kit.Color("status-blue-text");
      r.Height(26)
          .Padding(0, 9)
          .Radius(13)
          .Gap(4)
          .AlignItems(gui::Align::kCenter)
          .Shrink(0)
          .Background(kit.Color("status-blue-background"));
      r.Children([&] {
        kit.Icon(ui, "retry", 12, "r-ico").TextColor(blue);
        StyledText(ui, t.RetryLabel, "caption-1-medium", blue, "r-lbl").SingleLine();
      });
      if (r.Clicked()) result.RetryClicked = true;
    }
    const std::string close = Or(close_label, "关闭");
    gui::El d = ui.Button("dismiss");
    d.AccessibleName(close).Size(26, 26).Radius(13).Center().Shrink(0);
    if (d.Hovered()) d.Background(NavHoverFill(kit));
    d.Children(
        [&] { kit.Icon(ui, "dismiss", 12, "d-ico").TextColor(kit.Color("text-secondary")); });
    ui.Tooltip(d, close);
    if (d.Clicked()) result.Dismissed = true;
  });
  return row;
}

}  // namespace zuvi::desktopkit
