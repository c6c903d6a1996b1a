// Diagnostics of the kits. Programming errors (an unknown token, variant or size; a missing required value):
// the process stops with a fixed message. Malformed user data never comes here.
//
// Thread safety: callable from any thread.
#pragma once

#include <string_view>

#include "base/log.h"

namespace zuvi::vadorir {

// Writes the message (already beginning "vadorir: " or "desktopkit: ") and aborts.
[[noreturn]] void Fatal(std::string_view message);
// Fatal(prefix + name).
[[noreturn]] void Fatal(std::string_view prefix, std::string_view name);

// Where the kits log what they draw in place of bad data (an unknown icon or toast status); not
// owned; nullptr: standard error. Each distinct report is written once per process.
void SetLogger(base::Logger* logger);
void LogOnce(std::string_view message, std::string_view name);

}  // namespace zuvi::vadorir
