// The shortcut editor's model: the recorder a chip opens, the keys it records, and how a recorded
// binding joins an action's list and is checked against every other binding before it lands in
// the settings' working copy under desktop.shortcuts.
//
// Thread safety: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/input.h"
#include "internal/desktopkeys/desktopkeys.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::shortcuteditor {

// The one message every refused binding shows, whatever the check found.
inline constexpr std::string_view kConflictMessage = "此快捷键与现有绑定冲突。";
inline constexpr std::string_view kConflictToastID = "shortcut-conflict";
inline constexpr std::string_view kUnbindableKeyText =
    "此按键不能用作快捷键，请使用字母、数字、功能键、方向键或编辑键。";

// The open recorder: the chip (action and position in its list, -1 for "+" and "关闭"), the
// strokes recorded so far ("", one stroke, or two joined by a space), its error, and Enter's
// request to confirm, taken when the recorder is next drawn. An empty id: closed.
struct Recorder {
  std::string id;
  int index = -1;
  std::string value;
  std::string error;
  bool confirm = false;
  // The last key pressed is one no shortcut can hold (Pause, Menu, Print, a keypad key): the
  // recorder says so (kUnbindableKeyText) until a key is recorded.
  bool unbindable = false;

  bool open() const { return !id.empty(); }
  bool Records(std::string_view action, int chip) const { return id == action && index == chip; }
  void Close() { *this = {}; }
};

// The keys an action's row shows: its desktop.shortcuts entry when there is one (even empty),
// else, for the quick panel's toggle, a non-empty desktop.quick_panel_shortcut, else its defaults.
std::vector<std::string> DisplayedBindings(const config::Desktop& desktop,
                                           const desktopkeys::Action& action);

// list with binding put at index (appended for an index outside it), then duplicates removed by
// their physical form, the first occurrence kept as written.
std::vector<std::string> MergeShortcutBinding(const std::vector<std::string>& list, int index,
                                              std::string_view binding);

// One key press reaching the capture area; whether it was consumed. Tab passes on, a repeat is
// swallowed, plain Enter asks to confirm, plain Escape closes, a key no shortcut can hold is
// refused with its reason (a modifier going down is only held), anything else is recorded (a
// third stroke starts over).
bool HandleShortcutRecordInput(Recorder& recorder, const gui::KeyPress& press);

// Sets (a list, even empty) or removes (nullopt) the action's entry in the working copy after
// checking the whole map; true when the copy changed. A refusal leaves the copy as it was and
// shows the conflict message in the recorder when it is open for this action, else as the live
// message and a warning toast.
bool ApplyShortcut(ViewState& v, Recorder& recorder, config::Config& cfg, std::string_view id,
                   std::optional<std::vector<std::string>> list);

}  // namespace zuvi::desktopui::shortcuteditor
