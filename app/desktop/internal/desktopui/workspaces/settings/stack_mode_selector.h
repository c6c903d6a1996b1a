// The floating stack's display-mode selector of the quick panel page: one large card per mode, each
// with a short looping animation of the mode (playing while the card is hovered or selected, a
// fixed poster frame otherwise), its title, badge and description.
//
// Thread safety: UI thread.
#pragma once

#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_player.h"

namespace zuvi::desktopui::settings {

// The selector; true when a card click changed *mode this frame. *mode is "cursor" or "cue" (any
// other value selects "cursor"). disabled: the live model shows busy; busy: it runs a mutation
// (clicks are dropped). The players are the view's, made by the caller the first time.
bool StackModeSelector(PageFrame& f, StackModePreviewPair& players, std::string* mode,
                       bool disabled, bool busy);

}  // namespace zuvi::desktopui::settings
