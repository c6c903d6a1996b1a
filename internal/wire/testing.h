// Test seams of the wire package; nothing in the product calls them.
//
// Thread safety: set before any message is read, not while messages are read.
#pragma once

namespace zuvi::wire::testing {

// Lets IPv4 loopback addresses (127/8) pass as LAN addresses, so that two processes on one machine
// can exchange LAN control messages.
void AllowLoopbackLANForTesting(bool allow);

}  // namespace zuvi::wire::testing
