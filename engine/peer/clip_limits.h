// The size and shape rules for an announced peer clip, checked on its header before any byte
// moves. The relay's assembly of received chunks applies the same rules.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "plugin/rpc/messages_transfer.h"

namespace zuvi::engine::peer {

inline constexpr int64_t kMaxManifestBytes = 524288;

struct ClipLimits {
  int64_t max_file_bytes = 0;  // 0: the total limit applies per file
  int64_t max_total_bytes = 0;
  int64_t cross_network = 0;  // file bytes that may cross networks; 0: none
};

// Nothing, or the protocol error limit_exceeded or invalid_argument.
base::Status CheckClipLimits(std::span<const plugin::rpc::ClipPart> parts, const ClipLimits& l);

// "files", "image", "text" per part; "mixed" when they differ; "unknown" without parts.
std::string ClipContentKind(std::span<const plugin::rpc::ClipPart> parts);

}  // namespace zuvi::engine::peer
