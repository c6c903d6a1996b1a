#include "engine/climigration/abandon.h"

#include "base/defer.h"
#include "base/fs.h"
#include "internal/servicelaunch/servicelaunch.h"

namespace zuvi::climigration {

base::Result<State> Abandon(const base::Context& ctx, std::string_view dir) {
  // A profile that does not exist has nothing pending; the lock below would create it.
  if (auto info = base::Stat(dir); !info || !info->IsDir()) {
    return base::Err(base::Error(kErrNothingPending));
  }
  auto unlock = servicelaunch::LockContext(ctx, dir);
  if (!unlock) {
    if (ctx.Done()) return base::Err(ctx.Err().error());
    return base::Err("cannot acquire profile transition lock");
  }
  base::Defer release([&unlock] { (*unlock)(); });
  ZUVI_ASSIGN_OR_RETURN(State pending, Read(dir));
  if (pending.status != "pending") return base::Err(base::Error(kErrNothingPending));
  if (pending.initialized) {
    State done;
    done.status = "complete";
    done.outcome = pending.outcome.empty() ? "fresh" : pending.outcome;
    ZUVI_RETURN_IF_ERROR(Write(dir, done));
    return pending;
  }
  const std::string file = std::string(dir) + "/" + std::string(kStateFile);
  if (auto st = base::Remove(file); !st && !st.error().Is(base::kErrNotExist)) {
    return base::Err(base::Wrap(st.error(), "cannot remove the migration state"));
  }
  return pending;
}

}  // namespace zuvi::climigration
