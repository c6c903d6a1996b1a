// Context menus built as system menus from MenuEntry records, and their attachment to an element.
// The window draws system menus inside itself (the kit's root asks for that), so the attached
// menu is shown as a drawn popup whose rows stand for the built items.
#include <charconv>
#include <string>

#include "app/desktop/internal/desktopkit/list_native_menu.h"

namespace zuvi::desktopkit {
namespace {

struct NativeMenuOpen {
  bool open = false;
  gui::Point at;
};

// The drawn rows of built items; each row's ID is its path of positions ("2" or "2.0").
std::vector<MenuEntry> DrawnEntries(const std::vector<NativeMenuItem>& items,
                                    const std::string& prefix) {
  std::vector<MenuEntry> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const NativeMenuItem& it = items[i];
    if (it.type == NativeMenuItem::kSeparator) {
      out.push_back(MenuSeparator());
      continue;
    }
    std::string path = prefix + std::to_string(i);
    MenuEntry e{.ID = path,
                .Label = it.label,
                .Icon = it.icon,
                .Destructive = it.destructive,
                .Disabled = it.disabled,
                .Count = it.trailing,
                .Checked = it.checked};
    if (it.type == NativeMenuItem::kSubmenu) e.Children = DrawnEntries(it.children, path + ".");
    out.push_back(std::move(e));
  }
  return out;
}

// The item a drawn row's path names, or none.
const NativeMenuItem* ItemAt(const std::vector<NativeMenuItem>& items, std::string_view path,
                             int* position) {
  size_t dot = path.find('.');
  std::string_view head = path.substr(0, dot);
  size_t i = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), i);
  if (ec != std::errc() || end != head.data() + head.size() || i >= items.size()) return nullptr;
  if (dot == std::string_view::npos) {
    *position = int(i);
    return &items[i];
  }
  return ItemAt(items[i].children, path.substr(dot + 1), position);
}

}  // namespace

void MenuFromEntries(const Kit& kit, NativeMenu& menu, const std::vector<MenuEntry>& entries,
                     std::string* picked) {
  for (const MenuEntry& e : entries) {
    const int position = int(menu.items.size());
    NativeMenuItem item;
    if (e.Separator) {
      item.type = NativeMenuItem::kSeparator;
      menu.items.push_back(std::move(item));
      continue;
    }
    item.label = e.Label;
    item.icon = e.Icon;
    item.image = MenuEntryImage(kit, e);
    item.disabled = e.Disabled;
    if (!e.Children.empty()) {
      item.type = NativeMenuItem::kSubmenu;
      NativeMenu sub{.chosen = menu.chosen};
      MenuFromEntries(kit, sub, e.Children, picked);
      item.children = std::move(sub.items);
      menu.items.push_back(std::move(item));
      continue;
    }
    item.key = e.ID;
    item.destructive = e.Destructive;
    item.checked = e.Checked;
    item.trailing = e.Count;
    if (const NativeMenuChoice* c = menu.chosen; c != nullptr && !e.Disabled && picked != nullptr) {
      bool match = (!c->key.empty() || !e.ID.empty())
                       ? c->key == e.ID
                       : c->position == position && c->label == e.Label;
      if (match) *picked = e.ID;
    }
    menu.items.push_back(std::move(item));
  }
}

void AttachContextMenu(const Kit& kit, gui::Ui& ui, gui::El& el,
                       const std::function<std::vector<MenuEntry>()>& entries,
                       const std::function<void(const std::string&)>& on_pick) {
  if (!entries || !on_pick) return;
  NativeMenuOpen& st = el.State<NativeMenuOpen>("desktopkit.native-menu");
  const bool request = el.ContextRequested();
  if (request) st = NativeMenuOpen{true, el.ContextPoint()};
  if (!st.open) return;
  NativeMenu shown;
  MenuFromEntries(kit, shown, entries(), nullptr);
  if (shown.items.empty()) {
    st.open = false;
    return;
  }
  std::string path;
  gui::El popup = ui.ContextMenu(st.at, "native-ctxmenu");
  kit.PopupSurface(popup, 0, 0);
  popup.Children([&] { MenuEntriesInto(kit, ui, DrawnEntries(shown.items, ""), &path); });
  const gui::DismissReason why = popup.Dismissed();
  if (path.empty() && (why == gui::DismissReason::kNone || request)) return;
  st.open = false;
  ui.RequestFrame();
  int position = -1;
  const NativeMenuItem* item = path.empty() ? nullptr : ItemAt(shown.items, path, &position);
  if (item == nullptr) return;
  // The second run tells which entry the chosen item was.
  NativeMenuChoice choice{item->key, position, item->label};
  NativeMenu identify{.chosen = &choice};
  std::string picked;
  MenuFromEntries(kit, identify, entries(), &picked);
  if (!picked.empty()) on_pick(picked);
}

}  // namespace zuvi::desktopkit
