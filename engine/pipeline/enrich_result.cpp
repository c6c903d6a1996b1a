#include "engine/pipeline/enrich_result.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/http_url.h"
#include "base/json.h"
#include "base/text.h"
#include "engine/core/error.h"
#include "engine/history/history_annotation_asset.h"
#include "engine/pipeline/tag_text.h"
#include "plugin/rpc/messages_plugin.h"

template <>
struct zuvi::base::json::Fields<zuvi::plugin::LinkPreviewV1> {
  using L = zuvi::plugin::LinkPreviewV1;
  static constexpr auto kList = FieldList{Field("canonical_url", &L::canonical_url),
                                          Field("site_name", &L::site_name),
                                          Field("title", &L::title),
                                          Field("description", &L::description),
                                          Field("favicon_asset", &L::favicon_asset),
                                          Field("image_asset", &L::image_asset)};
};

namespace zuvi::engine::pipeline {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool Blank(std::string_view s) { return std::all_of(s.begin(), s.end(), IsSpace); }

bool HttpURL(std::string_view url) {
  const std::optional<base::HttpUrlParts> parts = base::SplitHttpUrl(url);
  if (!parts || parts->host.empty()) return false;
  return std::none_of(parts->host.begin(), parts->host.end(), [](char c) {
    return IsSpace(c) || static_cast<unsigned char>(c) < 0x20;
  });
}

base::Status Invalid(std::string_view msg) { return Fail(codes::kInvalidArgument, msg); }
base::Status Limit(std::string_view msg) { return Fail(codes::kLimitExceeded, msg); }

}  // namespace

bool ValidPlainText(std::string_view text, size_t max_chars) {
  if (!base::ValidUTF8(text)) return false;
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t r = b;
    size_t len = 1;
    if (b >= 0xF0) {
      len = 4;
    } else if (b >= 0xE0) {
      len = 3;
    } else if (b >= 0xC0) {
      len = 2;
      r = static_cast<char32_t>(((b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
    }
    if ((r < 0x20 && r != '\t' && r != '\n') || r == 0x7F || (len == 2 && r >= 0x80 && r <= 0x9F)) {
      return false;
    }
    i += len;
    if (++count > max_chars) return false;
  }
  return true;
}

base::Status ValidateLinkPreviewV1(std::string_view payload,
                                   const std::map<std::string, int64_t>& asset_sizes) {
  const std::optional<size_t> first = base::json::FirstValueLength(payload, true);
  if (!first) return Invalid("invalid link_preview.v1 payload");
  plugin::LinkPreviewV1 lp;
  if (!base::json::UnmarshalInto(payload.substr(0, *first), lp, base::json::kStrict)) {
    return Invalid("invalid link_preview.v1 payload");
  }
  if (!Blank(payload.substr(*first))) return Invalid("trailing link_preview.v1 payload");
  if (!lp.canonical_url.empty()) {
    if (lp.canonical_url.size() > 2048 || !ValidPlainText(lp.canonical_url, 2048)) {
      return Invalid("invalid link preview canonical_url");
    }
    if (!HttpURL(lp.canonical_url)) return Invalid("invalid link preview canonical_url scheme");
  }
  if (!ValidPlainText(lp.site_name, 128) || !ValidPlainText(lp.title, 256) ||
      !ValidPlainText(lp.description, 512)) {
    return Invalid("invalid link preview text field");
  }
  if (Blank(lp.title) && Blank(lp.description)) {
    return Invalid("link_preview.v1 requires title or description");
  }
  if (!lp.favicon_asset.empty()) {
    auto it = asset_sizes.find(lp.favicon_asset);
    if (it == asset_sizes.end()) return Invalid("missing favicon asset");
    if (it->second > static_cast<int64_t>(kMaxFaviconBytes)) {
      return Limit("favicon asset exceeds limit");
    }
  }
  if (!lp.image_asset.empty()) {
    auto it = asset_sizes.find(lp.image_asset);
    if (it == asset_sizes.end()) return Invalid("missing image asset");
    if (it->second > static_cast<int64_t>(kMaxAssetBytes)) {
      return Limit("thumbnail asset exceeds limit");
    }
  }
  return {};
}

base::Status ValidateEnrichmentResult(const std::vector<std::string>& allowed,
                                      const plugin::EnrichmentResult& r) {
  if (r.status == "skipped") {
    if (!r.search_docs.empty() || !r.add_tags.empty() || !r.annotations.empty()) {
      return Invalid("skipped enrichment must carry no output");
    }
    return {};
  }
  if (r.status != "ok") return Invalid("invalid enrichment status");
  if (r.search_docs.size() > kMaxSearchDocs) return Limit("too many enrichment search docs");
  size_t total = 0;
  for (const plugin::EnrichmentSearchDoc& d : r.search_docs) {
    if (!plugin::rpc::ValidEnrichDocKind(d.kind) || d.text.empty() || !base::ValidUTF8(d.text)) {
      return Invalid("invalid enrichment search doc");
    }
    if (d.text.size() > kMaxSearchDocBytes) return Limit("enrichment search doc too large");
    total += d.text.size();
    if (total > kMaxSearchDocsTotal) return Limit("enrichment search docs total too large");
  }
  if (r.add_tags.size() > kMaxEnrichTags) return Limit("too many enrichment tags");
  std::set<std::string> seen;
  for (const std::string& t : r.add_tags) {
    if (!ValidTagText(t) || !seen.insert(t).second) return Invalid("invalid enrichment tag");
  }
  if (r.annotations.size() > kMaxAnnotations) return Limit("too many enrichment annotations");
  seen.clear();
  size_t assets_total = 0;
  for (const plugin::EnrichmentAnnotation& a : r.annotations) {
    if (!plugin::rpc::ValidAnnotationType(a.type) || !seen.insert(a.type).second ||
        std::find(allowed.begin(), allowed.end(), a.type) == allowed.end()) {
      return Invalid("undeclared or duplicate annotation type");
    }
    if (a.payload_json.empty() || a.payload_json.size() > kMaxAnnotationPayload ||
        !base::json::Parse(a.payload_json)) {
      return Invalid("invalid annotation payload");
    }
    if (a.assets.size() > kMaxAssetsPerAnnotation) return Limit("too many annotation assets");
    std::map<std::string, int64_t> sizes;
    for (const plugin::EnrichmentAsset& as : a.assets) {
      if (!ValidAnnotationAssetKey(as.key) ||
          (as.mime != "image/png" && as.mime != "image/jpeg" && as.mime != "image/webp")) {
        return Invalid("invalid annotation asset descriptor");
      }
      if (sizes.contains(as.key)) return Invalid("duplicate annotation asset key");
      if (as.data.empty() || as.data.size() > kMaxAssetBytes) {
        return Limit("annotation asset size out of bounds");
      }
      assets_total += as.data.size();
      if (assets_total > kMaxAssetsTotal) return Limit("aggregate annotation assets too large");
      sizes.emplace(as.key, static_cast<int64_t>(as.data.size()));
    }
    if (a.type == "link_preview.v1") {
      ZUVI_RETURN_IF_ERROR(ValidateLinkPreviewV1(a.payload_json, sizes));
    }
  }
  return {};
}

}  // namespace zuvi::engine::pipeline
