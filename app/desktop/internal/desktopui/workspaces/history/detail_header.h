// The header line of the detail body: in the pane the kind badge and the provenance row (sync
// icon, source and date, source application); in the drawer the sync icon, source and date and
// the "3 / 12" counter.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "gui/image.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// The source application's tooltip: its name, and its identifier on a second line when that is
// set and differs.
std::string SourceApplicationTooltip(const Entry& e);
// "3 / 12" for position 2 of a total of "12" (the whole search's, "500+" while unknown); empty
// when the entry is not in the list or there is no total.
std::string DrawerCounter(int64_t position, std::string_view total);

// source_icon: the sync plugin's icon, or none.
void PaneDetailHeader(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
                      const std::string& source_name,
                      const std::shared_ptr<const gui::Image>& source_icon);
void DrawerDetailHeader(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
                        const std::string& source_name,
                        const std::shared_ptr<const gui::Image>& source_icon, int64_t position,
                        std::string_view total);
void SourceApplication(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e);

}  // namespace zuvi::desktopui::history
