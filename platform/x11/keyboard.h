// The keyboard of an X display: which keys are down now, and synthetic key events through XTest.
//
// Keys are named by their keysym names ("Control_L", "v", "Return"); each name is looked up in the
// server's keyboard mapping. Events that this process injects are remembered, one entry per
// (keycode, press/release), for a short while; the key grabs of this package (grabs.h) hand such
// events on to the focused window instead of treating them as the user's shortcut (where the
// server offers XInput2, only when the event also came from an XTest device).
//
// Thread safety: KeyboardState and the free functions as Connection (one thread per connection);
// the injected-event record is process-wide and safe from any thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/x11/display.h"

namespace zuvi::platform::x11 {

using KeyCode = unsigned int;  // 8..255; 0 for "no such key"

// The first keycode that produces keysym_name, or 0.
KeyCode KeycodeFor(Connection& c, std::string_view keysym_name);

// One reading of every key's state (XQueryKeymap).
class KeyboardState {
 public:
  static KeyboardState Read(Connection& c);
  bool Down(KeyCode code) const { return code > 0 && code < 256 && down_[code]; }
  // Whether any key that produces keysym_name is down.
  bool Held(Connection& c, std::string_view keysym_name) const;
  // Whether a key in [first, last] other than those in except is down.
  bool AnyOtherDown(std::span<const KeyCode> except) const;

 private:
  std::bitset<256> down_;
};

struct KeyEvent {
  KeyCode code = 0;
  bool press = false;
};

// Injects events in order through XTest, each remembered as this process's own, and returns how
// many the server accepted (all, unless the extension is missing, a keycode is 0 or the connection
// broke). The caller sends the releases of a short sequence itself.
size_t InjectKeys(Connection& c, std::span<const KeyEvent> events);

// Whether the server offers XTest.
bool HasXTest(Connection& c);

// Takes the record of an injected event for claimer: true when this process injected (code, press)
// within the last second and claimer had not claimed that event yet. A key grabber of this process
// on a server with XInput2 claims every record as the server reports its XTest event. The server
// reports each event to every grabber, so each claims for itself: a grabber registers as a claimer
// and may take only the events injected while it was registered. Claimer 0 (callers outside a
// grabber) may take any event once.
bool ClaimInjected(KeyCode code, bool press, uint64_t claimer = 0);
// catch_up (may be empty) runs before each injection, on the injecting thread, and returns once the
// claimer has taken in every event its server sent before: a keystroke made earlier (another
// program's XTest input of the same key) that the claimer had not read yet would otherwise claim
// the record of this injection, and this injection would then count as someone else's. It must
// not inject keys itself. Unregistering waits for a catch_up that is running.
uint64_t RegisterInjectionClaimer(std::function<void()> catch_up = {});
void UnregisterInjectionClaimer(uint64_t claimer);

}  // namespace zuvi::platform::x11
