// What the action result dialog does with the item an action produced: copy it to the clipboard
// again as the one busy mutation, and select it in the history (at once when it is loaded, else
// once the page that holds it loads).
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string_view>

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::actionresult {

// Nothing for an empty ID or while another mutation runs; on success on_success runs (UI thread).
void CopyHistoryID(ViewState& v, std::string_view id, std::function<void(ViewState&)> on_success);

// Selects the entry, opens its detail and scrolls the list to it.
void FocusHistoryItem(ViewState& v, std::string_view id);

}  // namespace zuvi::desktopui::actionresult
