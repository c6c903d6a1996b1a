// The sponsors section of the about page: placeholders while the list loads, then a chip per
// sponsor (avatar or initials, name, gold mark, note; a link when its address may be opened) and
// the button that opens the sponsorship page. A load that ended empty draws nothing.
//
// Thread safety: UI thread only.
#pragma once

#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::about {

void AboutSponsorsSection(settings::PageFrame& f, std::string_view key);

}  // namespace zuvi::desktopui::about
