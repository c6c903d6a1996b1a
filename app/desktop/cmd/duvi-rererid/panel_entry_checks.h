// The checks the quick panel's command-line entry makes before it opens the panel: the running
// service is this profile's and may serve a panel, the profile's setup admits it, and the helper
// does not pause desktop integration. The quick-panel role's status, which the opening needs
// first, is asked beside them.
//
// The service, the helper and the panel role are separate processes and no question depends on
// another's answer, so the three are asked at once; the answers are judged in the order service,
// setup admission (a local check, made once the service has answered), helper, and the first
// failure is the result.
//
// Thread safety: RunPanelEntryChecks calls service and admission on its caller's thread and
// helper and panel_status on threads of their own, all returned before it returns.
#pragma once

#include <functional>

#include "app/desktop/internal/helper/runtime.h"
#include "base/error.h"

namespace zuvi::desktopcli {

struct PanelEntryChecks {
  std::function<base::Status()> service;
  std::function<base::Status()> admission;
  std::function<base::Status()> helper;
  std::function<helper::PanelStatusReply()> panel_status;
};

// The panel role's status once every check passed, else the first failure.
base::Result<helper::PanelStatusReply> RunPanelEntryChecks(const PanelEntryChecks& checks);

}  // namespace zuvi::desktopcli
