// The panel's private live model: construction of a panel state over its own Desktop, the
// per-frame pump that turns loaded history pages into rows, the history query built from the
// panel's query and chips, the offers that widen an empty result, and what the views ask about
// an entry's picture.
//
// Thread safety: UI thread only; the Desktop runs its service calls on its own threads.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "base/context.h"

namespace zuvi::desktopui::quickpanel {

// A new panel state with its own live model on ctx and client. root opens the main window.
std::unique_ptr<PanelState> NewPanelState(const base::Context& ctx,
                                          std::shared_ptr<LiveClient> client,
                                          std::string_view theme,
                                          std::function<void(std::string_view)> root);

// The per-frame pump: mirrors the query into the live model, runs the live model's poll,
// rebuilds the rows when a page or content was applied, and asks for further pages.
void Poll(PanelState& s);

// Starts a new history search for the current query and filters: the rows empty and the next
// page of that query replaces them with the selection on the first row.
void ApplySearch(PanelState& s);

// The history query of the current query and filters.
HistorySearchQuery SearchQuery(PanelState& s);
// Up to three offers to widen the current search, each once its count is known and above zero.
std::vector<Relaxation> LiveRelaxations(PanelState& s);

// One row from a loaded entry.
PanelEntry ProjectEntry(const ViewState& v, const Entry& e);

// Whether the panel shows a picture for the row, whether that picture is still expected, and its
// natural size ((0, 0) without one).
bool HasImagePreview(const PanelState& s, const PanelEntry& e);
bool ImageLoading(const PanelState& s, const PanelEntry& e);
std::pair<double, double> ImageSize(const PanelState& s, const PanelEntry& e);
// The entry's picture as the views draw it (null while there is none), and whether it may be
// shown pixel for pixel (not a picture reduced in loading).
std::shared_ptr<const gui::Image> ImageBitmap(const PanelState& s, const PanelEntry& e);
bool CanShowActualSize(const PanelState& s, const PanelEntry& e);

}  // namespace zuvi::desktopui::quickpanel
