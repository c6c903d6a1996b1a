#include "app/desktop/cmd/duvi-rererid/helper_watch.h"

#include <algorithm>
#include <iostream>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/clock.h"

namespace zuvi::desktopcli {

void WatchHelper(const base::Context& ctx, const std::string& dir, const std::string& socket) {
  bool seen = false;
  int64_t wait_ms = kHelperWatchMs;
  int64_t started_ns = 0;  // when the helper was last started here
  while (ctx.SleepFor(wait_ms)) {
    base::Result<bool> held = desktopprocess::BackgroundRoleOwnsLock(dir);
    if (!held) {
      std::cerr << "duvi-rererid: cannot check the helper role: " << held.error().message() << "\n";
      continue;
    }
    if (*held) {
      seen = true;
      // A helper that stays up ends the back-off.
      if (ctx.clock().MonotonicNanos() - started_ns >= kHelperStableMs * 1'000'000) {
        wait_ms = kHelperWatchMs;
      }
      continue;
    }
    if (!seen) continue;
    std::cerr << "duvi-rererid: the helper role is gone; starting it again\n";
    started_ns = ctx.clock().MonotonicNanos();
    // One that keeps ending soon after its start is started less and less often.
    wait_ms = std::min(wait_ms * 2, kMaxHelperWatchMs);
    auto [c, done] = base::WithTimeout(ctx, desktopprocess::kExchangeDeadlineMs);
    base::Result<desktopprocess::Info> started =
        desktopprocess::Launch(c, dir, socket, "helper", {"--background"});
    if (!started && !ctx.Done()) {
      std::cerr << "duvi-rererid: the helper role could not start again: "
                << started.error().message() << "\n";
    }
  }
}

}  // namespace zuvi::desktopcli
