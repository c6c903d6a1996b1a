#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <algorithm>
#include <utility>

#include "app/desktop/internal/desktopui/commands.h"
#include "app/desktop/internal/desktopui/live/history_rows.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui {

const std::string& SelectedID(const ViewState& v) {
  static const std::string kNone;
  return v.live ? v.live->selected : kNone;
}

void SelectEntry(ViewState& v, std::string_view id) {
  v.commands.RunIfHandled<cmd::SelectHistoryItem>(v, id);
  SetSelectedID(v, id);
}

void SetSelectedID(ViewState& v, std::string_view id) {
  if (v.live) v.live->selected = std::string(id);
}

std::string SelectionAfterRemoving(const ViewState& v, const std::vector<std::string>& removed) {
  const std::string& id = SelectedID(v);
  auto gone = [&](const std::string& row) {
    return std::find(removed.begin(), removed.end(), row) != removed.end();
  };
  if (id.empty() || !gone(id)) return {};
  const std::vector<Entry>& rows = LiveHistoryRows(v).entries;
  auto at = std::find_if(rows.begin(), rows.end(), [&](const Entry& e) { return e.id == id; });
  if (at == rows.end()) return {};
  for (auto it = at + 1; it != rows.end(); ++it) {
    if (!gone(it->id)) return it->id;
  }
  for (auto it = at; it != rows.begin();) {
    if (!gone((--it)->id)) return it->id;
  }
  return {};
}

const Entry* Current(const ViewState& v) {
  const std::string& id = SelectedID(v);
  for (const Entry& e : LiveHistoryRows(v).entries) {
    if (e.id == id) return &e;
  }
  if (v.live && v.live->retained && v.live->retained->id == id) return &*v.live->retained;
  return nullptr;
}

Entry* Current(ViewState& v) { return const_cast<Entry*>(Current(std::as_const(v))); }

}  // namespace zuvi::desktopui
