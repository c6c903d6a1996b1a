// The release values fixed when the program is built, and the `version` command.
//
// Thread safety: everything here is immutable and may be read from any thread.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace zuvi::releaseinfo {

// The release version ("1.2.3"); exactly "dev" in a development build.
std::string_view Version();
// The build number as a decimal string.
std::string_view BuildNumber();
// The 40-character lower-case hexadecimal source commit.
std::string_view SourceSha();
// True unless Version() is exactly "dev".
bool IsRelease();

// Answers a version request: when args (without the executable's path) ask for the version, writes
// the answer to out and returns true; otherwise writes nothing and returns false. Write errors are
// ignored.
bool Print(std::ostream& out, std::string_view program, std::string_view product,
           std::span<const std::string> args);

}  // namespace zuvi::releaseinfo
