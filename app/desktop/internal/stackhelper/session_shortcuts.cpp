#include "app/desktop/internal/stackhelper/session_shortcuts.h"

#include <algorithm>

namespace zuvi::stackhelper {
namespace {

// Appends the accelerator of one binding; skips what does not normalise, takes two strokes,
// converts to nothing or is already listed.
void AddBinding(std::vector<std::string>& out, std::string_view binding) {
  base::Result<std::string> canonical = desktopkeys::Normalize(binding);
  if (!canonical || canonical->find(' ') != std::string::npos) return;
  const std::string physical = desktopkeys::Physical(*canonical);
  if (physical.empty()) return;
  std::string accelerator = desktopkeys::Accelerator(physical);
  if (accelerator.empty() || std::find(out.begin(), out.end(), accelerator) != out.end()) return;
  out.push_back(std::move(accelerator));
}

std::vector<std::string> Keys(std::initializer_list<std::string_view> bindings) {
  std::vector<std::string> out;
  for (std::string_view b : bindings) AddBinding(out, b);
  return out;
}

}  // namespace

SessionShortcuts defaultSessionShortcutsFor(std::string_view platform, bool wayland) {
  if (platform == "linux" && wayland) return {};
  SessionShortcuts s;
  s.Prev = Keys({"shift+arrowleft", "shift+arrowup"});
  s.Next = Keys({"shift+arrowright", "shift+arrowdown"});
  s.Paste = Keys({platform == "darwin" ? "super+ctrl+shift+v" : "ctrl+alt+shift+v"});
  s.Exit = Keys({"escape"});
  return s;
}

SessionShortcuts DefaultSessionShortcuts() { return defaultSessionShortcutsFor("windows", false); }

SessionShortcuts SessionShortcutsFromOverrides(const desktopkeys::Overrides& overrides) {
  auto list = [&](std::string_view id) {
    std::vector<std::string> out;
    const desktopkeys::Action* action = desktopkeys::FindAction(id);
    if (action == nullptr) return out;
    auto it = overrides.find(std::string(id));
    const std::vector<std::string>& bindings =
        it != overrides.end() ? it->second : action->defaults;
    for (const std::string& b : bindings) AddBinding(out, b);
    return out;
  };
  return {list("stack.prev"), list("stack.next"), list("stack.paste"), list("stack.exit")};
}

std::vector<SessionKey> SessionKeysFor(const SessionShortcuts& shortcuts, bool many) {
  std::vector<SessionKey> out;
  auto add = [&](const std::vector<std::string>& list, SessionKeyAction action) {
    for (const std::string& k : list) {
      if (k.empty() ||
          std::any_of(out.begin(), out.end(), [&](const SessionKey& b) { return b.key == k; })) {
        continue;
      }
      out.push_back({k, action});
    }
  };
  if (many) {
    add(shortcuts.Prev, SessionKeyAction::kPrev);
    add(shortcuts.Next, SessionKeyAction::kNext);
  }
  add(shortcuts.Paste, SessionKeyAction::kPaste);
  add(shortcuts.Exit, SessionKeyAction::kExit);
  return out;
}

}  // namespace zuvi::stackhelper
