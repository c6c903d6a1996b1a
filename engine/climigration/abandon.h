// Giving up a pending migration whose source can never complete (a damaged or lost data
// directory), so that the profile can import another source.
//
// Thread safety: Abandon takes the profile's service-transition lock, so it waits for an import
// into the same profile to end.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/climigration/state.h"

namespace zuvi::climigration {

inline const base::ErrorKind kErrNothingPending{"no pending migration to abandon"};

// Drops the pending migration of the profile in dir and returns the state it had. What that
// migration imported stays in the history. A profile that was set up before the migration began
// returns to a complete state (its outcome kept, "fresh" when it had none); any other loses the
// state file, so that setup runs again.
base::Result<State> Abandon(const base::Context& ctx, std::string_view dir);

}  // namespace zuvi::climigration
