#include "app/desktop/internal/desktopui/windows/quick/row_input.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"

namespace zuvi::desktopui::quickpanel {

void TrackListPointer(PanelState& s, gui::Point p) {
  if (s.pointer_known && s.pointer_x == p.x && s.pointer_y == p.y) return;
  s.pointer_known = true;
  s.pointer_x = p.x;
  s.pointer_y = p.y;
  s.keyboard = false;
}

gui::Rect ClipToViewport(gui::Rect r, const gui::Rect& vp) {
  if (vp.h <= 0) return r;
  r.h = std::min(r.h, vp.h);
  r.y = std::max(vp.y, std::min(r.y, vp.y + vp.h - r.h));
  return r;
}

void RowInput(gui::El& el, PanelState& s, int index, bool with_suggestion, RowClicks& clicks) {
  if (el.Hovered() && !s.keyboard && s.menu.empty() && s.hovered != index) {
    s.hovered = index;
    SchedulePreview(s);
    Update(s);
  }
  // The detail satellite stands beside the active entry, within the visible list.
  if (index == ActiveIndex(s) && (with_suggestion || !s.suggest_focused)) {
    if (std::optional<gui::Rect> b = el.Bounds(); b && b->h > 0) {
      s.anchor = ClipToViewport(*b, s.list_viewport);
    }
  }
  const std::string& id = s.rows[static_cast<size_t>(index)].id;
  if (el.Clicked()) clicks.push_back({id, el.ClickMods(), false});
  if (el.SecondaryClicked()) clicks.push_back({id, gui::kModNone, true});
}

void ApplyRowClicks(PanelState& s, const RowClicks& clicks) {
  for (const RowClick& click : clicks) {
    if (!s.visible) return;
    auto it = std::ranges::find(s.rows, click.id, &PanelEntry::id);
    if (it == s.rows.end()) continue;
    const PanelEntry e = *it;
    SelectRow(s, static_cast<int>(it - s.rows.begin()));
    if (click.secondary) {
      OpenActions(s);
    } else if (InMultiSelect(s) || (click.mods & gui::kModCtrl) != 0) {
      ToggleMultiSelect(s, e);
      if (s.focus_input) s.focus_input();
    } else {
      Restore(s, true, (click.mods & gui::kModShift) != 0, false);
      return;
    }
  }
}

}  // namespace zuvi::desktopui::quickpanel
