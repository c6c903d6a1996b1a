// Request IDs of cue triggers: a prefix and 24 lower-case hexadecimal digits of 12 secure random
// bytes (libsodium).
//
// Thread safety: any thread.
#pragma once

#include <string>
#include <string_view>

namespace zuvi::cue {

std::string NewRequestID(std::string_view prefix);

}  // namespace zuvi::cue
