// The history rows the live model reads from the service: the entries of the window it shows and
// the tags. Only the live model writes them (its history reads, its detail reads and its tag
// reads); everyone else reads them through LiveHistoryRows.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/entry.h"

namespace zuvi::desktopui {

struct TagInfo {
  std::string id;
  std::string name;  // a built-in tag's Chinese display key; a user tag's text
  bool sidebar = false;
  std::string color = "gray";  // a colour name of the kit's tag tints
  bool builtin = false;
};

struct HistoryRows {
  std::vector<Entry> entries;
  // Moves with every change of entries, edits in place included, and of what their rows show of
  // the loaded details: whoever writes entries calls EntriesChanged afterwards. The history list
  // rebuilds its rows only when it moved.
  uint64_t entries_revision = 0;
  void EntriesChanged() { ++entries_revision; }
  std::vector<TagInfo> tags;
};

struct ViewState;

// The live model's history rows; empty ones while the view has no live model.
const HistoryRows& LiveHistoryRows(const ViewState& v);

}  // namespace zuvi::desktopui
