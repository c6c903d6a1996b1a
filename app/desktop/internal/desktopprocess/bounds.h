// How long a launch waits for its child to answer, and how long taking a role waits for the
// process that holds its lock to answer. The public entry points use the defaults; tests shorten
// them to reach the ends of those waits.
//
// Thread safety: plain values and the functions of desktopprocess.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"

namespace zuvi::desktopprocess {

struct Bounds {
  int64_t ready_ms = 30'000;       // a launched child until it answers
  int64_t holder_wait_ms = 5'000;  // the lock's holder until it answers, or a helper takeover
};

base::Result<Launched> LaunchWithin(const Bounds& bounds, const base::Context& ctx,
                                    std::string_view state_dir, std::string_view socket,
                                    std::string_view role, std::vector<std::string> env,
                                    const std::vector<std::string>& extra_args,
                                    platform::Standby* standby = nullptr);

base::Result<std::unique_ptr<Owner>> AcquireWithin(const Bounds& bounds, const base::Context& ctx,
                                                   std::string_view state_dir,
                                                   std::string_view role, Handler handler);

}  // namespace zuvi::desktopprocess
