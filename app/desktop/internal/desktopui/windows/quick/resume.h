// What one opening of the panel leaves to the next: the query and filters, a failed action's
// message and an unfinished merged paste.
//
// Thread safety: UI thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/windows/quick/state.h"

namespace zuvi::desktopui::quickpanel {

struct PanelResume {
  std::string query, kind;
  bool favorite_only = false;
  std::vector<Filter> chips;
  std::string paste_failure;
  int window_zoom = 0;
  int text_zoom = 0;
  struct Merge {
    std::vector<std::string> ids;
    std::map<std::string, PanelEntry> entries;
    std::string sep_id, req_key, req_id, committed_id;
  };
  std::optional<Merge> merge;
};

// The resume record of a state that is being released; controller may be null.
PanelResume TakeResume(const PanelState& s, const ::zuvi::quickpanel::Controller* controller);
// Puts a resume record into a new state (used once).
void RestoreResume(PanelState& s, PanelResume resume);

}  // namespace zuvi::desktopui::quickpanel
