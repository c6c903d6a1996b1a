#include <cstdio>
#include <string>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopkit/nav_common.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"

namespace zuvi::desktopkit {
namespace {

gui::El CloseButton(const Kit& kit, gui::Ui& ui, gui::Key key, float size,
                    const ActionDockProps& props) {
  gui::El c = ui.Button(key);
  c.Size(size, size).Radius(size / 2).Center().Shrink(0);
  c.AccessibleName(Or(props.CloseLabel, "关闭"));
  if (c.Hovered()) c.Background(NavHoverFill(kit));
  c.Children([&] { kit.Icon(ui, "dismiss", 13, "ico").TextColor(kit.Color("text-secondary")); });
  ui.Tooltip(c, Or(props.CloseLabel, "关闭"));
  return c;
}

// The all-devices button of both forms.
void AllButton(const Kit& kit, gui::Ui& ui, gui::Key key, bool disabled, float radius, bool fill,
               bool& open, ActionDockResult& result, const ActionDockProps& props) {
  gui::El b = ui.Button(key);
  b.Disabled(disabled).Height(30).Padding(0, 10).Radius(radius).Gap(fill ? 6 : 5).AlignItems(
      gui::Align::kCenter).Shrink(0).FocusRing(gui::FocusRing{kit.Color("border-focus-ring"), 2, 1, -1});
  if (fill) b.Grow(1).Justify(gui::Justify::kCenter);
  b.Background(!disabled && b.Hovered() ? DockAlpha(kit.Color("accent-500"), 0.24f)
                                        : kit.Color("status-blue-background"));
  gui::Color ink = kit.Color("status-blue-text");
  b.Children([&] {
    kit.Icon(ui, "devices", 13, "ico").TextColor(ink);
    StyledText(ui, Or(props.AllDevicesLabel, "所有设备"), "body-2-medium", ink, "lbl").SingleLine();
  });
  if (!disabled && b.Clicked()) {
    result.SendTo = "all";
    open = false;
  }
}

}  // namespace

gui::El RenderDockInlinePicker(const Kit& kit, gui::Ui& ui, bool& open,
                               const std::vector<ActionDockTarget>& filtered,
                               ActionDockResult& result, const ActionDockProps& props) {
  gui::El row = ui.Row("pick-row");
  row.Height(44).Padding(5, 7).Gap(4).AlignItems(gui::Align::kCenter).Shrink(0);
  row.Children([&] {
    for (const ActionDockTarget& t : filtered) {
      gui::El chip = ui.Button(gui::Key("dev-" + t.ID));
      bool off = props.SendDisabled || t.Disabled;
      chip.Disabled(off).Height(30).Padding(0, 10).Radius(15).Gap(6).AlignItems(
          gui::Align::kCenter).Shrink(0).FocusRing(gui::FocusRing{kit.Color("border-focus-ring"), 2, 1, -1});
      if (!off && chip.Hovered()) {
        chip.Background(kit.Color("status-blue-background"))
            .Border(1, DockAlpha(kit.Color("accent-500"), 0.45f));
      } else {
        chip.Background(kit.Color("background-tertiary-default"))
            .Border(1, kit.Color("separator-border"));
      }
      if (!t.Online) chip.Opacity(0.68f);
      chip.Children([&] {
        DockStatusDot(kit, ui, t.Online);
        StyledText(ui, t.Name, "body-2-medium", kit.Color("text-primary"), "name").SingleLine();
      });
      if (!off && chip.Clicked()) {
        result.SendTo = t.ID;
        open = false;
      }
    }
    AllButton(kit, ui, "dev-all", props.SendDisabled || filtered.empty(), 15, false, open, result,
              props);
    if (CloseButton(kit, ui, "close-pick", 28, props).Clicked()) open = false;
  });
  return row;
}

gui::El RenderDockSheetPicker(const Kit& kit, gui::Ui& ui, ActionDockState& st, bool& open,
                              const std::vector<ActionDockTarget>& filtered,
                              ActionDockResult& result, float sheet_width,
                              const ActionDockProps& props) {
  int online = 0;
  for (const ActionDockTarget& t : props.Targets) online += t.Online ? 1 : 0;
  gui::El sheet = ui.Column("pick-sheet");
  sheet.Width(sheet_width).Shrink(0);
  sheet.Children([&] {
    ui.Row("head").Height(40).Padding(gui::Insets{0, 8, 0, 12}).Gap(8).AlignItems(
        gui::Align::kCenter).Shrink(0).Children([&] {
      kit.Icon(ui, "search", 14, "s-ico").TextColor(kit.Color("text-tertiary")).Shrink(0);
      char ph[96];
      std::snprintf(ph, sizeof ph, "搜索 %d 台设备…", int(props.Targets.size()));
      std::string placeholder = props.SearchPlaceholder.empty() ? ph : props.SearchPlaceholder;
      gui::TextInputOptions opts;
      opts.placeholder = placeholder;
      opts.placeholder_color = kit.Color("text-tertiary");
      opts.caret_color = kit.Color("text-primary");
      gui::El field = ui.TextInput(st.search, opts, "search");
      field.AccessibleName(placeholder);
      field.Height(28).Grow(1).MinWidth(0).FontSize(12.5f).TextColor(kit.Color("text-primary"));
      if (field.Submitted()) {
        int n = int(filtered.size());
        if (n > 0 && st.activeIndex >= 0 && st.activeIndex < n &&
            !filtered[size_t(st.activeIndex)].Disabled && !props.SendDisabled) {
          result.SendTo = filtered[size_t(st.activeIndex)].ID;
          open = false;
        }
      }
      if (field.Escaped()) open = false;
      ui.Box("cnt").Padding(2, 6).Radius(9).Background(kit.Color("background-tertiary-default"))
          .Shrink(0).Children([&] {
            StyledText(ui, Num(online) + "/" + Num(int(props.Targets.size())), "caption-2-medium",
                       kit.Color("text-secondary"), "t")
                .SingleLine();
          });
      if (CloseButton(kit, ui, "close-sheet", 26, props).Clicked()) open = false;
    });
    ui.Box("head-sep").Height(1).Background(kit.Color("separator-border")).Shrink(0);
    gui::El list = ui.Scroll("list");
    list.MaxHeight(220).Padding(6).Gap(2);
    list.Children([&] {
      if (filtered.empty()) {
        ui.Box("empty").Height(52).Center().Children([&] {
          StyledText(ui, "无匹配设备", "caption-1-regular", kit.Color("text-tertiary"), "t")
              .SingleLine();
        });
        return;
      }
      int index = 0;
      for (bool group_online : {true, false}) {
        int count = 0;
        for (const ActionDockTarget& t : filtered) count += t.Online == group_online ? 1 : 0;
        if (count == 0) continue;
        std::string gk = group_online ? "on" : "off";
        ui.Row(gui::Key("grp-" + gk)).Height(22).Padding(0, 8).AlignItems(gui::Align::kCenter)
            .Justify(gui::Justify::kSpaceBetween).Children([&] {
              StyledText(ui,
                         group_online ? Or(props.OnlineLabel, "在线设备")
                                      : Or(props.OfflineLabel, "离线设备"),
                         "caption-2-medium", kit.Color("text-tertiary"), "t")
                  .SingleLine();
              StyledText(ui, Num(count), "caption-2-regular", kit.Color("text-tertiary"), "n")
                  .SingleLine();
            });
        for (const ActionDockTarget& t : filtered) {
          if (t.Online != group_online) continue;
          int i = index++;
          gui::El row = ui.Button(gui::Key("row-" + t.ID));
          bool off = props.SendDisabled || t.Disabled;
          row.Disabled(off).Height(32).Padding(0, 9).Radius(8).Gap(8).AlignItems(
              gui::Align::kCenter).Justify(gui::Justify::kSpaceBetween).Shrink(0);
          if (i == st.activeIndex) {
            row.Background(kit.Color("status-blue-background"));
          } else if (row.Hovered()) {
            row.Background(NavHoverFill(kit));
            st.activeIndex = i;
          }
          if (!t.Online) row.Opacity(0.68f);
          row.Children([&] {
            ui.Row("l").Gap(8).AlignItems(gui::Align::kCenter).MinWidth(0).Grow(1).Children([&] {
              DockStatusDot(kit, ui, t.Online);
              StyledText(ui, t.Name, "body-2-medium", kit.Color("text-primary"), "name")
                  .SingleLine();
              if (t.ID == props.LastTargetID && !props.RecentLabel.empty()) {
                ui.Box("rec").Padding(1, 5).Radius(4).Background(kit.Color("status-blue-background"))
                    .Shrink(0).Children([&] {
                      StyledText(ui, props.RecentLabel, "caption-2-medium",
                                 kit.Color("status-blue-text"), "t")
                          .SingleLine();
                    });
              }
            });
            ui.Row("r").Gap(6).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
              if (!t.LinkTag.empty()) {
                ui.Box("tag").Padding(1, 6).Radius(8).Shrink(0)
                    .Background(kit.Color(t.Online ? "notification-success-background"
                                                   : "background-tertiary-default"))
                    .Children([&] {
                      StyledText(ui, t.LinkTag, "caption-2-medium",
                                 kit.Color(t.Online ? "notification-success-foreground"
                                                    : "text-secondary"),
                                 "t")
                          .SingleLine();
                    });
              }
              if (i <= 5) {
                StyledText(ui, Num(i + 1), "caption-2-regular", kit.Color("text-tertiary"), "k")
                    .SingleLine();
              }
            });
          });
          if (!off && row.Clicked()) {
            result.SendTo = t.ID;
            open = false;
          }
        }
      }
    });
    ui.Box("foot-sep").Height(1).Background(kit.Color("separator-border")).Shrink(0);
    ui.Row("foot").Height(44).Padding(6).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
      AllButton(kit, ui, "all", props.SendDisabled || props.Targets.empty(), 9, true, open, result,
                props);
    });
  });
  return sheet;
}

}  // namespace zuvi::desktopkit
