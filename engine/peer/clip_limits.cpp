#include "engine/peer/clip_limits.h"

#include <algorithm>

#include "engine/content/content_types.h"
#include "engine/sync/receive_util.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::peer {

namespace rpc = plugin::rpc;

namespace {

constexpr int64_t k4GiB = 4294967296;
constexpr int64_t kMaxOriginal = 134217728;
constexpr int64_t kMaxRepresentation = 67108864;

base::Status Invalid() { return base::Err(rpc::MakeError(rpc::kCodeInvalidArgument)); }
base::Status TooLarge() { return base::Err(rpc::MakeError(rpc::kCodeLimitExceeded)); }

}  // namespace

base::Status CheckClipLimits(std::span<const rpc::ClipPart> parts, const ClipLimits& l) {
  size_t manifests = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].mime != kDirectoryManifestMIME) continue;
    if (i != 0 || parts[i].kind != "representation") return Invalid();
    ++manifests;
  }
  if (manifests > 1) return Invalid();
  if (manifests == 1) {
    if (l.cross_network == 0) return TooLarge();
    for (size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].kind != "file") return Invalid();
    }
  }
  const int64_t file_limit = l.max_file_bytes == 0 ? l.max_total_bytes : l.max_file_bytes;
  const int64_t total_limit = std::min(l.max_total_bytes, k4GiB);
  int64_t all = 0;
  int64_t files = 0;
  for (const rpc::ClipPart& p : parts) {
    const auto size = static_cast<int64_t>(p.size.value);
    if (p.mime == kDirectoryReferenceMIME) return Invalid();
    if (p.mime == kDirectoryManifestMIME && (size < 1 || size > kMaxManifestBytes))
      return Invalid();
    if (size < 0) return TooLarge();
    if (p.kind == "file") {
      if (size > k4GiB || size > file_limit || l.cross_network == 0 ||
          files + size > l.cross_network) {
        return TooLarge();
      }
      files += size;
    } else if (size > (sync::IsOriginalImageMime(p.mime) ? kMaxOriginal : kMaxRepresentation)) {
      return TooLarge();
    }
    if (all + size > total_limit) return TooLarge();
    all += size;
  }
  return {};
}

std::string ClipContentKind(std::span<const rpc::ClipPart> parts) {
  std::string kind;
  for (const rpc::ClipPart& p : parts) {
    const std::string k = p.kind == "file"               ? "files"
                          : p.mime.starts_with("image/") ? "image"
                                                         : "text";
    if (kind.empty()) {
      kind = k;
    } else if (kind != k) {
      return "mixed";
    }
  }
  return kind.empty() ? "unknown" : kind;
}

}  // namespace zuvi::engine::peer
