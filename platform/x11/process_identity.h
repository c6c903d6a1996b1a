// The identity of a local process read from /proc: its start time (which tells a process from a
// later one that reused its PID), its executable and its short command name.
//
// Thread safety: plain values and functions without state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::platform::x11 {

struct ProcessIdentity {
  int pid = 0;
  uint64_t start_ticks = 0;  // clock ticks after boot at which the process started
  std::string exe_path;      // empty when /proc/<pid>/exe cannot be read (another user's process)
  std::string name;          // /proc/<pid>/comm without its line end
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// Reads the identity of pid. Errors: pid <= 0; the /proc read's error (a
// process that has ended gives a not-found error).
base::Result<ProcessIdentity> IdentifyProcess(int pid);

// The start time field of a /proc/<pid>/stat line; none when the line is malformed. The command
// name in parentheses may itself hold spaces and parentheses.
std::optional<uint64_t> ParseStatStartTicks(std::string_view stat_line);

}  // namespace zuvi::platform::x11
