// What a plugin action presents when it ends: the result dialog over the history, opened by the
// live model through cmd::ShowActionResult and drawn by the history workspace's dialog.
//
// Thread safety: UI thread only.
#pragma once

#include <string>

namespace zuvi::desktopui {

// The action result dialog.
struct ActionResult {
  bool open = false;
  std::string title;
  std::string plugin;
  std::string item_id;
  std::string text;
  std::string link;
  bool copied = false;
  bool apply_failed = false;
  bool truncated = false;
};

}  // namespace zuvi::desktopui
