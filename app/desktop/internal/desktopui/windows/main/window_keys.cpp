#include "app/desktop/internal/desktopui/windows/main/window_keys.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/favorite.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/field.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/history_dock.h"

namespace zuvi::desktopui::mainwindow {

keyboard::KeyboardHooks WindowKeyHooks(shell::Shell& shell, ViewState& v) {
  keyboard::KeyboardHooks h;
  h.switch_workspace = [&shell](std::string_view page) { shell.SwitchWorkspace(page); };
  h.return_from_settings = [&shell] { shell.ReturnFromAside(); };
  h.toggle_favorite = [&v](std::string_view id) { history::ToggleFavorites(v, {std::string(id)}); };
  h.toggle_pin = [&v] { history::TogglePin(v); };
  h.copy_entry = [&v](std::string_view id) {
    SelectEntry(v, id);
    UseEntry(v);
  };
  h.request_delete = [&v](std::string_view id) { AskToDeleteEntries(v, {std::string(id)}); };
  h.open_tag_editor = [&v](std::string_view id) {
    SelectEntry(v, id);
    v.commands.Run<cmd::OpenTagEditor>(v);
  };
  h.focus_search = [&v] { search::FocusSearch(v); };
  h.toggle_dock_picker = [&v] { sending::ToggleDockPicker(v); };
  h.busy = [&v] { return v.live && ShowBusy(*v.live); };
  return h;
}

void BindWindowKeys(shell::Shell& shell, ViewState& v, keyboard::KeyboardState& state) {
  shell.SetWindowKeys([&shell, &v, &state](gui::Ui& ui) {
    const desktopkeys::Overrides& overrides = v.live->config.config.desktop.shortcuts;
    keyboard::BindKeyboardCommands(ui, v, state, overrides, WindowKeyHooks(shell, v));
  });
}

}  // namespace zuvi::desktopui::mainwindow
