// Ending a process that serves a role socket with a replaced or different build of this
// executable (used by the helper's takeover after an upgrade and by RetireStale).
//
// Thread safety: stateless; may run on any thread.
#pragma once

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::platform {
class UnixConn;
}

namespace zuvi::desktopprocess {

// Ends the server at the other end of conn unless it runs the build expected names. True when a
// process was ended; false without error when it runs this very build.
base::Result<bool> RetireStalePeer(const base::Context& ctx, const platform::UnixConn& conn,
                                   const Info& expected);

}  // namespace zuvi::desktopprocess
