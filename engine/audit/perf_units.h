// Units and runtime classes shared by the performance tracker and its reports.
#pragma once

#include <cstdint>
#include <string_view>

namespace zuvi::engine::audittrail {

inline constexpr int64_t kNsPerMs = 1'000'000;

// Whether a runtime's processes are measured through the operating system (the engine's own
// process and process plugins) rather than by the wall time spent in their calls.
inline bool OSMeasured(std::string_view runtime) { return runtime == "proc" || runtime == "core"; }

}  // namespace zuvi::engine::audittrail
