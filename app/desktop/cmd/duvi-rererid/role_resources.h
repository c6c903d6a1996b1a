// The resource reporter of a view role process (resourcereport): the role's own CPU, memory and
// wakeups sent to the profile's service, attributed to whether the role's window is showing.
// Reporting follows telemetry.enabled and telemetry.metrics.enabled in the configuration.
//
// Thread safety: as resourcereport::Reporter.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/resourcereport/resourcereport.h"
#include "base/context.h"
#include "internal/localconfig/manager.h"

namespace zuvi::desktopcli {

// process_role "gui" or "quick_panel"; initial_state "foreground" or "background".
std::unique_ptr<resourcereport::Reporter> StartRoleResources(const base::Context& ctx,
                                                             std::string_view process_role,
                                                             std::string socket,
                                                             config::Manager& manager,
                                                             std::string_view initial_state);

}  // namespace zuvi::desktopcli
