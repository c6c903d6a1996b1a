// This machine's address on the local network, as the page shows it in the example URL of a
// listener on all interfaces.
//
// Thread safety: FirstLANIPv4 is pure. DetectLANIPv4 may be called from any thread; the first call
// enumerates the interfaces and every later one returns that result.
#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "platform/tcp.h"

namespace zuvi::desktopui::externalapi {

// The first IPv4 address (plain or IPv4-mapped) of an interface that is up and not a loopback,
// in the order given, skipping loopback (127.0.0.0/8) and link-local (169.254.0.0/16) addresses;
// empty when there is none.
std::string FirstLANIPv4(std::span<const platform::NetInterface> interfaces);

// FirstLANIPv4 of the host's interfaces, worked out once per process and kept even when empty
// (so a network that comes up later shows after a restart); empty when enumeration fails.
std::string DetectLANIPv4();

}  // namespace zuvi::desktopui::externalapi
