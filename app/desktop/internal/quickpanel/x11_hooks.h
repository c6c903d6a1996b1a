// The panel's keyboard watchers on X11, over the passive grabs of platform/x11/grabs.h:
//  - RegisterSuperV: takes Super+V so that it opens the quick panel;
//  - RegisterPasteIntercept: takes Ctrl+V and reports it, so that the floating stack's sequential
//    paste can paste its next entry instead (through DirectPaster);
//  - WatchModifier: a 20 ms poll of the key state that reports a double tap of Alt, Ctrl or Super.
// Grabs match their modifiers exactly, so Ctrl+Shift+V, Ctrl+Alt+V or Super+Ctrl+V pass through;
// this program's own synthetic paste keystrokes pass the grabs to the focused window.
//
// Thread safety: the register calls and stop functions may be called from any thread but a grab
// callback. Press functions run on the grabber's thread; the UI press function of RegisterSuperV
// runs through the given dispatch function. The double-tap function runs on the watcher's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/desktop/internal/quickpanel/x11_platform.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/x11/grabs.h"

namespace zuvi::quickpanel {

// Runs at most once, however often it is called.
using StopFunc = std::function<void()>;

// Taps of one modifier closer together than this (between releases) are a double tap.
inline constexpr int64_t kDoubleTapWindowMs = 400;
inline constexpr int64_t kDoubleTapPollMs = 20;

// Grabs Super+V. For each press: press() on the grabber thread, then dispatch(ui_press) unless
// the grab was stopped meanwhile. Errors as KeyGrabber::Grab (kErrKeyTaken when another program
// holds Super+V, or another registration of this process does).
base::Result<StopFunc> RegisterSuperV(platform::x11::KeyGrabber& grabber,
                                      std::function<void()> press, std::function<void()> ui_press,
                                      std::function<void(std::function<void()>)> dispatch);
// Whether the Super+V grab is in place: an error when no registration is current. A passive grab
// stays with the server until it is released, so there is nothing to re-install.
base::Status RefreshSuperV();
// The count of Super+V presses taken so far in this process.
uint64_t SuperVPresses();

// Grabs Ctrl+V; paste (may be absent) runs on the grabber thread once per press.
base::Result<StopFunc> RegisterPasteIntercept(platform::x11::KeyGrabber& grabber,
                                              std::function<void()> paste);

// Turns modifier snapshots taken at tick times into double taps. Pure state; one thread.
class DoubleTapDetector {
 public:
  explicit DoubleTapDetector(ModifierSnapshot first);
  // true when this tick completes a double tap.
  bool Tick(int64_t now_ms, ModifierSnapshot s);

 private:
  bool held_;
  bool tainted_;
  std::optional<int64_t> last_tap_;
};

// The watcher's tick source: waits for the next tick and returns its time in milliseconds, or
// none once ctx has ended. Default: every kDoubleTapPollMs on the steady clock.
using TickSource = std::function<std::optional<int64_t>(const base::Context& ctx)>;

// Starts a thread that watches modifier ("alt", "control", "meta") until ctx ends and calls
// on_double_tap on each double tap; false (nothing started) when reader offers no snapshots for
// the name. For "meta", a Super+V press taken between snapshots counts as another key.
bool WatchModifier(const base::Context& ctx, ModifierReader& reader, std::string_view modifier,
                   std::function<void()> on_double_tap, TickSource ticks = {});

}  // namespace zuvi::quickpanel
