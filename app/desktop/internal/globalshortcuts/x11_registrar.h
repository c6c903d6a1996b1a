// Global keys on X11: a KeyRegistrar over the passive grabs of platform/x11/grabs.h.
//
// A physical combination of the shortcut grammar ("ctrl+alt+v", "super+shift+arrowleft", "f5")
// becomes a keysym and core modifier bits. Super+V goes through the quick panel's Super+V grab
// (which the Super double tap watches); every other key is grabbed directly. Presses arrive on the
// grabber's thread and are handed to the GUI main thread through the dispatch function.
//
// Modifier double taps are watched through XInput2 raw key events (platform/x11/raw_keys.h), on a
// connection and thread of their own per watcher; taps are handed to the GUI main thread the same
// way. A server without XInput2 refuses the watcher with platform::x11::kErrNoXInput2.
//
// Thread safety: Register runs on the GUI main thread; the unregister functions too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"
#include "base/context.h"
#include "platform/x11/grabs.h"

namespace zuvi::globalshortcuts {

// The grab of one physical combination. Errors: a second stroke (a space), an unknown key or
// modifier, no key.
base::Result<platform::x11::KeyChord> ChordOf(std::string_view combination);

class X11KeyRegistrar final : public KeyRegistrar {
 public:
  // dispatch runs a function on the GUI main thread. grabber outlives the registrar. ctx carries
  // the helper's start-up log, into which the Super+V registration and its presses are marked.
  // display names the grabber's display for the double-tap watchers ("" for $DISPLAY).
  X11KeyRegistrar(platform::x11::KeyGrabber& grabber,
                  std::function<void(std::function<void()>)> dispatch,
                  base::Context ctx = base::Context::Background(), std::string display = "");
  base::Result<std::function<void()>> Register(std::string_view combination,
                                               std::function<void()> on_press) override;
  // Errors: kErrNoDoubleTap for a modifier other than alt, control and meta, or one without keys
  // on this keyboard; the display's errors (platform::x11::kErrNoXInput2).
  base::Result<std::function<void()>> WatchDoubleTap(std::string_view modifier,
                                                     std::function<void()> on_tap) override;

 private:
  platform::x11::KeyGrabber& grabber_;
  std::function<void(std::function<void()>)> dispatch_;
  base::Context ctx_;
  std::string display_;
};

// The registrar of this desktop session: X11 grabs over a connection of its own when the display
// opens; otherwise one that refuses every key with the reason the display did not open.
std::unique_ptr<KeyRegistrar> OpenSessionRegistrar(
    std::function<void(std::function<void()>)> dispatch,
    base::Context ctx = base::Context::Background());

}  // namespace zuvi::globalshortcuts
