// Context menus built as menus of the window system from MenuEntry records (MenuFromEntries),
// and their attachment to any element (AttachContextMenu).
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/menu.h"
#include "gui/image.h"

namespace zuvi::desktopkit {

// A menu handed over to be shown by the window system: its items in order. MenuFromEntries fills
// one from MenuEntry records; the menu is built once to show it and once more after the user
// chose an item, with `chosen` set, to tell which entry it was.
struct NativeMenuItem {
  enum Type : uint8_t { kItem, kSeparator, kSubmenu };
  Type type = kItem;
  std::string key;  // plain items: the entry's ID
  std::string label;
  std::string icon;
  std::shared_ptr<const gui::Image> image;
  bool disabled = false;
  bool destructive = false;
  bool checked = false;  // shown as a checked check item
  std::string trailing;
  std::vector<NativeMenuItem> children;  // submenus
};
// The chosen item as the system reports it: its key, its position in its own menu and its label.
struct NativeMenuChoice {
  std::string key;
  int position = -1;
  std::string label;
};
struct NativeMenu {
  std::vector<NativeMenuItem> items;
  const NativeMenuChoice* chosen = nullptr;  // set on the identifying run only
};
// Appends the entries to menu; on the identifying run the chosen enabled plain entry's ID is
// written to *picked (an entry matches by ID, or when neither it nor the choice has a key, by
// position and label). Subtitles, shortcuts and swatches are not shown.
void MenuFromEntries(const Kit& kit, NativeMenu& menu, const std::vector<MenuEntry>& entries,
                     std::string* picked);
// A context menu on el built by entries; a chosen entry with an ID calls on_pick with it. Nothing
// is attached without both callbacks. The kit draws such menus inside the window, at the pointer,
// keeping the open flag under "desktopkit.native-menu" on el.
void AttachContextMenu(const Kit& kit, gui::Ui& ui, gui::El& el,
                       const std::function<std::vector<MenuEntry>()>& entries,
                       const std::function<void(const std::string&)>& on_pick);

}  // namespace zuvi::desktopkit
