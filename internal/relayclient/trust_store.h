// The authorities the relay client's TLS connections trust, read from their bundle once per
// process and shared by every connection that trusts the same bundle. OpenSSL takes tens of
// milliseconds to parse the system's bundle, and each new curl multi handle or event-stream dial
// would otherwise parse it again. A bundle whose file changed (size, time or inode) is read again.
//
// Thread safety: all functions may be called from any thread.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "base/error.h"

namespace zuvi::relayclient {

// Makes ctx trust the authorities of ca_file (PEM), or the system's when it is empty; errors name
// the bundle and OpenSSL's reason.
base::Status TrustBundle(SSL_CTX* ctx, const std::string& ca_file);

// How many times a bundle was read since the process started.
int64_t TrustBundleReads();

}  // namespace zuvi::relayclient
