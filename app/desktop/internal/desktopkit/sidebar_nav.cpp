#include "app/desktop/internal/desktopkit/sidebar_nav.h"

#include "app/desktop/internal/desktopkit/nav_common.h"
#include "app/desktop/vadorir/color_theme.h"

namespace zuvi::desktopkit {

gui::Color NavSelectedFill(const Kit& kit) {
  return kit.Dark ? vadorir::AlphaScaled(kit.Color("text-primary"), 0.095f)
                  : kit.Color("background-primary-default");
}

gui::Color NavHoverFill(const Kit& kit) {
  return kit.Dark ? vadorir::AlphaScaled(kit.Color("text-primary"), 0.045f)
                  : kit.Color("background-secondary-hover");
}

gui::Color NavStatusColor(const Kit& kit, int tone) {
  return kit.StatusColor(tone >= 1 && tone <= 4 ? StatusTone(tone) : ToneNeutral);
}

namespace {

// A 24 px header icon button.
gui::El SectionAction(const Kit& kit, gui::Ui& ui, gui::Key key, std::string_view label,
                      std::string_view icon) {
  gui::El b = ui.Button(key);
  b.Size(24, 24).Radius(6).Center().FocusRing(gui::FocusRing{kit.Color("border-focus-ring"), 2, 2, -1});
  b.AccessibleName(label);
  bool hov = b.Hovered();
  if (hov) b.Background(NavHoverFill(kit));
  b.Children([&] {
    kit.Icon(ui, icon, 14, "ic").TextColor(
        kit.Color(hov ? "foreground-icon-primary" : "foreground-icon-secondary"));
  });
  ui.Tooltip(b, label);
  return b;
}

void Section(const Kit& kit, gui::Ui& ui, NavState* state, const SidebarNavSection& sec,
             std::string_view sidebar_label) {
  gui::El col = ui.Column(gui::Key::Item(sec.ID));
  col.Gap(2).Shrink(0);
  col.Children([&] {
    if (sec.Separator) {
      ui.Box("sep").Height(1).Background(kit.Color("separator-border")).Margin(
          gui::Insets{2, 8, 6, 8});
    }
    if (!sec.Title.empty() || sec.Action != nullptr || sec.Collapse != nullptr) {
      gui::El head = ui.Row("head");
      bool tools = sec.Action != nullptr || sec.Collapse != nullptr;
      // A title longer than the sidebar is wide (a translation) wraps.
      head.MinHeight(24)
          .AlignItems(gui::Align::kCenter)
          .Gap(4)
          .Padding(gui::Insets{0, tools ? 4.0f : 8.0f, 0, 8});
      head.Children([&] {
        StyledText(ui, sec.Title, "caption-2-semibold", kit.Color("text-tertiary"), "title")
            .HeadingLevel(2)
            .Grow(1)
            .MinWidth(0);
        if (!sec.Count.empty()) {
          ui.Text(sec.Count, "count").FontSize(11).FontWeight(500).TabularFigures()
              .AccessibilityHidden()
              .TextColor(kit.Color("text-tertiary"));
        }
        if (sec.Collapse != nullptr) {
          gui::El c = SectionAction(kit, ui, "collapse", sec.Collapse->Label,
                                    sec.Collapse->Collapsed ? "chevronRight" : "chevronDown");
          if (c.Clicked()) state->issue(NavCommandCollapse, sec.ID);
        }
        if (sec.Action != nullptr) {
          gui::El a = SectionAction(kit, ui, "action", sec.Action->Label, sec.Action->Icon);
          if (a.Clicked()) state->issue(NavCommandAction, sec.ID);
        }
      });
    }
    if (sec.Collapse != nullptr && sec.Collapse->Collapsed) return;
    if (!sec.Items.empty()) {
      gui::El items = ui.Column("items");
      items.Role(gui::Role::kList).AccessibleName(sec.Title.empty() ? sidebar_label : sec.Title);
      items.Gap(2).Children([&] {
        for (const SidebarNavItem& it : sec.Items) SidebarNavEntry(kit, ui, state, it);
      });
    } else if (sec.Placeholder != nullptr) {
      ui.Column("placeholder").Gap(6).Padding(4, 8).Children([&] {
        StyledText(ui, sec.Placeholder->Text, "caption-1-regular",
                   kit.Color("text-secondary"), "ph-text");
        if (sec.Placeholder->Action != nullptr) {
          ui.NextKey("ph");
          gui::El b = kit.Button(ui, sec.Placeholder->Action->Label,
                                 ButtonProps{.Variant = ButtonQuiet,
                                             .Size = SizeSmall,
                                             .Icon = sec.Placeholder->Action->Icon});
          if (b.Clicked()) state->issue(NavCommandPlaceholder, sec.ID);
        }
      });
    }
    if (sec.More != nullptr) {
      gui::El more = ui.Button("more");
      more.Height(26).Shrink(0).AlignItems(gui::Align::kCenter).Gap(4).Padding(
          gui::Insets{0, 8, 0, 32});
      more.Radius(8).FocusRing(gui::FocusRing{kit.Color("border-focus-ring"), 2, -3, -1});
      more.AccessibleName(sec.More->Label);
      bool hov = more.Hovered();
      if (hov) more.Background(NavHoverFill(kit));
      gui::Color ink = kit.Color(hov ? "text-primary" : "text-secondary");
      more.Children([&] {
        StyledText(ui, sec.More->Label, "caption-1-medium", ink, "lbl").SingleLine();
        kit.Icon(ui, "chevronRight", 12, "chev").TextColor(ink).Shrink(0);
      });
      if (more.Clicked()) state->issue(NavCommandMore, sec.ID);
    }
  });
}

void FooterButton(const Kit& kit, gui::Ui& ui, NavState* state, const SidebarNavItem& it,
                  bool card) {
  gui::El b = ui.Button(gui::Key::Item(it.ID));
  b.AlignItems(gui::Align::kCenter).Gap(8).Radius(8).Shrink(0).FocusRing(
      gui::FocusRing{kit.Color("border-focus-ring"), 2, -3, -1});
  b.AccessibleName(it.Badge.empty() ? it.Label : it.Label + ", " + it.Badge);
  bool hov = b.Hovered(), pressed = b.Pressed();
  gui::Color icon = kit.Color("foreground-icon-secondary");
  gui::Color text = kit.Color("text-secondary");
  bool medium = false;
  float box = 16;
  if (card) {
    b.Height(36).Center().Grow(1).Basis(0).MinWidth(0);
    box = 20;
    icon = kit.Color("text-secondary");
    if (pressed) {
      b.Background(vadorir::AlphaScaled(kit.Color("accent-500"), 0.12f));
      icon = kit.Color("foreground-icon-primary");
    } else if (hov) {
      b.Background(kit.Color("background-primary-hover"));
      icon = kit.Color("foreground-icon-primary");
    }
  } else {
    b.Height(30).Padding(0, 8);
    if (it.Active) {
      text = kit.Color("text-primary");
      medium = true;
      icon = kit.Color(kit.Dark ? "accent-400" : "accent-600");
      if (hov) b.Background(NavHoverFill(kit));
    } else if (hov) {
      b.Background(NavHoverFill(kit));
      icon = kit.Color("foreground-icon-primary");
      text = kit.Color("text-primary");
    }
  }
  b.Children([&] {
    if (!it.Icon.empty()) kit.Icon(ui, it.Icon, box, "icon").TextColor(icon).Shrink(0);
    if (!card) {
      StyledText(ui, it.Label, medium ? "body-2-medium" : "body-2-regular", text, "lbl")
          .SingleLine()
          .Grow(1)
          .MinWidth(0);
    }
    if (!it.Badge.empty()) {
      gui::El pill = ui.Row("badge");
      pill.MinWidth(18).Height(18).Padding(0, 5).Radius(9).Center().Shrink(0).Background(
          NavStatusColor(kit, it.BadgeTone == 0 ? 4 : it.BadgeTone));
      if (card) pill.Absolute({}, 2, 4, {}).PassThrough();
      pill.AccessibilityHidden();
      pill.Children([&] {
        ui.Text(it.Badge, "t").FontSize(11).FontWeight(600).SingleLine().TabularFigures()
            .TextColor(gui::Color::Rgb(0xffffff));
      });
    } else if (it.Indicator != nullptr) {
      gui::El d = Dot(ui, "ind", 7, NavStatusColor(kit, *it.Indicator));
      d.AccessibilityHidden();
      if (card) d.Absolute({}, 6, 6, {}).PassThrough();
    }
    if (!card && !it.ShortcutHint.empty()) {
      StyledText(ui, it.ShortcutHint, "caption-1-regular", kit.Color("text-tertiary"),
                 "hint")
          .AccessibilityHidden()
          .SingleLine()
          .Shrink(0);
    }
  });
  if (card) {
    std::string tip = it.Label;
    if (!it.Badge.empty()) tip += ", " + it.Badge;
    if (!it.ShortcutHint.empty()) tip += " (" + it.ShortcutHint + ")";
    ui.Tooltip(b, tip);
  }
  if (b.Clicked()) state->pick(it.ID);
}

}  // namespace

void ApplyNavKeys(gui::El& el, NavState* state, const SidebarNavProps& props) {
  static constexpr std::pair<gui::KeyCode, NavKey> kKeys[] = {{gui::KeyCode::kDown, NavKey::kDown},
                                                              {gui::KeyCode::kUp, NavKey::kUp},
                                                              {gui::KeyCode::kHome, NavKey::kHome},
                                                              {gui::KeyCode::kEnd, NavKey::kEnd}};
  for (auto [code, key] : kKeys) {
    if (!el.KeyPressedWithin(code)) continue;
    std::string to = NavKeyTarget(NavOrder(state, props), state->Value, key);
    if (!to.empty()) state->pick(to);
    return;
  }
}

std::vector<std::string> NavOrder(const NavState* state, const SidebarNavProps& props) {
  std::vector<std::string> order;
  for (const SidebarNavSection& sec : props.Sections) {
    if (sec.State != nullptr && sec.State != state) continue;
    if (sec.Collapse != nullptr && sec.Collapse->Collapsed) continue;
    for (const SidebarNavItem& it : sec.Items) order.push_back(it.ID);
  }
  for (const SidebarNavItem& it : props.FooterItems) order.push_back(it.ID);
  return order;
}

std::string NavKeyTarget(const std::vector<std::string>& order, std::string_view value,
                         NavKey key) {
  if (order.empty()) return {};
  int n = int(order.size());
  int cur = -1;
  for (int i = 0; i < n; ++i) {
    if (order[size_t(i)] == value) cur = i;
  }
  int to = 0;
  switch (key) {
    case NavKey::kDown:
      to = cur < 0 ? 0 : std::min(cur + 1, n - 1);
      break;
    case NavKey::kUp:
      to = cur < 0 ? 0 : std::max(cur - 1, 0);
      break;
    case NavKey::kHome:
      to = 0;
      break;
    case NavKey::kEnd:
      to = n - 1;
      break;
  }
  if (order[size_t(to)] == value) return {};
  return order[size_t(to)];
}

gui::El SidebarNavEntry(const Kit& kit, gui::Ui& ui, NavState* state, const SidebarNavItem& it) {
  bool selected = state->Value == it.ID;
  gui::El row = ui.Button(gui::Key::Item(it.ID));
  // A label longer than the sidebar is wide (a translation) wraps onto the lines it needs.
  row.AlignItems(gui::Align::kCenter).Gap(8).Padding(4, 8).MinHeight(it.Accent ? 34 : 30).Shrink(0);
  row.Radius(8).FocusRing(gui::FocusRing{kit.Color("border-focus-ring"), 2, -3, -1});
  row.Role(gui::Role::kListItem).Selected(selected);
  row.AccessibleName(it.Count.empty() ? it.Label : it.Label + ", " + it.Count);
  bool hov = !selected && row.Hovered();
  gui::Color label = kit.Color(it.Muted && !selected ? "text-secondary" : "text-primary");
  gui::Color icon = kit.Color(hov ? "foreground-icon-primary" : "foreground-icon-secondary");
  std::string_view label_type = "body-2-regular", count_type = "caption-1-regular";
  if (selected) {
    label_type = "body-2-medium";
    count_type = "caption-1-medium";
    if (it.Accent) {
      if (kit.Dark) {
        row.Background(vadorir::AlphaScaled(kit.Color("accent-500"), 0.14f))
            .Border(1, vadorir::AlphaScaled(kit.Color("accent-400"), 0.35f));
        label = icon = kit.Color("accent-400");
      } else {
        row.Background(kit.Color("accent-50")).Border(1, kit.Color("accent-200"));
        label = kit.Color("accent-600");
        icon = kit.Color("accent-500");
      }
    } else {
      row.Background(NavSelectedFill(kit));
      label = kit.Color("text-primary");
      icon = kit.Color(kit.Dark ? "accent-400" : "accent-600");
      if (!kit.Dark) {
        row.Border(1, kit.Color("separator-border"))
            .Shadow(gui::Shadow{0, 1, 2, 0, kit.Color("sidebar-selection-shadow")});
      }
    }
  } else if (hov) {
    row.Background(NavHoverFill(kit));
  }
  row.Children([&] {
    if (it.Leading) {
      it.Leading();
    } else if (it.Status != nullptr) {
      ui.Box("status").Size(16, 16).Center().Shrink(0).Children(
          [&] { Dot(ui, "d", 7, NavStatusColor(kit, *it.Status)); });
    } else if (!it.Swatch.empty()) {
      ui.Box("swatch").Size(16, 16).Center().Shrink(0).Children([&] {
        gui::Color c = it.Swatch == "blue"   ? kit.Color("accent-500")
                       : it.Swatch == "gray" ? kit.Color("text-tertiary")
                       : (it.Swatch == "lime" || it.Swatch == "green")
                           ? kit.Color("notification-success-foreground")
                           : ParseCustomColor(it.Swatch).value_or(kit.Color("text-tertiary"));
        Dot(ui, "d", 8, c);
      });
    } else if (!it.Icon.empty()) {
      gui::El ic = kit.Icon(ui, it.Icon, 16, "icon");
      ic.TextColor(icon).Shrink(0);
      if (!it.IconLabel.empty()) {
        ic.AccessibilityHidden(false).Role(gui::Role::kImage).AccessibleName(it.IconLabel);
        ui.Tooltip(ic, it.IconLabel);
      }
    }
    StyledText(ui, it.Label, label_type, label, "label").Grow(1).MinWidth(0);
    if (!it.Badge.empty()) {
      gui::El pill = ui.Row("badge");
      pill.MinWidth(18).Height(18).Padding(0, 5).Radius(9).Center().Shrink(0).Background(
          NavStatusColor(kit, it.BadgeTone == 0 ? 4 : it.BadgeTone));
      pill.Children([&] {
        ui.Text(it.Badge, "t").FontSize(11).FontWeight(600).SingleLine().TabularFigures()
            .TextColor(gui::Color::Rgb(0xffffff));
      });
    } else if (it.StatusIcon != nullptr) {
      gui::El box = ui.Box("status-icon");
      box.Size(16, 24).Center().Role(gui::Role::kImage).AccessibleName(it.StatusIcon->Label);
      box.Children([&] {
        kit.Icon(ui, it.StatusIcon->Icon, 12, "i").TextColor(
            it.StatusIcon->Tone == 0 ? kit.Color("foreground-icon-secondary")
                                     : NavStatusColor(kit, it.StatusIcon->Tone));
      });
      ui.Tooltip(box, it.StatusIcon->Label);
    } else if (it.Indicator != nullptr) {
      Dot(ui, "ind", 7, NavStatusColor(kit, *it.Indicator)).AccessibilityHidden();
    }
    if (!it.Count.empty()) {
      StyledText(ui, it.Count, count_type, kit.Color("text-secondary"), "count")
          .AccessibilityHidden()
          .SingleLine()
          .Shrink(0);
    }
    if (!it.ShortcutHint.empty()) {
      StyledText(ui, it.ShortcutHint, count_type, kit.Color("text-secondary"), "hint")
          .AccessibilityHidden()
          .SingleLine()
          .Shrink(0);
    }
  });
  if (row.Clicked()) state->pick(it.ID);
  return row;
}

gui::El SidebarNav(const Kit& kit, gui::Ui& ui, NavState* state, const SidebarNavProps& props) {
  state->clearEvents();
  for (const SidebarNavSection& sec : props.Sections) {
    if (sec.State != nullptr && sec.State != state) sec.State->clearEvents();
  }
  if (props.Compact) return SidebarNavCompact(kit, ui, state, props);
  gui::El root = ui.Column("sidebar-nav");
  root.Role(gui::Role::kNavigation).AccessibleName(props.Label);
  root.MinHeight(0).Padding(gui::Insets{4, 0, 4, 4});
  root.Children([&] {
    gui::El scroll = ui.Scroll("nav-scroll");
    scroll.Grow(1).MinHeight(0).Gap(14).Padding(gui::Insets{0, 12, 0, 0});
    scroll.Children([&] {
      for (const SidebarNavSection& sec : props.Sections) {
        NavState* s = sec.State != nullptr ? sec.State : state;
        Section(kit, ui, s, sec, props.Label);
      }
    });
    if (props.Announcement) {
      ui.Column("announcement-slot").Shrink(0).Padding(gui::Insets{0, 12, 0, 0}).Children([&] {
        auto [card, drawn] = props.Announcement();
        if (drawn && card) card.Margin(gui::Insets{8, 0, 4, 0});
      });
    }
    if (props.FooterContent) {
      ui.Box("footer-sep").Height(1).Background(kit.Color("separator-border")).Margin(
          gui::Insets{6, 12, 6, 0});
      ui.Column("footer-content").Shrink(0).Padding(gui::Insets{0, 12, 4, 0}).Children(
          props.FooterContent);
    }
    if (!props.FooterItems.empty()) {
      if (props.FooterCard) {
        gui::El f = ui.Row("footer");
        f.Margin(gui::Insets{8, 12, 4, 0}).Padding(4).Gap(4).Radius(12).Shrink(0);
        f.Background(kit.Color("background-primary-default"))
            .Border(1, kit.Color("border-button-default"));
        f.Children([&] {
          for (const SidebarNavItem& it : props.FooterItems) FooterButton(kit, ui, state, it, true);
        });
      } else {
        ui.Box("footer-rule").Height(1).Background(kit.Color("separator-border")).Margin(
            gui::Insets{6, 12, 6, 0});
        ui.Column("footer").Gap(2).Padding(gui::Insets{0, 12, 0, 0}).Shrink(0).Children([&] {
          for (const SidebarNavItem& it : props.FooterItems) {
            FooterButton(kit, ui, state, it, false);
          }
        });
      }
    }
  });
  ApplyNavKeys(root, state, props);
  return root;
}

}  // namespace zuvi::desktopkit
