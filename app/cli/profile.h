// What the commands share: the profile's files and the error line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/cli/cli.h"

namespace zuvi::cli {

// Whether the profile directory exists already (without creating it).
bool ProfileExists(const localpaths::Environment& env);
std::string ConfigPath(std::string_view dir);
// The most of a configuration file the tool reads (the service refuses larger files too).
inline constexpr size_t kMaxConfigFileBytes = 16 * 1024 * 1024;
// Writes "<program>: <message>" to the error stream and returns kExitFailure.
int Fail(std::string_view program, Io& io, const base::Error& err);
int Fail(std::string_view program, Io& io, std::string_view message);

}  // namespace zuvi::cli
