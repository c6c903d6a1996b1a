// The account a send gives of a storage URL the relay client refused to use: the relay handed out
// an address its guard does not reach (a private or local network that is not the relay's own
// host, a wildcard address, a redirect of an upload, a URL in clear). The user is told which of
// these it was instead of only that the transfer failed; the refused address goes to the log.
//
// Thread safety: pure functions.
#pragma once

#include "base/error.h"
#include "base/log.h"

namespace zuvi::engine::relay {

// For a relay invalid_storage_url error (anywhere in err's chain): unavailable with the reason,
// logged with the refused address when there is one (logger may be null). Any other error is
// returned as it is.
base::Error ExplainStorageRefusal(const base::Error& err, base::Logger* logger);

}  // namespace zuvi::engine::relay
