#include "app/desktop/internal/desktopkit/toolbar.h"

namespace zuvi::desktopkit {

gui::El ToolbarIconButton(const Kit& kit, gui::Ui& ui, const ToolbarIconButtonProps& p,
                          gui::Key key) {
  gui::El el = ui.Button(key);
  return kit.DressQuietButton(ui, el, {},
                              QuietButton{SizeSmall, p.Icon, p.Label, p.Tooltip, "", p.Tinted,
                                          p.Tint, p.Disabled, p.Busy});
}

gui::El ToolbarQuietButton(const Kit& kit, gui::Ui& ui, std::string_view text,
                           const ToolbarQuietButtonProps& p, gui::Key key) {
  gui::El el = ui.Button(key);
  return kit.DressQuietButton(ui, el, text,
                              QuietButton{SizeSmall, p.Icon, p.Label, p.Tooltip, p.Hint, p.Tinted,
                                          p.Tint, p.Disabled, p.Busy});
}

namespace {

void MenuRow(const Kit& kit, gui::Ui& ui, const MenuEntry& e, std::string* chosen) {
  if (e.Separator) {
    ui.Box(gui::Key::Item(e.ID + "#sep"))
        .Height(1)
        .Margin(gui::Insets{4, 0, 4, 0})
        .Background(kit.Color("separator-border"));
    return;
  }
  gui::El row = ui.Button(gui::Key::Item(e.ID));
  row.Height(e.Subtitle.empty() ? 32 : 44).Padding(0, 8).Gap(8).Radius(6).AlignItems(
      gui::Align::kCenter);
  row.Disabled(e.Disabled);
  bool lit = !e.Disabled && (row.Hovered() || row.Focused());
  if (lit) row.Background(kit.HoverFill());
  gui::Color ink = kit.Color(e.Disabled      ? "text-disabled"
                             : e.Destructive ? "text-error-primary"
                                             : "text-primary");
  row.TextColor(ink);
  bool& sub_open = row.State<bool>("desktopkit.menu.sub");
  row.Children([&] {
    if (!e.Swatch.empty()) {
      gui::Color c = ParseCustomColor(e.Swatch).value_or(kit.Color("text-tertiary"));
      ui.Box("sw").Size(8, 8).Radius(4).Background(c).Shrink(0);
    } else if (!e.Icon.empty()) {
      kit.Icon(ui, e.Icon, 16, "ic").Shrink(0);
    }
    gui::El texts = ui.Column("txt");
    texts.Grow(1).MinWidth(0).Children([&] {
      ui.Text(e.Label, "l").SingleLine().FontSize(13);
      if (!e.Subtitle.empty()) {
        ui.Text(e.Subtitle, "s").SingleLine().FontSize(11.5f).TextColor(
            kit.Color("text-secondary"));
      }
    });
    if (!e.Count.empty()) {
      ui.Text(e.Count, "n").FontSize(11.5f).TextColor(kit.Color("text-tertiary")).Shrink(0);
    }
    if (!e.Shortcut.empty()) {
      ui.Text(e.Shortcut, "k").FontSize(11.5f).TextColor(kit.Color("text-tertiary")).Shrink(0);
    }
    if (e.Checked) kit.Icon(ui, "check", 14, "chk").Shrink(0).TextColor(kit.Color("accent-500"));
    if (!e.Children.empty()) kit.Icon(ui, "chevronRight", 12, "chev").Shrink(0);
  });
  if (!e.Children.empty()) {
    if (row.Clicked() || (row.Hovered() && !e.Disabled)) sub_open = true;
    if (sub_open && !e.Disabled) {
      if (auto b = row.Bounds()) {
        gui::El sub = ui.Menu(*b, gui::Placement{gui::Side::kRight, gui::SideAlign::kStart, 4, 8});
        kit.PopupSurface(sub, 0, 0);
        sub.Children([&] { MenuEntriesInto(kit, ui, e.Children, chosen); });
        if (sub.Dismissed() != gui::DismissReason::kNone) sub_open = false;
      }
    }
    return;
  }
  if (!e.Disabled && row.Clicked() && chosen != nullptr) *chosen = e.ID;
}

}  // namespace

void MenuEntriesInto(const Kit& kit, gui::Ui& ui, const std::vector<MenuEntry>& entries,
                     std::string* chosen) {
  for (const MenuEntry& e : entries) MenuRow(kit, ui, e, chosen);
}

std::string MenuPopup(const Kit& kit, gui::Ui& ui, gui::El& trigger, bool& open,
                      const std::vector<MenuEntry>& entries,
                      const std::function<std::vector<MenuEntry>()>& entries_fn) {
  if (trigger.Clicked()) open = !open;
  std::string chosen;
  if (!open) return chosen;
  std::optional<gui::Rect> anchor = trigger.Bounds();
  if (!anchor) return chosen;
  gui::El popup = ui.Menu(*anchor, gui::Placement{gui::Side::kBottom, gui::SideAlign::kEnd, 4, 8});
  kit.PopupSurface(popup, 1, 0);
  popup.Children([&] {
    if (entries.empty() && entries_fn) {
      MenuEntriesInto(kit, ui, entries_fn(), &chosen);
    } else {
      MenuEntriesInto(kit, ui, entries, &chosen);
    }
  });
  if (!chosen.empty() || popup.Dismissed() != gui::DismissReason::kNone) open = false;
  return chosen;
}

std::pair<gui::El, std::string> ToolbarIconMenu(const Kit& kit, gui::Ui& ui,
                                                const IconMenuProps& p, gui::Key key) {
  if (p.Open == nullptr) {
    gui::El holder = ui.Row(key);
    holder.Shrink(0);
    bool& own = holder.State<bool>("desktopkit.toolbar.menu.open");
    IconMenuProps inner = p;
    inner.Open = &own;
    std::pair<gui::El, std::string> out;
    holder.Children([&] { out = ToolbarIconMenu(kit, ui, inner, "menu"); });
    return out;
  }
  bool& open = *p.Open;
  if (p.Disabled && open) open = false;
  gui::El trigger = ui.Button(p.Open != nullptr && key.empty() ? gui::Key("menu") : key);
  kit.DressQuietButton(ui, trigger, {},
                       QuietButton{SizeSmall, p.Icon, p.Label, p.Tooltip, "", false, {},
                                   p.Disabled, false});
  std::string chosen;
  if (!p.Disabled) chosen = MenuPopup(kit, ui, trigger, open, p.Entries, p.EntriesFn);
  return {trigger, chosen};
}

}  // namespace zuvi::desktopkit
