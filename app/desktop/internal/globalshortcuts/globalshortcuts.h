// The helper's system-wide shortcuts: the registry that turns the global actions of the shortcut
// table into keys registered with the windowing system and turns key presses back into the
// helper's actions (two-stroke chords included), and the shortcut status that the settings pages
// show (what the user asked for, what is in force, and why not), with the modifier double-tap
// watcher that goes with it.
//
//   GlobalShortcuts shortcuts(registrar, base::RealClock());
//   ShortcutKeeper keeper(shortcuts, hooks);
//   ShortcutStatus s = keeper.Compute({.retry = false, .paused = false, .ready = true}, handlers,
//                                     config.desktop);
//
// Keys are registered through a KeyRegistrar (the X11 grabs of x11_registrar.h, a fake in tests).
// A registration error undoes the registrations of that Apply: the keys of the previous
// configuration stay registered and in force.
//
// Thread safety: none. Apply, Press and Compute run on the GUI main thread only (registrars deliver
// presses there).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localconfig/model.h"

namespace zuvi::globalshortcuts {

// A second stroke is accepted this long after the first.
inline constexpr int64_t kChordWaitMs = 1000;

inline constexpr std::string_view kTextDoubleTapFailed =
    "无法启用双击修饰键。请检查系统权限或会话类型后重试。";
inline constexpr std::string_view kTextRegistrationFailed =
    "快捷键注册失败。原快捷键保持有效。请检查冲突后重试。";
inline constexpr std::string_view kTextSuperVRefreshFailed = "无法重新注册 Win+V。请重试。";

// The key the system's own clipboard shortcut uses; it has its own registration path.
inline constexpr std::string_view kSuperV = "super+v";

inline const base::ErrorKind kErrNoDoubleTap{"modifier double taps cannot be watched here"};

// Registers one physical combination ("ctrl+alt+v") with the windowing system.
class KeyRegistrar {
 public:
  virtual ~KeyRegistrar() = default;
  // on_press runs on the GUI main thread for every press. Returns the function that unregisters
  // the key. Errors: the key is malformed, already registered, or refused by the system.
  virtual base::Result<std::function<void()>> Register(std::string_view combination,
                                                       std::function<void()> on_press) = 0;
  // Starts watching double taps of modifier ("alt", "control", "meta"); on_tap runs on the GUI
  // main thread for each. Returns the function that stops the watcher (once; no tap runs after
  // it). Errors: the session cannot watch the keyboard (this default), an unknown modifier.
  virtual base::Result<std::function<void()>> WatchDoubleTap(std::string_view modifier,
                                                             std::function<void()> on_tap);
};

// The helper's handlers by action ID (global.toggleQuickPanel, global.showMainWindow, ...).
using Handlers = std::map<std::string, std::function<void()>, std::less<>>;

class GlobalShortcuts {
 public:
  GlobalShortcuts(KeyRegistrar& registrar, base::Clock& clock);
  ~GlobalShortcuts();  // unregisters every key
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Registers the effective bindings of the global actions (none with disabled set). Errors: the
  // first binding that does not normalise (nothing changes), or the first refused key (the
  // previous keys stay).
  base::Status Apply(bool disabled, const Handlers& handlers, const config::Desktop& desktop);
  // A registered key (physical combination) was pressed.
  void Press(std::string_view key);
  bool Registered(std::string_view key) const { return keys_.count(std::string(key)) > 0; }
  size_t key_count() const { return keys_.size(); }

 private:
  struct Command {
    std::string first;
    std::string second;  // empty for a one-stroke binding
    std::function<void()> run;
  };
  KeyRegistrar& registrar_;
  base::Clock& clock_;
  std::vector<Command> commands_;
  std::map<std::string, std::function<void()>> keys_;  // physical combination -> unregister
  std::string leader_;
  int64_t deadline_ = 0;
};

// The shortcut part of the helper's status.
struct ShortcutStatus {
  std::string requested;
  std::string effective;
  std::string error;
  friend bool operator==(const ShortcutStatus&, const ShortcutStatus&) = default;
};

// What the status computation needs besides the registry.
struct ShortcutHooks {
  // Starts the double-tap watcher of a modifier ("alt", "control", "meta") that calls on_tap;
  // returns its stop function, or none when it could not start.
  std::function<std::optional<std::function<void()>>(std::string_view modifier,
                                                     std::function<void()> on_tap)>
      watch_modifier;
  // Re-checks the Super+V registration; may be absent.
  std::function<base::Status()> refresh_super_v;
  // Called when the helper is not paused, after Apply (say, to rewrite a compositor's binding
  // file on a Wayland session); may be absent.
  std::function<void(const config::Desktop&)> after_apply;
  // Carries the helper's start-up log, into which a Super+V refresh is marked.
  base::Context log = base::Context::Background();
};

struct StatusRequest {
  bool retry = false;   // the user asked to retry
  bool paused = false;  // the helper is paused for a migration
  bool ready = false;   // the helper has become ready
};

class ShortcutKeeper {
 public:
  ShortcutKeeper(GlobalShortcuts& shortcuts, ShortcutHooks hooks);
  ~ShortcutKeeper();  // stops the double-tap watcher
  ShortcutKeeper(const ShortcutKeeper&) = delete;
  ShortcutKeeper& operator=(const ShortcutKeeper&) = delete;

  // Applies desktop and returns the status. The double tap asks handlers' global.toggleQuickPanel
  // to run (on_double_tap, when given, replaces it).
  ShortcutStatus Compute(const StatusRequest& request, const Handlers& handlers,
                         const config::Desktop& desktop, std::function<void()> on_double_tap = {});

  const std::string& watched_modifier() const { return watched_; }
  // Stops the double-tap watcher (the application quits).
  void StopWatching();

 private:
  GlobalShortcuts& shortcuts_;
  ShortcutHooks hooks_;
  std::string effective_;
  std::string watched_;
  std::function<void()> stop_watch_;
  bool refreshed_ = false;
};

// The quick-panel shortcut as the user configured it: its desktop.shortcuts entry joined with
// " / ", else desktop.quick_panel_shortcut.
std::string RequestedText(const config::Desktop& desktop);

}  // namespace zuvi::globalshortcuts
