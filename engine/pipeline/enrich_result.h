// The checks an enrichment result passes before it is stored: its status, search documents, tags,
// annotations with their assets, and the "link_preview.v1" payload. Each refusal is an engine
// error with a fixed message.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

inline constexpr size_t kMaxSearchDocs = 16;
inline constexpr size_t kMaxSearchDocBytes = 65536;
inline constexpr size_t kMaxSearchDocsTotal = 262144;
inline constexpr size_t kMaxEnrichTags = 32;
inline constexpr size_t kMaxAnnotations = 8;
inline constexpr size_t kMaxAnnotationPayload = 262144;
inline constexpr size_t kMaxAssetsPerAnnotation = 8;
inline constexpr size_t kMaxAssetBytes = 262144;
inline constexpr size_t kMaxAssetsTotal = 524288;
inline constexpr size_t kMaxFaviconBytes = 65536;

// Valid UTF-8 of at most max_chars code points without control characters other than tab and
// line feed.
bool ValidPlainText(std::string_view text, size_t max_chars);

base::Status ValidateLinkPreviewV1(std::string_view payload,
                                   const std::map<std::string, int64_t>& asset_sizes);

base::Status ValidateEnrichmentResult(const std::vector<std::string>& allowed,
                                      const plugin::EnrichmentResult& result);

}  // namespace zuvi::engine::pipeline
