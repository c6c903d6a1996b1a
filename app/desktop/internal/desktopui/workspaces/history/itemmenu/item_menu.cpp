#include "app/desktop/internal/desktopui/workspaces/history/itemmenu/item_menu.h"

#include <algorithm>
#include <array>
#include <set>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/builtin_plugins.h"

namespace zuvi::desktopui::itemmenu {
namespace {

constexpr std::array<std::string_view, 17> kAllowedIcons{
    "tag",   "chat",  "code",   "edit",   "file",   "link",    "lock",    "send",    "text",
    "globe", "image", "filter", "folder", "shield", "devices", "package", "download"};

bool Contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool Busy(const ViewState& v) { return v.live && ShowBusy(*v.live); }

bool AllFavorites(const ViewState& v, const std::vector<std::string>& ids) {
  if (ids.empty() || !v.live) return false;
  for (const std::string& id : ids) {
    auto it = v.live->items.find(id);
    if (it == v.live->items.end() || !Contains(it->second.tags, "favorite")) return false;
  }
  return true;
}

desktopkit::MenuEntry Row(std::string id, std::string label, std::string icon) {
  desktopkit::MenuEntry e;
  e.ID = std::move(id);
  e.Label = std::move(label);
  e.Icon = std::move(icon);
  return e;
}

}  // namespace

bool AllowedActionIcon(std::string_view icon) {
  return std::find(kAllowedIcons.begin(), kAllowedIcons.end(), icon) != kAllowedIcons.end();
}

std::string ActionPluginLabel(const ViewState& v, std::string_view plugin_id) {
  if (const plugins::BuiltinPluginEntry* e = plugins::FindBuiltinPlugin(plugin_id)) {
    return Tr(v, e->name);
  }
  return std::string(plugin_id);
}

std::vector<desktopkit::MenuEntry> HistoryActionsFor(
    const ViewState& v, std::string_view history_id, std::string_view prefix,
    std::initializer_list<std::string_view> placements) {
  std::vector<desktopkit::MenuEntry> rows;
  if (placements.size() == 0 || !v.live) return rows;
  auto item = v.live->items.find(std::string(history_id));
  if (item == v.live->items.end()) return rows;
  const std::string& kind = item->second.kind;
  const bool busy = Busy(v);
  std::set<std::string> made;
  for (const api::Action& a : v.live->actions) {
    if (made.contains(a.key)) continue;
    if (!Contains(a.accepts, kind)) continue;
    bool placed = std::any_of(placements.begin(), placements.end(),
                              [&](std::string_view p) { return Contains(a.placements, p); });
    if (!placed) continue;
    made.insert(a.key);
    desktopkit::MenuEntry e =
        Row(std::string(prefix) + a.key, Tr(v, a.title), AllowedActionIcon(a.icon) ? a.icon : "");
    e.Subtitle = ActionPluginLabel(v, a.plugin_id);
    e.Disabled = busy;
    rows.push_back(std::move(e));
  }
  return rows;
}

std::vector<desktopkit::MenuEntry> EntryMenuActions(const ViewState& v,
                                                    std::string_view history_id) {
  return HistoryActionsFor(v, history_id, "action:", {kActionbarMore, kToolbar, kItemMenu});
}

std::vector<desktopkit::MenuEntry> HistoryItemMenu(const ViewState& v,
                                                   const std::vector<std::string>& ids,
                                                   const SendRows& send_rows) {
  const bool one = ids.size() == 1;
  const bool busy = Busy(v);
  std::vector<desktopkit::MenuEntry> menu;

  desktopkit::MenuEntry copy = Row("copy", Tr(v, "复制"), "copy");
  copy.Disabled = !one;
  menu.push_back(std::move(copy));

  desktopkit::MenuEntry pin = Row("pin", Tr(v, AllFavorites(v, ids) ? "取消收藏" : "收藏"), "pin");
  pin.Disabled = ids.empty() || busy;
  menu.push_back(std::move(pin));

  desktopkit::MenuEntry send = Row("send", Tr(v, "发送到"), "send");
  if (one && send_rows) {
    for (desktopkit::MenuEntry row : send_rows(v, ids.front())) {
      if (!row.Separator) row.ID = "send:" + row.ID;
      send.Children.push_back(std::move(row));
    }
  }
  // The "all" row leads the device rows; while it cannot be picked no send can start.
  send.Disabled = !one || send.Children.empty() || send.Children.front().Disabled;
  menu.push_back(std::move(send));

  if (one) {
    for (desktopkit::MenuEntry& row :
         HistoryActionsFor(v, ids.front(), "action:", {kContextMenu})) {
      menu.push_back(std::move(row));
    }
    std::vector<desktopkit::MenuEntry> nested =
        HistoryActionsFor(v, ids.front(), "action:", {kItemMenu});
    if (!nested.empty()) {
      desktopkit::MenuEntry actions = Row("actions", Tr(v, "动作"), "edit");
      actions.Disabled = busy;
      actions.Children = std::move(nested);
      menu.push_back(std::move(actions));
    }
  }

  menu.push_back(desktopkit::MenuSeparator());

  desktopkit::MenuEntry del = Row("delete", Tr(v, "删除"), "delete");
  del.Disabled = ids.empty();
  del.Destructive = true;
  menu.push_back(std::move(del));
  return menu;
}

}  // namespace zuvi::desktopui::itemmenu
