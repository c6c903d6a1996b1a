// The paste platform on an X11 desktop (an X session, or XWayland): captures the window that had
// the focus before the panel opened, checks later that it is still the same live window of the
// same process, gives the focus back to it, decides when a paste is safe, and sends the paste
// keystroke through XTest: Ctrl+V, or Shift+Insert with the text also offered as PRIMARY for a
// terminal emulator (x11_terminal.h). It also gives the panel its placement anchor (pointer, the
// target's frame, the monitors, and for the "caret" mode the caret found through the caret prober)
// and the key-state snapshots of the modifier double tap. The placement mode is asked for at each
// opening, so a change of the configured mode takes effect at the next opening.
//
// The target's identity is its owning process (X-Resource, else _NET_WM_PID) and that process's
// start time from /proc, so a window whose process ID now belongs to a newer process does not
// match. The name of a target is always "原应用"; no window title or process name is read.
//
// A Wayland session without XWayland has no X facility: Open fails with kErrUnsupportedSession.
//
// Thread safety: every method runs on the panel's UI thread (the connection is used by one thread),
// except Close, which is called once, last. The caret prober owns its own worker thread.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/internal/quickpanel/platform.h"
#include "app/desktop/internal/quickpanel/x11_caret.h"
#include "app/desktop/internal/quickpanel/x11_terminal.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"

namespace zuvi::quickpanel {

inline constexpr std::string_view kX11TargetName = "原应用";

// A reading of one modifier's keys for the double tap: the modifier is down; another key is down.
struct ModifierSnapshot {
  bool down = false;
  bool other = false;
};

// The keysym names of a double-tap modifier ("alt", "control", "meta"); empty for any other name.
std::span<const std::string_view> ModifierKeysyms(std::string_view name);

// The capability of reading modifier snapshots (the double-tap watcher asks for it).
class ModifierReader {
 public:
  virtual ~ModifierReader() = default;
  // A snapshot function for "alt", "control" or "meta"; empty for any other name. Each call of the
  // function reads the keyboard once; the function may be called from another thread and may
  // outlive the reader.
  virtual std::function<ModifierSnapshot()> ModifierSnapshots(std::string_view name) = 0;
};

struct X11PlatformOptions {
  std::string display;  // "" for $DISPLAY
  // The accessibility source of the caret for "caret" placements; none: the anchor never has a
  // caret. Its worker starts with the first caret probe.
  std::shared_ptr<CaretSource> caret_source;
  // How long an opening waits for the caret source (tests lengthen it).
  std::chrono::milliseconds caret_wait = kCaretWait;
  // Sends key events and returns how many were sent; default platform::x11::InjectKeys on the
  // platform's connection. Tests give a short sender here.
  std::function<size_t(std::span<const platform::x11::KeyEvent>)> send_keys;
};

class X11Platform final : public Platform,
                          public ForegroundHandoff,
                          public DirectPaster,
                          public ModifierReader,
                          public PositionResolver,
                          public DisplayLister {
 public:
  // Errors: kErrUnsupportedSession (wrapping the display's error) without a usable X display.
  static base::Result<std::unique_ptr<X11Platform>> Open(X11PlatformOptions options);
  ~X11Platform() override;

  base::Result<Target> Capture() override;
  base::Status Check(const Target& target) override;
  base::Status Activate(const Target& target) override;
  bool OwnsForeground() override;
  base::Result<bool> Ready(const Target& target) override;
  base::Status Paste(const Target& target) override;
  void Close() override;

  bool ActivateBeforeHide() override { return true; }
  base::Result<bool> DirectReady(const Target& target) override;
  base::Status PasteDirect(const Target& target) override;
  std::function<ModifierSnapshot()> ModifierSnapshots(std::string_view name) override;

  // A caret is kept only when the target still has the focus after the probe.
  std::pair<PlacementAnchor, bool> CapturePlacement(std::string_view mode,
                                                    const Target& target) override;
  // Each monitor is a display at scale 1 (the GUI framework's pixels are the screen's on X11),
  // with the work area the window manager leaves free and RandR's primary monitor.
  std::vector<Display> Displays() override;
  platform::x11::Connection& connection() { return *conn_; }

 private:
  X11Platform(X11PlatformOptions options, std::unique_ptr<platform::x11::Connection> conn);
  // The (pid, start time) of the process behind window; (0, 0) when unknown.
  std::pair<int64_t, uint64_t> Identity(uint64_t window);
  std::optional<uint64_t> Foreground();
  bool OwnedByUs(uint64_t window);
  size_t Send(std::span<const platform::x11::KeyEvent> events);
  // Sends events; on a short send, then the releases, so that no key is left down.
  base::Status SendAll(std::span<const platform::x11::KeyEvent> events,
                       std::span<const platform::x11::KeyEvent> releases);
  // The paste keystroke for target; held: the Ctrl keys the user holds down now.
  base::Status SendPaste(const Target& target, std::span<const platform::x11::KeyCode> held);
  bool IsTerminal(uint64_t window);
  // Shift+Insert, the clipboard's text offered as PRIMARY first; held Ctrl keys are lifted
  // around it and pressed again.
  base::Status SendTerminalPaste(std::span<const platform::x11::KeyCode> held);

  X11PlatformOptions options_;
  std::unique_ptr<platform::x11::Connection> conn_;
  std::unique_ptr<CaretProber> prober_;
  int64_t self_pid_ = 0;
  platform::x11::KeyCode ctrl_ = 0, v_ = 0, shift_ = 0, insert_ = 0;
  std::unique_ptr<PrimaryMirror> primary_;        // opened at the first paste into a terminal
  std::vector<platform::x11::KeyCode> blocking_;  // keys that hold a paste back
  std::vector<platform::x11::KeyCode> ctrl_keys_;
};

}  // namespace zuvi::quickpanel
