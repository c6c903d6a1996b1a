// Whether this device is on a network at all, as its interfaces tell: an interface that is up and
// not the loopback, with an address that reaches beyond its own link.
#pragma once

#include <functional>
#include <span>

#include "platform/tcp.h"

namespace zuvi::desktopui::devices {

bool OnNetwork(std::span<const platform::NetInterface> interfaces);

// The check of the host's interfaces now; an interface list that cannot be read counts as a
// network (the service's own account then stands).
bool HostOnNetwork();

// What the pairing views ask; tests put a stand-in in its place.
using NetworkCheck = std::function<bool()>;

}  // namespace zuvi::desktopui::devices
