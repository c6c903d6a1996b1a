// Small pieces shared by receive admission and delivery: the labels, the dedup key's text form,
// and the channel check of channel receives.
//
// Thread safety: pure functions, except ChannelAllowed, which reads the store (any thread, with or
// without the engine lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/sync/backend.h"
#include "internal/store/records.h"

namespace zuvi::store {
class Store;
}  // namespace zuvi::store

namespace zuvi::engine::sync {

// "image/tiff", "image/jpeg", "image/gif", "image/heic", "image/heif", "image/webp".
bool IsOriginalImageMime(std::string_view mime);
// The receive paths' name for DiagnosticBackendLabel.
inline std::string_view BackendLabel(std::string_view backend) {
  return DiagnosticBackendLabel(backend);
}
// One string per dedup key, for the in-flight set.
std::string DedupString(const store::DedupKey& key);
// White space trimmed, ASCII lower-cased.
std::string TrimLower(std::string_view s);
// The channel when it exists, is enabled and belongs to backend; nullopt when it does not; store
// failures other than a missing channel as errors.
base::Result<std::optional<store::Channel>> ChannelAllowed(store::Store& db,
                                                           std::string_view backend,
                                                           std::string_view channel);

}  // namespace zuvi::engine::sync
