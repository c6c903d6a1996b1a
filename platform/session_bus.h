// Finding the desktop session's message bus.
//
// Thread safety: both functions read the environment and the file system only.
#pragma once

#include <string>

namespace zuvi::platform {

// The session bus's address: the given one, else DBUS_SESSION_BUS_ADDRESS, else the user's bus in
// the runtime directory; empty when there is none.
std::string SessionBusAddress(const std::string& given);

// Whether a bus may listen at address: a "unix:path=" socket must exist (the bus library keeps the
// half-made connection of a refused dial), any other form is tried.
bool SessionBusMayListen(const std::string& address);

}  // namespace zuvi::platform
