// Name resolution through the system resolver (getaddrinfo): every IPv4 and IPv6 address of a
// host name, in the resolver's order, without duplicates.
//
// Thread safety: reentrant; blocks while the resolver works.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/ip_address.h"

namespace zuvi::platform {

// Fails with kErrResolve (the resolver's message after it) when the name does not resolve.
inline const base::ErrorKind kErrResolve{"resolve: name resolution failed"};

base::Result<std::vector<IpAddress>> ResolveHost(std::string_view host);

}  // namespace zuvi::platform
