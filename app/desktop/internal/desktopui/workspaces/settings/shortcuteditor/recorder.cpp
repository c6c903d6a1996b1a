#include "app/desktop/internal/desktopui/workspaces/settings/shortcuteditor/recorder.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/keyboard/strokes.h"
#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/text.h"

namespace zuvi::desktopui::shortcuteditor {
namespace {

// The form two bindings are compared by: physical when it normalises, else the text itself.
std::string SameKeysForm(std::string_view binding) {
  base::Result<std::string> canonical = desktopkeys::Normalize(binding);
  if (!canonical) return std::string(binding);
  return desktopkeys::Physical(*canonical);
}

}  // namespace

std::vector<std::string> DisplayedBindings(const config::Desktop& desktop,
                                           const desktopkeys::Action& action) {
  return desktopkeys::EffectiveBindings(action, desktop.shortcuts, desktop.quick_panel_shortcut);
}

std::vector<std::string> MergeShortcutBinding(const std::vector<std::string>& list, int index,
                                              std::string_view binding) {
  std::vector<std::string> merged = list;
  if (index < 0 || static_cast<size_t>(index) >= merged.size()) {
    merged.emplace_back(binding);
  } else {
    merged[static_cast<size_t>(index)] = std::string(binding);
  }
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (std::string& b : merged) {
    std::string form = SameKeysForm(b);
    if (std::find(seen.begin(), seen.end(), form) != seen.end()) continue;
    seen.push_back(std::move(form));
    out.push_back(std::move(b));
  }
  return out;
}

bool HandleShortcutRecordInput(Recorder& recorder, const gui::KeyPress& press) {
  if (press.key == gui::KeyCode::kTab) return false;
  if (press.repeat) return true;
  if (press.mods == gui::kModNone && press.key == gui::KeyCode::kEnter) {
    recorder.confirm = true;
    return true;
  }
  if (press.mods == gui::kModNone && press.key == gui::KeyCode::kEscape) {
    recorder.Close();
    return true;
  }
  std::string stroke = keyboard::RecordStroke(press.key, press.mods);
  if (stroke.empty()) {
    // A key the window has no name for. With a modifier held it is most likely that modifier
    // going down, the start of a combination; on its own it is a key no shortcut can hold.
    if (press.mods == gui::kModNone) recorder.unbindable = true;
    return true;
  }
  if (recorder.value.find(' ') != std::string::npos) recorder.value.clear();
  recorder.value = std::string(base::TrimSpace(recorder.value + " " + stroke));
  recorder.error.clear();
  recorder.unbindable = false;
  return true;
}

bool ApplyShortcut(ViewState& v, Recorder& recorder, config::Config& cfg, std::string_view id,
                   std::optional<std::vector<std::string>> list) {
  desktopkeys::Overrides next = cfg.desktop.shortcuts;
  if (list) {
    next[std::string(id)] = std::move(*list);
  } else {
    next.erase(std::string(id));
  }
  if (!desktopkeys::Validate(next, cfg.desktop.quick_panel_shortcut)) {
    std::string message = Tr(v, kConflictMessage);
    if (recorder.open() && recorder.id == id) {
      recorder.error = message;
    } else {
      if (v.live) v.live->message = message;
      ToastWarning(v, message, {.ID = std::string(kConflictToastID)});
    }
    return false;
  }
  cfg.desktop.shortcuts = std::move(next);
  recorder.Close();
  return true;
}

}  // namespace zuvi::desktopui::shortcuteditor
