// Sealed values: a text encrypted and authenticated with AES-256-GCM under the profile's secret
// key (platform/secret_key.h), bound to a context (what the text is and where it belongs), and
// written as one text that fits any string setting:
//
//   "zuvi-sealed:v1:" Base64(12-byte random nonce || ciphertext || 16-byte tag)
//
// A sealed text opens only with the same key and the same context, so one moved to another
// plugin or another field, or changed in any byte, is refused.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/secret_key.h"

namespace zuvi::platform {

inline constexpr std::string_view kSealedPrefix = "zuvi-sealed:v1:";

// A sealed text that does not open: another key, another context, a changed or cut text.
inline const base::ErrorKind kErrSealedUnreadable{"the sealed value cannot be opened"};

// Whether text has the sealed form's prefix (it may still fail to open).
bool LooksSealed(std::string_view text);

// plain sealed under key for context.
base::Result<std::string> SealText(const SecretKey& key, std::string_view context,
                                   std::string_view plain);

// The plain text of sealed. kErrSealedUnreadable when it is not a sealed text of this key and
// context.
base::Result<std::string> OpenSealedText(const SecretKey& key, std::string_view context,
                                         std::string_view sealed);

}  // namespace zuvi::platform
