// The detail pages the devices workspace dispatches to by selection key.
//
// Thread safety: UI thread only.
#pragma once

#include <string_view>

#include "app/desktop/internal/desktopui/devices/workspace.h"

namespace zuvi::desktopui::devices {

// "pending:queue" or "pending:" + request ID.
void PendingWorkspace(const DetailContext& c, std::string_view key);
// Draws nothing for a candidate that is not listed.
void CandidateDetail(const DetailContext& c, std::string_view candidate_id);

}  // namespace zuvi::desktopui::devices
