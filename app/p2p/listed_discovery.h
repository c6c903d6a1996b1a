// A stand-in for DNS-SD, for the tests of a transport's dialling: the devices seen on the network
// are the lines "<device ID> <address list>" of a file, read again at every lookup. Publishing
// does nothing; a missing file sees nobody.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "app/p2p/discovery.h"

namespace zuvi::p2p {

std::unique_ptr<Discovery> ListedDiscovery(std::string path);

}  // namespace zuvi::p2p
