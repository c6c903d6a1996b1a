// Where the plugin listens for peers. A "listen" setting is used exactly as given. Without one the
// plugin takes the well-known port; when another program (or another profile's plugin on this
// machine) holds it, the port this instance used last, kept in its own directory so that peers
// that learned it reach it again after a restart; else any free port, which is then kept.
#pragma once

#include <string>

#include "app/p2p/transport.h"
#include "base/error.h"
#include "platform/tcp.h"

namespace zuvi::p2p {

// The well-known port is opts.listen_port; dir is the instance's own directory ("" keeps nothing).
base::Result<platform::TcpListener> ListenForPeers(const TransportOptions& opts,
                                                   const std::string& dir);

}  // namespace zuvi::p2p
