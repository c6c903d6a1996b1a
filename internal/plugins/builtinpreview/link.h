// Link previews ("link_preview.v1"): for an entry whose whole text is one HTTP or HTTPS link,
// the page's title, description, site name and canonical address, with its cover image and icon
// as assets. Hosts on the excluded list (and their subdomains) are never fetched.
//
// Thread safety: pure functions apart from the network fetches, which share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/plugins/builtinpreview/address_policy.h"
#include "plugin/plugin.h"

namespace zuvi::builtinpreview {

inline constexpr size_t kMaxFaviconBytes = 65536;
inline constexpr size_t kMaxImageBytes = 262144;
inline constexpr size_t kMaxPageBytes = 2 << 20;

// The link when the trimmed text is exactly one http(s) URL with a host, else nothing.
std::optional<std::string> SingleWebLink(std::string_view text);
// The host of an absolute URL, lower case, without a trailing "."; empty when there is none.
std::string HostOf(std::string_view url);
// True when host is one of the domains or a subdomain of one (domains as resolve() cleans them).
bool IsExcludedHost(std::string_view host, const std::vector<std::string>& domains);
// ref resolved against base; empty when it is not an http(s) URL.
std::string ResolveURL(std::string_view base, std::string_view ref);

struct PageMeta {
  std::string title;
  std::string description;
  std::string site_name;
  std::string canonical_url;
  std::string image_url;
  std::string favicon_url;
};
// Reads the metadata of an HTML page; relative addresses are resolved against page_url.
PageMeta ParseHTMLMeta(std::string_view html, std::string_view page_url);

// Plain text for a preview field: controls other than tab and line feed become spaces, white
// space runs collapse, ends are trimmed, at most max_chars code points (invalid bytes dropped).
std::string CleanText(std::string_view s, size_t max_chars);
// "image/png", "image/jpeg" or "image/webp" by the bytes' signature, else empty.
std::string SniffImageMIME(std::string_view bytes);

struct LinkOptions {
  const AddressPolicy* policy = &DefaultAddressPolicy();
  int64_t timeout_ms = 8000;  // per request
  bool fetch_favicon = true;
  bool fetch_thumbnail = true;
};

// Fetches the page and builds the annotation. Nothing (and no error) when the page yields
// neither a title nor a description; an error when the page cannot be fetched.
base::Result<std::optional<plugin::EnrichmentAnnotation>> BuildLinkPreview(
    const base::Context& ctx, std::string_view url, const LinkOptions& options);

}  // namespace zuvi::builtinpreview
