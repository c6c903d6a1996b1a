#include "app/desktop/cmd/duvi-rererid/panel_entry_checks.h"

#include <thread>

namespace zuvi::desktopcli {

base::Result<helper::PanelStatusReply> RunPanelEntryChecks(const PanelEntryChecks& checks) {
  base::Status helper_state;
  helper::PanelStatusReply panel_status;
  {
    std::jthread asking_helper([&] { helper_state = checks.helper(); });
    std::jthread asking_panel([&] { panel_status = checks.panel_status(); });
    ZUVI_RETURN_IF_ERROR(checks.service());
    ZUVI_RETURN_IF_ERROR(checks.admission());
  }
  ZUVI_RETURN_IF_ERROR(helper_state);
  return panel_status;
}

}  // namespace zuvi::desktopcli
