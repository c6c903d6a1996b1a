// The TLS side of the relay's listeners: the server context their https and wss connections are
// served with, from the operator's PEM files.
//
// Thread safety: a context is made once and then shared by every connection's TLS stream.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "base/error.h"
#include "internal/relayserver/http_server.h"

namespace zuvi::relay {

// TLS 1.2 and later, with the certificate chain and key of files.
base::Result<std::unique_ptr<boost::asio::ssl::context>> TlsServerContext(const TlsFiles& files);

}  // namespace zuvi::relay
