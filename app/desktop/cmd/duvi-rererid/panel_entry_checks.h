// The checks the quick panel's command-line entry makes before it opens the panel: the running
// service is this profile's and may serve a panel, the profile's setup admits it, and the helper
// does not pause desktop integration. The quick-panel role's status, which the opening needs
// first, and the window that has the focus, which it then needs as its target, are taken beside
// them.
//
// The service, the helper, the panel role and the display server are separate processes and no
// question depends on another's answer, so all are asked at once; the answers are judged in the
// order service, setup admission (a local check, made once the service has answered), helper,
// and the first failure is the result.
//
// Thread safety: RunPanelEntryChecks calls service and admission on its caller's thread and
// helper, panel_status and capture on threads of their own, all returned before it returns.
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
  std::function<helper::PanelActivation()> capture;
};

struct PanelEntryAnswers {
  helper::PanelStatusReply panel_status;
  helper::PanelActivation captured;
};

// The panel role's status and the captured target once every check passed, else the first
// failure.
base::Result<PanelEntryAnswers> RunPanelEntryChecks(const PanelEntryChecks& checks);

}  // namespace zuvi::desktopcli
