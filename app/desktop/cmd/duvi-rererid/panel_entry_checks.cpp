#include "app/desktop/cmd/duvi-rererid/panel_entry_checks.h"

#include <thread>

namespace zuvi::desktopcli {

base::Result<PanelEntryAnswers> RunPanelEntryChecks(const PanelEntryChecks& checks) {
  base::Status helper_state;
  PanelEntryAnswers answers;
  {
    std::jthread asking_helper([&] { helper_state = checks.helper(); });
    std::jthread asking_panel([&] { answers.panel_status = checks.panel_status(); });
    std::jthread capturing([&] { answers.captured = checks.capture(); });
    ZUVI_RETURN_IF_ERROR(checks.service());
    ZUVI_RETURN_IF_ERROR(checks.admission());
  }
  ZUVI_RETURN_IF_ERROR(helper_state);
  return answers;
}

}  // namespace zuvi::desktopcli
