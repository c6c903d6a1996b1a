// What the update role's tests and the role process they start agree on.
#pragma once

#include <cstdint>
#include <string_view>

namespace zuvi::updaterole::testing {

inline constexpr uint8_t kSignerSeed = 5;
inline constexpr std::string_view kCurrentVersion = "2.4.0-build.7";

}  // namespace zuvi::updaterole::testing
