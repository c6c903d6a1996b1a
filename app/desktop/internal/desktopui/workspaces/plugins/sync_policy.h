// The sync policy group of a sync backend: whether it sends and receives texts, pictures and
// files, and (for backends other than the built-in peer transport) the size limit of files it
// sends automatically, a field in MiB saved on Enter.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "gui/ui.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// The largest limit the field takes, in MiB.
inline constexpr int64_t kMaxAutoFileMiB = 4096;

// Bytes as MiB in the shortest plain decimal (0, 10, 1.5).
std::string MiBText(int64_t bytes);
// The bytes of a limit typed in MiB: a base-10 integer from 0 to 4096 (white space around it
// ignored); none otherwise.
std::optional<int64_t> ParseAutoFileMiB(std::string_view text);

// Draws the group for the backend id and saves cfg (changed) when the user changed the policy.
void SyncPluginPolicy(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                      std::string_view id, config::Config& cfg);

}  // namespace zuvi::desktopui::plugins
