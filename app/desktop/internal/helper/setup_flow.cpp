// The helper's view of the profile's setup state, read from disk on every call so that what the
// wizard in the gui process records is seen at once.
#include <memory>
#include <string>

#include "app/desktop/internal/desktopstartup/desktopstartup.h"
#include "app/desktop/internal/helper/deps.h"
#include "app/desktop/internal/setupflow/flow.h"

namespace zuvi::helper {

SetupOps FlowSetupOps() {
  SetupOps ops;
  ops.required = [](const std::string& dir) -> base::Result<bool> {
    ZUVI_ASSIGN_OR_RETURN(auto flow, setupflow::Flow::Open(dir));
    return flow->Required();
  };
  ops.kind = [](const std::string& dir) -> base::Result<std::string> {
    ZUVI_ASSIGN_OR_RETURN(auto flow, setupflow::Flow::Open(dir));
    return desktopstartup::KindOf({.migration_pending = flow->MigrationPending(),
                                   .setup_required = flow->Required(),
                                   .source = flow->State().source});
  };
  ops.admission = [](const std::string& dir) { return setupflow::CheckAdmission(dir); };
  ops.complete = [](const base::Context& ctx, const std::string& dir,
                    bool skip_migration) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(auto flow, setupflow::Flow::Open(dir));
    return flow->Complete(ctx, skip_migration);
  };
  ops.begin_migration = [](const base::Context& ctx, const std::string& dir) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(auto flow, setupflow::Flow::Open(dir));
    return flow->BeginMigration(ctx);
  };
  return ops;
}

}  // namespace zuvi::helper
