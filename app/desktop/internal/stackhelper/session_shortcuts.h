// The floating stack's session keys: the accelerators that move the cursor, paste the current
// item and end the session while a session runs, from the defaults of a platform or from the
// user's desktop.shortcuts overrides.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/desktopkeys/desktopkeys.h"

namespace zuvi::stackhelper {

// Accelerator texts of desktopkeys::Accelerator ("shift+left", "ctrl+alt+shift+v").
struct SessionShortcuts {
  std::vector<std::string> Prev;
  std::vector<std::string> Next;
  std::vector<std::string> Paste;
  std::vector<std::string> Exit;
  bool operator==(const SessionShortcuts&) const = default;
  bool Empty() const { return Prev.empty() && Next.empty() && Paste.empty() && Exit.empty(); }
};

// The defaults of platform ("windows", "darwin", "linux"); a Linux session under Wayland
// (wayland set) has none, since global keys cannot be grabbed there.
SessionShortcuts defaultSessionShortcutsFor(std::string_view platform, bool wayland);
// The coordinator's built-in default: the "windows" set.
SessionShortcuts DefaultSessionShortcuts();

// The stack.* entries of desktop.shortcuts over the table's defaults: an entry present with an
// empty list removes that key; bindings that do not normalise or take two strokes are skipped.
SessionShortcuts SessionShortcutsFromOverrides(const desktopkeys::Overrides& overrides);

// What a session key does.
enum class SessionKeyAction { kPrev, kNext, kPaste, kExit };

// One key of a session and its action.
struct SessionKey {
  std::string key;
  SessionKeyAction action = SessionKeyAction::kPaste;
  bool operator==(const SessionKey&) const = default;
};

// The keys a session binds, in registration order: with two or more items (many) the Prev and
// Next keys, then the Paste and Exit keys. Empty accelerators are skipped, and a key listed more
// than once keeps its first action.
std::vector<SessionKey> SessionKeysFor(const SessionShortcuts& shortcuts, bool many);

}  // namespace zuvi::stackhelper
