// Relay origins in their one canonical text form, so that every device derives the same keys and
// mailbox IDs from the same relay.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::relaycrypto {

// The single failure of NormalizeRelayOrigin; callers compare by identity.
inline const base::ErrorKind kErrInvalidOrigin{"relaycrypto: invalid relay origin"};

// scheme://host[:port][path]: scheme http or https and host in lower case, IPv6 hosts bracketed,
// the scheme's default port dropped, the escaped path without trailing slashes. Surrounding white
// space is ignored. User info, a non-empty query, a fragment, an opaque part or an empty host give
// kErrInvalidOrigin.
base::Result<std::string> NormalizeRelayOrigin(std::string_view raw);

}  // namespace zuvi::relaycrypto
