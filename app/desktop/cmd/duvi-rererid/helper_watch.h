// The view roles (the main window's and the quick panel's) keep the helper running: it captures
// the clipboard and keeps the service, so a helper that is gone while a view runs (killed, or
// crashed) is started again through the same start path the launcher takes. A helper that quits
// on purpose closes the views before it lets its lock go, so only one that died is restarted; and
// a view that never saw a helper (started on its own) starts none.
//
// Thread safety: WatchHelper runs on a thread of its own until ctx ends.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"

namespace zuvi::desktopcli {

inline constexpr int64_t kHelperWatchMs = 250;
inline constexpr int64_t kMaxHelperWatchMs = 30'000;
inline constexpr int64_t kHelperStableMs = 60'000;

// Checks the helper's lock every 250 ms until ctx ends, and starts the helper again (in the
// background) each time it is found gone after it was once seen running. A helper that ends
// again within a minute of such a start doubles the time to the next check, up to 30 s. Every
// failure is written to standard error (the role's log) and a later check tries again.
void WatchHelper(const base::Context& ctx, const std::string& dir, const std::string& socket);

}  // namespace zuvi::desktopcli
