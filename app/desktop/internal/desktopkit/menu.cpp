#include "app/desktop/internal/desktopkit/menu.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/desktop/internal/desktopkit/indicator.h"

namespace zuvi::desktopkit {
namespace {

void FillRows(const Kit& kit, gui::Ui& ui, const std::vector<MenuEntry>& entries,
              std::string* chosen, gui::ElementId* first, bool* leave);

// One row of a popup. In a submenu (leave given), Left on the focused row sets *leave.
gui::El MenuRow(const Kit& kit, gui::Ui& ui, const MenuEntry& e, bool leading, bool radio,
                std::string* chosen, bool* leave) {
  if (e.Separator) {
    ui.Box().Height(1).Margin(gui::Insets{4, 0, 4, 0}).Background(kit.Color("separator-border"));
    return {};
  }
  gui::El row = ui.Button(gui::Key::Item(e.ID));
  MenuRowStyle(row, !e.Subtitle.empty());
  row.Direction(gui::Direction::kRow).Disabled(e.Disabled).AutoDim(false).FocusRingOff();
  row.Role(radio && e.Children.empty() ? gui::Role::kMenuItemCheckbox : gui::Role::kMenuItem);
  row.AccessibleName(e.Label);
  if (radio && e.Children.empty()) row.Checked(e.Checked);
  gui::Color ink = kit.Color(e.Disabled      ? "text-tertiary"
                             : e.Destructive ? "text-error-primary"
                                             : "text-primary");
  row.TextColor(ink);
  bool lit = !e.Disabled && (row.Hovered() || row.Focused());
  if (lit) row.Background(kit.Color("dropdown-item-hover-background"));
  if (radio && e.Children.empty()) row.State<bool>("desktopkit.menu.radio", e.Checked);
  bool& sub_open = row.State<bool>("desktopkit.menu.sub", false);
  row.Children([&] {
    if (leading) {
      gui::El slot = ui.Box("lead");
      slot.Size(16, 16).Shrink(0).Center().PassThrough().AccessibilityHidden();
      slot.Children([&] {
        if (!e.Icon.empty()) {
          kit.Icon(ui, e.Icon, 14, "icon");
        } else if (!e.Swatch.empty()) {
          ui.Box("swatch").Size(12, 12).Radius(3).Background(SwatchColor(kit, e.Swatch));
        } else if (e.Checked) {
          ui.Box("check").Size(14, 14).Paint(DrawCheck(1.6f, ink));
        }
      });
    }
    if (e.Subtitle.empty()) {
      ui.Text(e.Label, "label").FontSize(14).Grow(1).MinWidth(0).SingleLine();
    } else {
      ui.Column("texts").Gap(1).Grow(1).MinWidth(0).Children([&] {
        ui.Text(e.Label, "label").FontSize(14).SingleLine();
        ui.Text(e.Subtitle, "subtitle")
            .FontSize(11)
            .SingleLine()
            .TextColor(kit.Color("text-tertiary"));
      });
    }
    if (!e.Count.empty()) ui.Text(e.Count, "count").FontSize(13).Opacity(0.6f).Shrink(0);
    if (!e.Shortcut.empty()) ui.Text(e.Shortcut, "shortcut").FontSize(13).Opacity(0.6f).Shrink(0);
    if (!e.Children.empty()) kit.Icon(ui, "chevronRight", 10, "chevron");
  });
  if (leave != nullptr && row.KeyPressed(gui::KeyCode::kLeft)) *leave = true;
  if (!e.Children.empty()) {
    if (e.Disabled) {
      sub_open = false;
      return row;
    }
    // Right (or Enter and Space from the keyboard) opens the submenu and enters it.
    const bool enter =
        row.KeyPressed(gui::KeyCode::kRight) || (row.Clicked() && row.FocusVisible());
    if (row.Clicked() || row.Hovered() || enter) sub_open = true;
    row.AccessibleState(gui::kStateHasPopup, true).Expanded(sub_open);
    if (!sub_open) return row;
    std::optional<gui::Rect> b = row.Bounds();
    if (!b) return row;
    gui::El sub = ui.Menu(*b, gui::Placement{gui::Side::kRight, gui::SideAlign::kStart, 4, 8},
                          "submenu");
    kit.PopupSurface(sub, 0, 0);
    gui::ElementId first{};
    bool left = false;
    sub.Children([&] { FillRows(kit, ui, e.Children, chosen, &first, &left); });
    if (enter && first) ui.RequestFocus(first);
    if (left || sub.Dismissed() != gui::DismissReason::kNone) {
      sub_open = false;
      if (left || sub.Dismissed() == gui::DismissReason::kEscape) ui.RequestFocus(row.Id());
      ui.RequestFrame();
    }
    return row;
  }
  if (!e.Disabled && row.Clicked() && chosen != nullptr) *chosen = e.ID;
  return row;
}

// The rows of a popup; the first enabled row's identity goes to *first.
void FillRows(const Kit& kit, gui::Ui& ui, const std::vector<MenuEntry>& entries,
              std::string* chosen, gui::ElementId* first, bool* leave) {
  bool leading = false, radio = false;
  for (const MenuEntry& e : entries) {
    if (e.Separator) continue;
    leading |= !e.Icon.empty() || !e.Swatch.empty() || e.Checked;
    radio |= e.Checked;
  }
  for (const MenuEntry& e : entries) {
    gui::El row = MenuRow(kit, ui, e, leading, radio, chosen, leave);
    if (first != nullptr && row && !e.Disabled && !*first) *first = row.Id();
  }
}

}  // namespace

gui::El& MenuRowStyle(gui::El& row, bool has_subtitle) {
  if (has_subtitle) {
    row.MinHeight(42).Padding(6, 12);
  } else {
    row.Height(32).Padding(0, 12);
  }
  return row.Radius(6).Gap(10).AlignItems(gui::Align::kCenter);
}

void MenuEntriesInto(const Kit& kit, gui::Ui& ui, const std::vector<MenuEntry>& entries,
                     std::string* chosen) {
  FillRows(kit, ui, entries, chosen, nullptr, nullptr);
}

gui::El& MenuTrigger(const Kit& kit, gui::Ui& ui, gui::El& trigger, const MenuProps& p) {
  ButtonProps bp;
  bp.Variant = p.Variant;
  bp.Size = p.Size;
  bp.Icon = p.Icon;
  bp.Label = p.Label;
  trigger = kit.DressButton(ui, trigger, p.IconOnly ? std::string_view() : p.Label, bp);
  trigger.AlignSelf(gui::Align::kCenter);
  if (p.BadgeCount > 0) trigger.AccessibleDescription(std::to_string(p.BadgeCount));
  return trigger;
}

std::pair<gui::El, std::string> Menu(const Kit& kit, gui::Ui& ui, const MenuProps& p) {
  if (p.Open == nullptr) {
    gui::El holder = ui.Row();
    holder.Shrink(0);
    bool& own = holder.State<bool>("desktopkit.menu.open", false);
    MenuProps inner = p;
    inner.Open = &own;
    std::pair<gui::El, std::string> out;
    holder.Children([&] { out = Menu(kit, ui, inner); });
    return out;
  }
  bool& open = *p.Open;
  gui::El trigger = ui.Button("menu");
  MenuTrigger(kit, ui, trigger, p);
  bool keyboard = trigger.FocusVisible();
  bool opening = false;
  if (trigger.Clicked()) {
    open = !open;
    opening = open;
  }
  std::string chosen;
  std::optional<gui::Rect> anchor = trigger.Bounds();
  if (!open || !anchor) return {trigger, chosen};
  gui::El popup = ui.Menu(*anchor, gui::Placement{gui::Side::kBottom, gui::SideAlign::kStart, 4, 8},
                          "popup");
  kit.PopupSurface(popup, 0, 0);
  gui::ElementId first{};
  popup.Children([&] { FillRows(kit, ui, p.Entries, &chosen, &first, nullptr); });
  // Opened from the keyboard: the first enabled row takes focus, so the arrows move from it.
  if (opening && keyboard && first) ui.RequestFocus(first);
  gui::DismissReason why = popup.Dismissed();
  bool tabbed_out = popup.FocusLeft() && !trigger.Focused();
  if (!chosen.empty() || why != gui::DismissReason::kNone || tabbed_out) {
    open = false;
    if (!chosen.empty() || why == gui::DismissReason::kEscape) ui.RequestFocus(trigger.Id());
    ui.RequestFrame();
  }
  return {trigger, chosen};
}

std::string SwatchSvg(gui::Color c) {
  char fill[8];
  std::snprintf(fill, sizeof fill, "#%02x%02x%02x", c.r, c.g, c.b);
  return std::string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
             "<circle cx=\"8\" cy=\"8\" r=\"4\" fill=\"") +
         fill + "\"/></svg>";
}

std::shared_ptr<const gui::Image> MenuEntryImage(const Kit& kit, const MenuEntry& e) {
  static std::mutex mu;
  static auto* cache = new std::map<std::string, std::shared_ptr<const gui::Image>, std::less<>>;
  std::string key, svg;
  bool symbolic = false;
  if (!e.Swatch.empty()) {
    svg = SwatchSvg(SwatchColor(kit, e.Swatch));
    bool named = e.Swatch == "blue" || e.Swatch == "gray" || e.Swatch == "green" ||
                 e.Swatch == "orange" || e.Swatch == "purple";
    if (named && kit.Colors == nullptr) {
      key = std::string("swatch/") + (kit.Dark ? "true" : "false") + "/" + e.Swatch;
    }
  } else if (!e.Icon.empty()) {
    std::string_view glyph = IconGlyph(e.Icon);
    if (glyph.empty()) return nullptr;
    key = "glyph/" + std::string(glyph);
    symbolic = true;
  } else {
    return nullptr;
  }
  std::lock_guard lock(mu);
  if (!key.empty()) {
    if (auto it = cache->find(key); it != cache->end()) return it->second;
  }
  std::shared_ptr<const gui::Image> image;
  if (symbolic) {
    image = GlyphSVG(key.substr(6));
  } else {
    auto made = gui::Image::FromSvg(svg, false);
    if (!made) vadorir::Fatal("desktopkit: menu swatch image: ", made.error().message());
    image = *made;
  }
  if (!key.empty()) (*cache)[key] = image;
  return image;
}

gui::El& TooltipSurface(const Kit& kit, gui::El& tip) {
  tip.Padding(4, 9).Radius(6).Background(kit.Color("background-primary-default"));
  tip.TextColor(kit.Color("text-primary"));
  return kit.Shadowed(tip, "dropdown");
}

namespace {

gui::El PlainTooltip(const Kit& kit, gui::Ui& ui, gui::El el, std::string_view text,
                     const gui::Placement& placement) {
  if (text.empty()) return el;
  el.AccessibleDescription(text);
  gui::TooltipOptions o;
  o.placement = placement;
  o.custom_content = true;
  if (gui::El tip = ui.Tooltip(el, text, o)) {
    TooltipSurface(kit, tip);
    tip.Children([&] { ui.Text(text, "tooltip").FontSize(13); });
  }
  return el;
}

}  // namespace

gui::El WithTooltip(const Kit& kit, gui::Ui& ui, gui::El el, std::string_view text) {
  return PlainTooltip(kit, ui, el, text, gui::TooltipOptions{}.placement);
}

gui::El WithRightTooltip(const Kit& kit, gui::Ui& ui, gui::El el, std::string_view text) {
  return PlainTooltip(kit, ui, el, text,
                      gui::Placement{gui::Side::kRight, gui::SideAlign::kCenter, 8, 8});
}

gui::El WithRichTooltip(const Kit& kit, gui::Ui& ui, gui::El el, std::string_view description,
                        const std::function<void()>& content) {
  if (!content) return el;
  if (!description.empty()) el.AccessibleDescription(description);
  gui::TooltipOptions o;
  o.custom_content = true;
  if (gui::El tip = ui.Tooltip(el, description, o)) {
    tip.Padding(9, 12).Radius(8).MaxWidth(400).Background(kit.Color("background-popover"));
    tip.Border(1, kit.Color("separator-border")).TextColor(kit.Color("text-primary"));
    kit.Shadowed(tip, "dropdown");
    tip.Children([&] { content(); });
  }
  return el;
}

}  // namespace zuvi::desktopkit
