// The update window in a real application loop: the window opens hidden the first time it is
// shown (600 by 430, not resizable, centred, the system frame or our own), its close request is
// refused while an update installs, and its closing ends the loop.
//
// Thread safety: made on the thread that becomes the UI thread; WindowApp's rules hold.
#pragma once

#include <memory>
#include <string>

#include "app/desktop/internal/updaterole/window_role.h"
#include "base/error.h"
#include "gui/image.h"

namespace zuvi::updaterole {

struct SdlWindowSettings {
  std::string color_mode = "system";  // `desktop.color_mode`
  std::string language;               // `desktop.language`; empty: the system's
  bool system_frame = true;           // `desktop.system_window_frame`
  std::shared_ptr<const gui::Image> icon;
};

base::Result<std::unique_ptr<WindowApp>> OpenSdlWindowApp(SdlWindowSettings settings);

}  // namespace zuvi::updaterole
