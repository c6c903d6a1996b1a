// Passive key grabs on the root window: system-wide shortcuts on an X display.
//
// A KeyGrabber owns its own display connection and one thread that receives the grabbed presses.
// Every grab is made four times, with and without CapsLock and NumLock, so that the shortcut works
// whatever the lock keys say. A chord that another client already grabbed makes the server answer
// BadAccess: Grab then fails with kErrKeyTaken and holds none of the variants.
//
// Grabs are synchronous for the keyboard: each grabbed press is either taken (the callback runs,
// the focused window never sees the key) or, when this process injected it itself (keyboard.h),
// replayed to the focused window as if no grab existed. Where the server offers XInput2, every
// keystroke's source device is known (raw_keys.h): the XTest keystrokes are paired in order with
// this process's injection record, so a press from a keyboard is always the user's, and so is
// another program's XTest input. A server without XInput2 leaves the injection record alone to
// decide (a press of a key injected within the last second is taken for ours). The record is
// paired by one grabber per process. Auto-repeat of a held chord reports one press until
// the key is released.
//
// Thread safety: Grab, Ungrab and Close may be called from any thread. Callbacks run on the
// grabber's thread, one at a time; they must not call Close (Grab and Ungrab are fine).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::platform::x11 {

inline const base::ErrorKind kErrKeyTaken{"shortcut taken by another program"};
inline const base::ErrorKind kErrGrabberClosed{"key grabber closed"};

// Core modifier bits of a chord.
inline constexpr unsigned kModShift = 1u << 0;
inline constexpr unsigned kModControl = 1u << 2;
inline constexpr unsigned kModAlt = 1u << 3;    // Mod1
inline constexpr unsigned kModSuper = 1u << 6;  // Mod4

struct KeyChord {
  std::string keysym;      // a keysym name: "v", "space", "F1"
  unsigned modifiers = 0;  // kMod* bits
  std::string label;       // how errors name the chord ("ctrl+alt+v"); keysym when empty
};

using GrabId = uint64_t;

class KeyGrabber {
 public:
  // Connects to display_name ("" for $DISPLAY); errors as Connection::Open.
  static base::Result<std::unique_ptr<KeyGrabber>> Open(std::string_view display_name = "");
  ~KeyGrabber();
  KeyGrabber(const KeyGrabber&) = delete;
  KeyGrabber& operator=(const KeyGrabber&) = delete;

  // Grabs chord; on_press runs on the grabber thread for every press of it. Errors: kErrKeyTaken
  // (with the chord's label), an unknown key name, kErrGrabberClosed.
  base::Result<GrabId> Grab(const KeyChord& chord, std::function<void()> on_press);
  // Releases one grab; unknown ids are ignored.
  void Ungrab(GrabId id);
  // Releases every grab and ends the thread; runs once.
  void Close();

  struct Impl;

 private:
  explicit KeyGrabber(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::platform::x11
