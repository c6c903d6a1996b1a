#include "app/desktop/cmd/duvi-rererid/role_resources.h"

#include <utility>

namespace zuvi::desktopcli {

std::unique_ptr<resourcereport::Reporter> StartRoleResources(const base::Context& ctx,
                                                             std::string_view process_role,
                                                             std::string socket,
                                                             config::Manager& manager,
                                                             std::string_view initial_state) {
  resourcereport::Options o;
  o.role = std::string(process_role);
  o.socket = std::move(socket);
  o.settings = &manager;
  o.initial_state = std::string(initial_state);
  return resourcereport::Reporter::New(ctx, std::move(o));
}

}  // namespace zuvi::desktopcli
