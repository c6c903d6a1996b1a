#include "app/desktop/internal/desktopkit/toolbar.h"

namespace zuvi::desktopkit {

gui::El ToolbarIconButton(const Kit& kit, gui::Ui& ui, const ToolbarIconButtonProps& p,
                          gui::Key key) {
  gui::El el = ui.Button(key);
  return kit.DressQuietButton(
      ui, el, {},
      QuietButton{SizeSmall, p.Icon, p.Label, p.Tooltip, "", p.Tinted, p.Tint, p.Disabled, p.Busy});
}

gui::El ToolbarQuietButton(const Kit& kit, gui::Ui& ui, std::string_view text,
                           const ToolbarQuietButtonProps& p, gui::Key key) {
  gui::El el = ui.Button(key);
  return kit.DressQuietButton(ui, el, text,
                              QuietButton{SizeSmall, p.Icon, p.Label, p.Tooltip, p.Hint, p.Tinted,
                                          p.Tint, p.Disabled, p.Busy});
}

gui::El ToolbarTextOrIconButton(const Kit& kit, gui::Ui& ui, float avail_width,
                                std::string_view text, const ToolbarQuietButtonProps& p,
                                gui::Key key) {
  if (avail_width >= kToolbarIconOnlyWidth) return ToolbarQuietButton(kit, ui, text, p, key);
  std::string name = p.Label.empty() ? std::string(text) : p.Label;
  return ToolbarIconButton(kit, ui,
                           {.Icon = p.Icon,
                            .Label = name,
                            .Tooltip = p.Tooltip.empty() ? name : p.Tooltip,
                            .Tinted = p.Tinted,
                            .Tint = p.Tint,
                            .Disabled = p.Disabled,
                            .Busy = p.Busy},
                           key);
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

std::pair<gui::El, std::string> ToolbarIconMenu(const Kit& kit, gui::Ui& ui, const IconMenuProps& p,
                                                gui::Key key) {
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
  kit.DressQuietButton(
      ui, trigger, {},
      QuietButton{SizeSmall, p.Icon, p.Label, p.Tooltip, "", false, {}, p.Disabled, false});
  std::string chosen;
  if (!p.Disabled) chosen = MenuPopup(kit, ui, trigger, open, p.Entries, p.EntriesFn);
  return {trigger, chosen};
}

}  // namespace zuvi::desktopkit
