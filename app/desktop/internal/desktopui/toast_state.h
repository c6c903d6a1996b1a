// What the state toasts remember of the user's dismissals.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace zuvi::desktopui {

struct ToastMemory {
  std::string dismissed_apply;    // the apply error whose toast the user closed
  std::string dismissed_cfg_err;  // the configuration file error whose toast the user closed
  // The restart keys whose toast the user closed, each until its cause ends.
  std::set<std::string, std::less<>> dismissed_restart;
  std::string dismissed_pending;  // the pending-device signature whose toast was closed
};

}  // namespace zuvi::desktopui
