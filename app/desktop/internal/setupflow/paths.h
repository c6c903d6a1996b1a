// Path helpers shared by the flow, the admission check and the run.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::setupflow::internal {

// dir made absolute against the working directory (lexically normal, no trailing slash).
base::Result<std::string> Absolute(std::string_view dir);
std::string Join(std::string_view dir, std::string_view name);

}  // namespace zuvi::setupflow::internal
