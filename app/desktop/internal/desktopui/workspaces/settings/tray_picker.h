// The tray icon group of the appearance page: a pill with the style in effect and a grid of the
// ten cat portraits, each drawn from the same picture the tray shows. A click on another tile
// writes desktop.tray_icon into the working copy; the tray follows without a restart.
//
// Thread safety: UI thread; the previews are built once per process under a once-guard.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "gui/image.h"

namespace zuvi::desktopui::settings {

struct TrayPreviews {
  // One entry per cat style whose picture decoded.
  std::map<std::string, std::shared_ptr<const gui::Image>, std::less<>> cats;
  // The line glyph in the light and the dark appearance's colour (empty when it failed).
  std::shared_ptr<const gui::Image> glyph_light, glyph_dark;
};

// Built on the first call, the same object afterwards; any thread.
const TrayPreviews& InitTrayPreviews();

// The stored style when it is one of the allowed ones, else "cat".
std::string_view CurrentTrayStyle(std::string_view stored);
// The label (a catalogue key) of a style; "" for an unknown one.
std::string_view TrayStyleLabel(std::string_view style);
// The picture of a style: the glyph for "glyph" in the appearance's colour, else the cat's.
std::shared_ptr<const gui::Image> TrayStyleImage(std::string_view style, bool dark);

// The group; true when a tile changed *style this frame. disabled: the live model shows busy;
// busy: it runs a mutation (clicks are dropped).
bool TrayIconPicker(PageFrame& f, std::string* style, bool disabled, bool busy);

}  // namespace zuvi::desktopui::settings
