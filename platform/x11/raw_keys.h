// Raw key events through XInput2: every press and release of every keyboard, delivered whatever
// window has the focus and whatever grab is active, each with the device it came from. The modifier
// double tap watches them, and the key grabs (grabs.h) use them to tell keystrokes injected through
// XTest from those of a real keyboard.
//
// A keystroke counts as injected when its source device is one of the server's XTest devices (the
// "XTEST Device" property, kept current across device hierarchy changes). That is any client's
// XTest input, not only this process's; keyboard.h's injection record narrows it to our own.
//
//   auto w = RawKeyWatcher::Open("");                  // kErrNoXInput2 without XInput 2.0
//   std::vector<KeyCode> ctrl = (*w)->Keycodes(names);  // before Start
//   (*w)->Start([](const RawKey& k) { ... });           // on the watcher's thread
//   (*w)->Close();
//
// Thread safety: RawKeySelector belongs to the thread of its connection. RawKeyWatcher: Keycodes
// and DownNow before Start, on the opening thread; Close from any thread but the callback's; the
// callback runs on the watcher's own thread, one event at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"

union _XEvent;

namespace zuvi::platform::x11 {

inline const base::ErrorKind kErrNoXInput2{"XInput2 is not available on this display"};

struct RawKey {
  KeyCode code = 0;
  bool press = false;
  bool injected = false;  // from an XTest device rather than a keyboard
  uint32_t time_ms = 0;   // the server's time of the event (wraps after 49.7 days)
};

// Selects raw key events of every master keyboard on a connection's root window and reads them out
// of that connection's event stream.
class RawKeySelector {
 public:
  // Errors: kErrNoXInput2 (the server lacks XInput 2.0), or the selection failed.
  static base::Result<std::unique_ptr<RawKeySelector>> Select(Connection& c);
  RawKeySelector(const RawKeySelector&) = delete;
  RawKeySelector& operator=(const RawKeySelector&) = delete;

  // The key of one event taken from the connection; none for any other event. A change of the
  // device hierarchy reloads the XTest devices.
  std::optional<RawKey> Read(_XEvent& event);

 private:
  RawKeySelector(Connection& c, int opcode) : c_(c), opcode_(opcode) {}
  void LoadXTestDevices();

  Connection& c_;
  int opcode_;
  std::vector<int> xtest_devices_;
};

// A connection of its own and a thread that delivers its raw key events.
class RawKeyWatcher {
 public:
  // Connects to display_name ("" for $DISPLAY) and selects the events; they are kept until Start.
  // Errors: as Connection::Open, kErrNoXInput2.
  static base::Result<std::unique_ptr<RawKeyWatcher>> Open(std::string_view display_name = "");
  ~RawKeyWatcher();  // closes
  RawKeyWatcher(const RawKeyWatcher&) = delete;
  RawKeyWatcher& operator=(const RawKeyWatcher&) = delete;

  // The first keycode of each keysym name that the keyboard has.
  std::vector<KeyCode> Keycodes(std::span<const std::string_view> keysym_names);
  // The keys down right now.
  std::vector<KeyCode> DownNow();
  // Starts delivering events to on_key; once.
  void Start(std::function<void(const RawKey&)> on_key);
  // Ends the thread; once. No callback runs after it returns.
  void Close();

  struct Impl;

 private:
  explicit RawKeyWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::platform::x11
