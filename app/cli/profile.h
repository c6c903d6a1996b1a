// What the commands share: the profile's files and the error line.
#pragma once

#include <string>
#include <string_view>

#include "app/cli/cli.h"

namespace zuvi::cli {

// Whether the profile directory exists already (without creating it).
bool ProfileExists(const localpaths::Environment& env);
std::string ConfigPath(std::string_view dir);
// Writes "<program>: <message>" to the error stream and returns kExitFailure.
int Fail(std::string_view program, Io& io, const base::Error& err);
int Fail(std::string_view program, Io& io, std::string_view message);

}  // namespace zuvi::cli
