// Facts about the machine the program runs on.
//
// Thread safety: may be called from any thread.
#pragma once

#include <string>

namespace zuvi::platform {

// The machine's host name as the system reports it, or "" when it cannot be read.
std::string HostName();

// The ID of this process.
int CurrentPid();

// The ID the kernel gave this boot of the machine, or "" when it cannot be read.
std::string BootId();

}  // namespace zuvi::platform
