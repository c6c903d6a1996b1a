// The dialog over the history page that shows what a plugin action produced: the text (or a
// note that it was saved), whether it was copied, a QR code when it is a link a phone can open,
// and the buttons to view the item, close, copy the result again and open the link.
//
//   shell.AddOverlay(actionresult::ActionResultOverlay());
//
// Thread safety: UI thread only.
#pragma once

#include <memory>
#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspace.h"
#include "gui/ui.h"

namespace zuvi::desktopui::actionresult {

inline constexpr float kDialogWidth = 480;

// What the dialog keeps between frames: the QR code of the link it shows, made once per link.
struct DialogMemo {
  std::string qr_link;
  std::shared_ptr<const gui::Image> qr;
};

// Draws the dialog while the view state's action result is open; closing it clears the result.
void ActionResultDialog(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, DialogMemo& memo);

// The window overlay "action-result".
Overlay ActionResultOverlay();

}  // namespace zuvi::desktopui::actionresult
