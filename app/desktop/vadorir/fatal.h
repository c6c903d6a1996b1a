// Programming errors of the kits (an unknown token, variant or size; a missing required value):
// the process stops with a fixed message. Malformed user data never comes here.
//
// Thread safety: callable from any thread.
#pragma once

#include <string_view>

namespace zuvi::vadorir {

// Writes the message (already beginning "vadorir: " or "desktopkit: ") and aborts.
[[noreturn]] void Fatal(std::string_view message);
// Fatal(prefix + name).
[[noreturn]] void Fatal(std::string_view prefix, std::string_view name);

}  // namespace zuvi::vadorir
