#include "app/desktop/cmd/duvi-rererid/gui_controller.h"

#include <iostream>
#include <utility>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/json.h"

namespace zuvi::desktopcli {

void GuiController::RequestQuit() {
  if (quit_.quitting()) return;
  if (!session_.RequestQuit()) return;  // the running request asks again when it ends
  quit_.QuitGoesAhead();
  if (quit_.TellsHelperQuit(!deps_.session.Done())) {
    auto [ctx, cancel] = base::WithTimeout(deps_.session, kHelperQuitMs);
    // Best effort: the window goes either way. A helper that did not take it keeps the tray,
    // the service and the shortcuts running, so the reason goes to the role's log.
    base::Status st = deps_.call_helper(ctx, "quit");
    if (!st && !st.error().Is(desktopprocess::kErrUnavailable)) {
      std::cerr << "duvi-rererid: the helper did not take the quit: " << st.error().message()
                << "\n";
    }
  }
  deps_.end_app();
}

bool GuiController::CloseRequested() {
  if (quit_.quitting()) return true;
  if (session_.has_main() && deps_.lightweight && deps_.lightweight() &&
      session_.RequestLightweightClose()) {
    if (deps_.window.redraw) deps_.window.redraw();
    return false;
  }
  // A running import stops first; the wizard asks again once it has.
  if (!session_.RequestSetupClose([this] { deps_.ui->Post([this] { (void)CloseRequested(); }); })) {
    if (deps_.window.redraw) deps_.window.redraw();
    return false;
  }
  CloseWindow();
  return false;
}

void GuiController::CloseWindow() {
  if (quit_.quitting()) return;
  quit_.WindowEnds(false);
  RequestQuit();
}

void GuiController::End(bool helper_quit) {
  if (quit_.quitting()) return;
  quit_.WindowEnds(helper_quit);
  RequestQuit();
}

bool GuiController::Activate(std::string_view action) {
  const bool loaded = session_.Activate(action);
  if (!deps_.window.exists()) return false;
  deps_.window.show_and_focus();
  return deps_.window.visible() && loaded;
}

guisession::GuiCommandHost GuiController::CommandHost() {
  guisession::GuiCommandHost h;
  h.wait_ready = deps_.wait_ready;
  h.run_on_ui = [ui = deps_.ui](const std::function<void()>& fn) { ui->RunAndWait(fn); };
  h.focused = [this] { return deps_.window.exists() && deps_.window.focused(); };
  h.activate = [this](std::string_view action) { return Activate(action); };
  h.end = [this](bool helper_quit) { End(helper_quit); };
  h.status_json = deps_.status_json;
  if (deps_.raise_above_main) {
    h.raise_update = [this](const base::Context&, const std::string& payload) -> base::Status {
      base::Result<base::json::Value> v = base::json::Parse(payload);
      base::Result<uint64_t> window = v && v->kind() == base::json::Value::Kind::kNumber
                                          ? v->ToUint64()
                                          : base::Result<uint64_t>(base::Err("not a number"));
      if (!window || *window == 0) return base::Err("invalid update window handle");
      return deps_.raise_above_main(*window);
    };
  }
  h.startup_token = deps_.startup_token;
  return h;
}

}  // namespace zuvi::desktopcli
