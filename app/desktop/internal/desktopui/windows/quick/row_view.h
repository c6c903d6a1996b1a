// One result row of the panel's list: the order badge in multi-select, the lead slot (picture,
// source application or kind icon), the title with its matches marked, the kind or extension
// badge, the favourite star, the arrival icon of items from other devices, the age and the number
// hint of the first nine rows. Also the text functions the rows and the picture preview share.
//
//   in the list area: ResultRow(ui, kit, state, index, pending, clicks);
//                     ...every row, then ApplyRowClicks(state, clicks);
//
// Thread safety: UI thread only (inside the panel window's view function).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/windows/quick/row_input.h"
#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui::quickpanel {

// A run of a row title: marked runs and unmarked runs alternate.
struct MarkedRun {
  std::string text;
  bool marked = false;
  friend bool operator==(const MarkedRun&, const MarkedRun&) = default;
};

// The title of e on one line split into marked and unmarked runs. While the rows are pending the
// occurrences of the typed query (trimmed, each code point lower-cased alone) are marked; once
// the result is settled, the service's highlight ranges of e (code point positions) instead.
std::vector<MarkedRun> MarkedRuns(std::string_view query, bool pending, const PanelEntry& e);

// The one file name e stands for: its only non-empty line, else its title when it has no
// non-empty line; "" for several files.
std::string SingleFileName(const PanelEntry& e);
// The upper-case extension (1 to 5 ASCII letters or digits) of e's first file name; "" when it
// has none such (no dot, a leading or trailing dot, a longer or odd extension).
std::string FileExtensionBadge(const PanelEntry& e);

// Draws row index of the state's rows; its click goes to clicks (row_input.h). laid_out, when
// given, gets the row's rectangle in the last layout (empty before its first).
void ResultRow(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, int index, bool pending,
               RowClicks& clicks, gui::Rect* laid_out = nullptr);

}  // namespace zuvi::desktopui::quickpanel
