#include "app/desktop/internal/desktopui/keyboard/commands.h"

#include <algorithm>
#include <array>

#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::keyboard {

namespace {

constexpr std::array<std::string_view, 8> kEveryPage = {
    "nav.settings", "global.zoomIn", "global.zoomOut", "nav.allHistory",
    "nav.devices",  "nav.plugins",   "nav.audit",      "nav.favorites"};
constexpr std::array<std::string_view, 7> kHistoryPage = {
    "nav.toggleSidebar",  "clipboard.favorite", "clipboard.search", "clipboard.toggleLayout",
    "clipboard.editTags", "clipboard.actions",  "clipboard.send"};

bool Contains(std::span<const std::string_view> ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void Call(const std::function<void()>& f) {
  if (f) f();
}
void Call(const std::function<void(std::string_view)>& f, std::string_view arg) {
  if (f) f(arg);
}

// Back to the history with one navigation item selected and its filters cleared.
void OpenHistory(ViewState& v, const KeyboardHooks& hooks, std::string_view nav) {
  Call(hooks.switch_workspace, "history");
  v.commands.Run<cmd::SetHistoryScope>(v, nav);
  v.commands.Run<cmd::ClearHistoryScopeFilters>(v);
  if (v.compact) v.sidebar_hidden = true;
}

std::string HoveredID(const ViewState& v) {
  return v.commands.Ask<cmd::HoveredHistoryItem>(std::string(), v);
}

}  // namespace

void RunKeyboardAction(ViewState& v, const KeyboardHooks& hooks, std::string_view id) {
  const Entry* selected = Current(v);
  if (id == "nav.settings") {
    if (v.page == "settings") {
      Call(hooks.return_from_settings);
    } else {
      Call(hooks.switch_workspace, "settings");
    }
  } else if (id == "global.zoomIn") {
    v.zoom_step = std::min(v.zoom_step + 1, kMaxZoomStep);
  } else if (id == "global.zoomOut") {
    v.zoom_step = std::max(v.zoom_step - 1, kMinZoomStep);
  } else if (id == "nav.allHistory") {
    OpenHistory(v, hooks, "all");
  } else if (id == "nav.favorites") {
    OpenHistory(v, hooks, "pinned");
  } else if (id == "nav.devices" || id == "nav.plugins" || id == "nav.audit") {
    Call(hooks.switch_workspace, id.substr(4));
  } else if (id == "nav.toggleSidebar") {
    v.sidebar_hidden = !v.sidebar_hidden;
  } else if (id == "clipboard.favorite") {
    if (selected != nullptr) Call(hooks.toggle_favorite, selected->id);
  } else if (id == "clipboard.search") {
    Call(hooks.focus_search);
  } else if (id == "clipboard.toggleLayout") {
    const bool grid = v.commands.Ask<cmd::HistoryLayout>(std::string(), std::as_const(v)) == "grid";
    v.commands.Run<cmd::SetHistoryLayout>(v, std::string_view(grid ? "list" : "grid"));
    v.commands.Run<cmd::CloseHistoryDetail>(v);
  } else if (id == "clipboard.editTags") {
    if (selected != nullptr && !(hooks.busy && hooks.busy())) {
      Call(hooks.open_tag_editor, selected->id);
    }
  } else if (id == "clipboard.send") {
    if (selected != nullptr) Call(hooks.toggle_dock_picker);
  } else if (id == "history:pin") {
    Call(hooks.toggle_pin);
  } else if (id == "history:copy-hover") {
    if (const std::string h = HoveredID(v); !h.empty()) Call(hooks.copy_entry, h);
  } else if (id == "history:delete-hover") {
    if (const std::string h = HoveredID(v); !h.empty()) Call(hooks.request_delete, h);
  } else if (id == "history:quicklook") {
    if (selected != nullptr &&
        (selected->kind == kKindImage || selected->picture || selected->image)) {
      v.commands.Run<cmd::OpenQuickLook>(v);
    }
  } else if (id == "history:inspector") {
    if (v.commands.Ask<cmd::HistoryLayout>(std::string(), v) == "grid" && selected != nullptr)
      v.commands.Run<cmd::ToggleHistoryInspector>(v);
  }
  // "clipboard.actions" is the quick panel's action menu; the main window only takes its key.
}

void BindKeyboardCommands(gui::Ui& ui, ViewState& v, KeyboardState& state,
                          const desktopkeys::Overrides& overrides, const KeyboardHooks& hooks) {
  const bool history = v.page == "history";
  std::vector<ShortcutCommand> commands;
  // The commands only record which action ran; it runs after the matcher, outside the list.
  std::string ran;
  for (const desktopkeys::Action& a : desktopkeys::Actions()) {
    if (!Contains(kEveryPage, a.id) && !(history && Contains(kHistoryPage, a.id))) continue;
    auto o = overrides.find(a.id);
    AppendCommands(
        o != overrides.end() ? o->second : a.defaults, [&ran, id = a.id] { ran = id; }, commands);
  }
  if (history) {
    const std::pair<Stroke, std::string_view> fixed[] = {
        {{gui::KeyCode::kP, gui::kModCtrl}, "history:pin"},
        {{gui::KeyCode::kC, gui::kModNone}, "history:copy-hover"},
        {{gui::KeyCode::kD, gui::kModNone}, "history:delete-hover"},
        {{gui::KeyCode::kSpace, gui::kModNone}, "history:quicklook"},
        {{gui::KeyCode::kI, gui::kModCtrl | gui::kModAlt}, "history:inspector"},
    };
    for (const auto& [stroke, id] : fixed) {
      commands.push_back({stroke, {}, [&ran, id = std::string(id)] { ran = id; }});
    }
  }
  std::vector<Stroke> strokes;
  for (const ShortcutCommand& c : commands) {
    for (const Stroke& s : {c.first, c.second}) {
      if (s.key == gui::KeyCode::kUnknown) continue;
      if (std::find(strokes.begin(), strokes.end(), s) == strokes.end()) strokes.push_back(s);
    }
  }
  for (const Stroke& s : strokes) {
    if (ui.Shortcut(s)) {
      // A plain or Shift key while a text field has the focus belongs to the field.
      if ((s.mods & (gui::kModCtrl | gui::kModAlt | gui::kModSuper)) != 0 || !ui.FocusTakesText()) {
        state.sequence.Take(ui.FrameTime(), s, commands);
      } else {
        state.sequence.Clear();
      }
    } else if (ui.ShortcutTyped(s)) {
      state.sequence.Clear();  // typing in a field never runs a command
    }
    if (!ran.empty()) {
      const std::string id = std::move(ran);
      ran.clear();
      RunKeyboardAction(v, hooks, id);
    }
  }
}

}  // namespace zuvi::desktopui::keyboard
