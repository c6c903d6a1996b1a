// The commands and queries the history workspace answers for the rest of the window and the live
// model (the history ones of desktopui/commands.h), on its own state.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "app/desktop/internal/desktopui/commands.h"
#include "app/desktop/internal/desktopui/live/search_query.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// What the search box and the filters ask for (the answer of cmd::CurrentHistorySearch).
HistorySearchRequest Search(const ViewState& v);
// Those conditions with the window's sidebar scope.
SearchConditions Conditions(const ViewState& v);

// Registers the history workspace's handlers in v.commands, replacing any before.
void InstallHistoryCommands(ViewState& v);

// Read-only queries of what the history page shows, for those that watch it from outside (the
// benchmarks that drive the window).
// The first and last row of the list or grid on screen (-1 for the last before it drew).
std::pair<int64_t, int64_t> VisibleRows(const ViewState& v);
bool TagEditorOpen(const ViewState& v);
bool TagManagerOpen(const ViewState& v);
// What the tag editor's field holds and the colour a tag created from it gets.
struct TagDraft {
  std::string text;
  std::string color;
};
TagDraft TagEditorDraft(const ViewState& v);

}  // namespace zuvi::desktopui::history
