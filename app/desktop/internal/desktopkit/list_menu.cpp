// The drawn context menu of a list or card grid, driven through the caller's ListState.
#include "app/desktop/internal/desktopkit/list_common.h"

namespace zuvi::desktopkit {

void ListContextMenu(const Kit& kit, gui::Ui& ui, gui::El& list, ListState& state,
                     const ListMenuBuilder& menu, std::string_view hovered) {
  if (!menu) return;
  const bool was = state.menuOpen;
  gui::Point& at = list.State<gui::Point>("desktopkit.ctxmenu.at");
  // A secondary click anywhere in the list (on a row or on empty space) opens the menu there; one
  // while the menu is open moves it to the new place and target.
  const bool request = list.ContextRequested();
  if (request) {
    state.menuOpen = true;
    at = list.ContextPoint();
  }
  if (state.menuOpen && (!was || request)) {
    if (!hovered.empty() && !state.sel.Has(hovered)) {
      // The row under the pointer becomes the selection; the view is told no change for it.
      state.sel.Clear();
      state.sel.Add(hovered);
      if (auto it = state.rowOf.find(std::string(hovered)); it != state.rowOf.end()) {
        state.cur = it->second;
      }
      state.prevSel = state.SelKey();
    }
    state.menuTarget = state.Selection();
    if (state.menuTarget.empty()) state.menuOpen = false;
  }
  if (!state.menuOpen) {
    state.menuTarget.clear();
    return;
  }
  std::vector<std::string> targets = state.menuTarget.empty() ? state.Selection() : state.menuTarget;
  if (targets.empty()) {
    state.menuOpen = false;
    return;
  }
  std::string picked;
  gui::El popup = ui.ContextMenu(at, "ctxmenu");
  kit.PopupSurface(popup, 0, 0);
  popup.Children([&] { MenuEntriesInto(kit, ui, menu(targets), &picked); });
  gui::DismissReason why = popup.Dismissed();
  if (!picked.empty()) {
    state.menuPick = std::move(picked);
    state.menuIDs = std::move(targets);
    state.menuB = true;
  }
  if (state.menuB || (why != gui::DismissReason::kNone && !request)) {
    state.menuOpen = false;
    state.menuTarget.clear();
    if (state.menuB || why == gui::DismissReason::kEscape) ui.RequestFocus(list.Id());
    ui.RequestFrame();
  }
}

}  // namespace zuvi::desktopkit
