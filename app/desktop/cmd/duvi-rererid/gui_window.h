// The gui role's window: its sizes, its resize around its centre, the caption buttons' and the
// controller's operations on it, the stacking of the update window above it, and its opening
// with the system frame or its own. win is the role's, filled in once the window opens.
//
//   const windowchrome::Actions caption = CaptionActions(win, redraw, ui, controller);
//   base::Result<gui::SdlWindow*> opened = OpenRoleWindow(app, session, ...);
//
// Thread safety: on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop/cmd/duvi-rererid/gui_controller.h"
#include "app/desktop/cmd/duvi-rererid/gui_role_steps.h"
#include "app/desktop/cmd/duvi-rererid/ui_thread.h"
#include "app/desktop/internal/guisession/session.h"
#include "app/desktop/internal/resourcereport/resourcereport.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"
#include "base/error.h"
#include "gui/sdl_host.h"

namespace zuvi::desktopcli {

inline constexpr gui::Size kMainSize{1100, 720};
inline constexpr gui::Size kSetupSize{780, 540};
inline constexpr gui::Size kMinSize{600, 480};

// Gives the window's content a new size around its centre, keeping the window inside its
// display's work area; a maximised window, or one of that size already, stays as it is.
void ResizeContentCentered(gui::SdlWindow& w, gui::Size size);

// The window's operations for caption buttons drawn in the content (a window without the system
// frame): a close goes the way the window manager's does. win and controller are the role's,
// filled in later and outliving the actions.
windowchrome::Actions CaptionActions(gui::SdlWindow*& win, std::function<void()> redraw,
                                     UiThread& ui, GuiController*& controller);

// What the controller does with the window while it exists.
GuiWindowOps WindowOps(gui::SdlWindow*& win, std::function<void()> redraw);

// Stacks another window of this program (the update window) above the main window.
std::function<base::Status(uint64_t)> RaiseAboveMain(const std::atomic<uint64_t>& main_handle);

// Opens the role's window, with the system frame or its own caption buttons: the main window
// draws them in its toolbar, the other screens in the frame. A close goes to the controller; the
// window's showing is the resource report's foreground.
base::Result<gui::SdlWindow*> OpenRoleWindow(gui::SdlApp& app, guisession::Session& session,
                                             GuiController& controller, gui::SdlWindow*& win,
                                             resourcereport::Reporter* resources,
                                             const windowchrome::Actions& caption_actions,
                                             const LanguageFn& language, bool frame,
                                             bool setup_required);

// Takes up the opened window: its picture, its waker and its X window for stacking.
void AdoptWindow(gui::SdlWindow& win, std::shared_ptr<gui::WakeHandle>& waker,
                 std::atomic<uint64_t>& main_handle);

}  // namespace zuvi::desktopcli
