#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/nav_common.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopkit/toolbar.h"
#include "gui/hasher.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {
namespace {

// One rail button: a selection bar at its leading edge and an indicator dot at its corner.
bool RailButton(const Kit& kit, gui::Ui& ui, const SidebarNavItem& it, bool selected) {
  std::optional<int> tone;
  if (!it.Badge.empty()) {
    tone = it.BadgeTone == 0 ? int(ToneDanger) : int(it.BadgeTone);
  } else if (it.Indicator != nullptr) {
    tone = int(*it.Indicator);
  }
  gui::El b = ui.Button(gui::Key::Item(it.ID));
  b.Size(40, 36).Center().Shrink(0).Radius(6).Focusable(false);
  b.Role(gui::Role::kListItem).AccessibleName(it.Label).Selected(selected);
  if (selected) {
    b.Background(NavSelectedFill(kit));
  } else if (b.Hovered()) {
    b.Background(NavHoverFill(kit));
  }
  b.Children([&] {
    kit.Icon(ui, it.Icon, 16, "icon").TextColor(kit.Color(selected ? "accent-500" : "text-primary"));
  });
  gui::Color bar = kit.Color("accent-500");
  gui::Color dot = tone ? NavStatusColor(kit, *tone) : gui::Color{};
  b.Paint(
      [selected, tone, bar, dot](gui::Painter& p, gui::Size s) {
        if (selected) {
          p.AddRoundedRect(gui::Rect{0, s.h / 2 - 8, 3, 16}, gui::Corners::All(1.5f));
          p.Fill(bar);
        }
        if (tone) {
          p.AddRoundedRect(gui::Rect{s.w - 11, 6, 7, 7}, gui::Corners::All(3.5f));
          p.Fill(dot);
        }
      },
      gui::PaintKey(selected, tone.has_value(), bar, dot));
  ui.Tooltip(b, it.Label);
  return b.Clicked();
}

void Flyout(const Kit& kit, gui::Ui& ui, NavState* state, const SidebarNavSection& sec) {
  std::vector<MenuEntry> entries;
  for (const SidebarNavItem& it : sec.Items) {
    entries.push_back(MenuEntry{.ID = "i:" + it.ID,
                                .Label = it.Label,
                                .Icon = it.Icon,
                                .Count = it.Count,
                                .Swatch = it.Swatch,
                                .Checked = it.ID == state->Value});
  }
  if (sec.Items.empty() && sec.Placeholder != nullptr && sec.Placeholder->Action != nullptr) {
    entries.push_back(MenuEntry{.ID = "ph", .Label = sec.Placeholder->Action->Label});
  }
  if (sec.More != nullptr) {
    entries.push_back(MenuSeparator());
    entries.push_back(MenuEntry{.ID = "more", .Label = sec.More->Label});
  }
  std::string label = sec.Title.empty() ? sec.ID : sec.Title;
  auto [trigger, chosen] = ToolbarIconMenu(
      kit, ui, IconMenuProps{.Entries = entries, .Icon = sec.Icon, .Label = label},
      gui::Key::Item(sec.ID));
  if (chosen == "ph") {
    state->issue(NavCommandPlaceholder, sec.ID);
  } else if (chosen == "more") {
    state->issue(NavCommandMore, sec.ID);
  } else if (chosen.size() >= 3 && chosen.starts_with("i:")) {
    state->pick(std::string_view(chosen).substr(2));
  }
}

}  // namespace

gui::El SidebarNavCompact(const Kit& kit, gui::Ui& ui, NavState* state,
                          const SidebarNavProps& props) {
  gui::El rail = ui.Column("sidebar-compact");
  rail.Focusable().AlignItems(gui::Align::kCenter).Gap(2).Padding(4, 0).Width(48);
  rail.Role(gui::Role::kList).AccessibleName(props.Label);
  rail.Children([&] {
    std::vector<const SidebarNavSection*> flyouts;
    for (const SidebarNavSection& sec : props.Sections) {
      if (!sec.Icon.empty()) {
        flyouts.push_back(&sec);
        continue;
      }
      for (const SidebarNavItem& it : sec.Items) {
        if (it.Icon.empty()) continue;
        if (RailButton(kit, ui, it, state->Value == it.ID)) state->pick(it.ID);
      }
    }
    if (!flyouts.empty()) {
      ui.Box("rule").Size(24, 1).Background(kit.Color("separator-border")).Margin(
          gui::Insets{6, 0, 6, 0});
    }
    for (const SidebarNavSection* sec : flyouts) Flyout(kit, ui, state, *sec);
    ui.Box("grow").Grow(1);
    for (const SidebarNavItem& it : props.FooterItems) {
      if (it.Icon.empty()) continue;
      if (RailButton(kit, ui, it, state->Value == it.ID)) state->pick(it.ID);
    }
  });
  ApplyNavKeys(rail, state, props);
  return rail;
}

}  // namespace zuvi::desktopkit
