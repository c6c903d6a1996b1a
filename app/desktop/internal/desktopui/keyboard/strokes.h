// The keyboard layer of the desktop's windows over binding text ("mod+shift+f", two strokes
// joined by a space): key strokes compared with key events, the stroke a key press records, the
// commands a set of bindings makes, the two-stroke matcher and the display of bindings.
//
//   std::vector<ShortcutCommand> cmds = ShortcutCommands(overrides, handlers);
//   if (ui.Shortcut(chord)) sequence.Take(now_ms, chord, cmds);
//
// Thread safety: the tables are built once and never change; a ShortcutSequence and its commands
// belong to the UI thread of the window that uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gui/input.h"
#include "internal/desktopkeys/desktopkeys.h"

namespace zuvi::desktopui::keyboard {

// A pending second stroke is awaited this long after the first (strictly within).
inline constexpr int64_t kSecondStrokeMs = 1000;

// One concrete stroke; the zero key is no stroke. Shift counts (Ctrl+Shift+K is not Ctrl+K).
using Stroke = gui::KeyChord;

struct ShortcutCommand {
  Stroke first;
  Stroke second;  // the zero stroke for a single-stroke command
  std::function<void()> run;
};

// The key of a lower-case key name ("enter", "arrowleft", "comma", "f5", "k", "7"), or kUnknown.
gui::KeyCode KeyOfName(std::string_view name);
// The name of a key, or "" for a key without one.
std::string_view NameOfKey(gui::KeyCode key);

// One stroke of normalised binding text; the empty text, or a key name not in the table, gives
// the zero key. "mod" is Ctrl.
Stroke ParseStroke(std::string_view text);
// The binding text of a key press ("ctrl+alt+k", "shift+f5", "k"); "" for a key without a name.
// Modifiers come in the order ctrl, alt, shift, super; "mod" is never produced.
std::string RecordStroke(gui::KeyCode key, uint8_t mods);

// The commands of every action of the table that has a handler, in table order and, within one
// action, in binding order: the override list when the action has one (even an empty one), else
// its defaults; bindings that do not normalise are skipped.
std::vector<ShortcutCommand> ShortcutCommands(
    const desktopkeys::Overrides& overrides,
    const std::map<std::string, std::function<void()>, std::less<>>& handlers,
    std::span<const desktopkeys::Action> table = desktopkeys::Actions());
// The command list of one set of bindings with one handler (appended to out).
void AppendCommands(const std::vector<std::string>& bindings, const std::function<void()>& run,
                    std::vector<ShortcutCommand>& out);

// The two-stroke matcher's memory between key presses.
class ShortcutSequence {
 public:
  // Matches stroke at now_ms: completes a pending two-stroke command, else runs (or, for a
  // two-stroke command, arms) the first command that starts with it. True when the stroke was
  // used. Every stroke ends what was pending, whatever happens next.
  bool Take(int64_t now_ms, Stroke stroke, const std::vector<ShortcutCommand>& commands);
  void Clear() { *this = {}; }
  bool pending() const { return first_.key != gui::KeyCode::kUnknown; }

 private:
  Stroke first_;
  int64_t until_ms_ = 0;
};

// The display text of bindings: "Ctrl+Shift+F / Ctrl+=", two strokes "Ctrl+K Ctrl+C"; a binding
// that does not normalise shows as stored.
std::string FormatShortcutBindings(const std::vector<std::string>& bindings);
// An action's current keys for hints (its override list when present, else its defaults); "" for
// an action that is not in the table.
std::string ShortcutHint(const desktopkeys::Overrides& overrides, std::string_view action_id,
                         std::span<const desktopkeys::Action> table = desktopkeys::Actions());

}  // namespace zuvi::desktopui::keyboard
