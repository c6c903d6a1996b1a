// Where the relay listens and what its storage URLs name: a listen option's host (an address, or
// a name resolved to its first address) and port, and the origin every storage URL starts with.
//
// Thread safety: pure functions (ListenHostPort blocks while the resolver works).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zuvi::relay {

// HOST:PORT of --listen or --storage-listen: an IPv4 address, a bracketed IPv6 address, or a host
// name (listened on at the first address it resolves to); the address and the port.
base::Result<std::pair<std::string, uint16_t>> ListenHostPort(std::string_view text);

// The origin of the storage URLs a relay hands out: given (--storage-origin, a URL whose host may
// be a name) normalised; without it, scheme plus the control origin's host at storage_port. A host
// clients cannot reach (an unspecified address such as 0.0.0.0 or ::) is an error that says to
// give the option.
base::Result<std::string> StorageUrlOrigin(std::string_view given, std::string_view control_origin,
                                           std::string_view scheme, uint16_t storage_port);

}  // namespace zuvi::relay
