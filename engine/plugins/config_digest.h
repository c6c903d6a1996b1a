// The store binding of a sync-backend instance: its ID, its implementation and the digest of its
// configuration. A changed digest makes the store drop the instance's device bindings and
// channels, so the digest is taken over a canonical encoding: the same configuration always gives
// the same digest, however it was written, stored and read back.
//
// Thread safety: pure.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/store/records.h"
#include "plugin/plugin.h"

namespace zuvi::engine::plugins {

// "null" for an empty (absent) configuration, else compact JSON with object members in
// ascending byte order of their keys at every level (the last of repeated keys kept), strings
// and numbers written by base/json ("<", ">", "&", U+2028 and U+2029 as \u escapes, invalid
// UTF-8 as U+FFFD, the shortest round-trip text), integers exactly and -0 as 0. Fails for a
// number that is not finite.
base::Result<std::string> CanonicalConfigJSON(const plugin::Config& config);

// The binding record; ConfigHash is the lower-case hexadecimal SHA-256 of the canonical
// encoding. invalid_argument "plugin \"<id>\": configuration must contain JSON values" when the
// configuration cannot be encoded.
base::Result<store::BackendInstance> BackendInstanceBinding(std::string_view instance_id,
                                                            std::string_view implementation,
                                                            const plugin::Config& config);

}  // namespace zuvi::engine::plugins
