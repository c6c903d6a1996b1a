#include "internal/plugins/builtinpreview/link.h"

#include <curl/curl.h>
#include <gumbo.h>

#include <memory>

#include "base/json.h"
#include "base/text.h"
#include "internal/plugins/builtinpreview/fetch.h"

namespace zuvi::builtinpreview {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string GetPart(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

bool IsHTTPScheme(std::string_view url) {
  std::string lower = base::AsciiLower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

struct LinkPreviewPayload {
  std::string canonical_url, site_name, title, description, favicon_asset, image_asset;
};

const char* Attr(const GumboElement& el, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&el.attributes, name);
  return a ? a->value : nullptr;
}

void CollectText(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    CollectText(static_cast<const GumboNode*>(children.data[i]), out);
  }
}

struct MetaScan {
  std::string og_title, tw_title, title_tag, og_desc, meta_desc, tw_desc, og_site, og_url,
      canonical, og_image, tw_image, icon, apple_icon;
};

void Walk(const GumboNode* node, MetaScan& m, int depth) {
  if (node->type != GUMBO_NODE_ELEMENT || depth > 64) return;
  const GumboElement& el = node->v.element;
  if (el.tag == GUMBO_TAG_TITLE && m.title_tag.empty()) {
    CollectText(node, m.title_tag);
  } else if (el.tag == GUMBO_TAG_META) {
    const char* content = Attr(el, "content");
    const char* prop = Attr(el, "property");
    const char* name = Attr(el, "name");
    if (content) {
      std::string key = base::AsciiLower(prop ? prop : (name ? name : ""));
      auto set = [&](std::string& field) {
        if (field.empty()) field = content;
      };
      if (key == "og:title") set(m.og_title);
      if (key == "twitter:title") set(m.tw_title);
      if (key == "og:description") set(m.og_desc);
      if (key == "description") set(m.meta_desc);
      if (key == "twitter:description") set(m.tw_desc);
      if (key == "og:site_name") set(m.og_site);
      if (key == "og:url") set(m.og_url);
      if (key == "og:image" || key == "og:image:url" || key == "og:image:secure_url")
        set(m.og_image);
      if (key == "twitter:image" || key == "twitter:image:src") set(m.tw_image);
    }
  } else if (el.tag == GUMBO_TAG_LINK) {
    const char* rel = Attr(el, "rel");
    const char* href = Attr(el, "href");
    if (rel && href) {
      std::string r = base::AsciiLower(rel);
      if (r == "canonical" && m.canonical.empty()) m.canonical = href;
      if ((r == "icon" || r == "shortcut icon") && m.icon.empty()) m.icon = href;
      if ((r == "apple-touch-icon" || r == "apple-touch-icon-precomposed") &&
          m.apple_icon.empty()) {
        m.apple_icon = href;
      }
    }
  }
  for (unsigned i = 0; i < el.children.length; ++i) {
    Walk(static_cast<const GumboNode*>(el.children.data[i]), m, depth + 1);
  }
}

std::string FirstNonEmpty(std::initializer_list<const std::string*> list) {
  for (const std::string* s : list) {
    if (!base::TrimSpace(*s).empty()) return *s;
  }
  return "";
}

std::optional<plugin::EnrichmentAsset> FetchImage(const base::Context& ctx, const std::string& url,
                                                  const std::string& key, size_t max_bytes,
                                                  const LinkOptions& options) {
  if (url.empty()) return std::nullopt;
  FetchOptions fo{
      .policy = options.policy, .timeout_ms = options.timeout_ms, .max_bytes = max_bytes};
  auto resp = Fetch(ctx, url, fo);
  if (!resp || resp->body.empty()) return std::nullopt;
  std::string mime = SniffImageMIME(resp->body);
  if (mime.empty()) return std::nullopt;
  plugin::EnrichmentAsset asset;
  asset.key = key;
  asset.mime = mime;
  asset.data.assign(resp->body.begin(), resp->body.end());
  return asset;
}

}  // namespace

std::string HostOf(std::string_view url) {
  UrlHandle u(curl_url());
  std::string s(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return "";
  std::string host = base::AsciiLower(GetPart(u.get(), CURLUPART_HOST));
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

std::optional<std::string> SingleWebLink(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty() || text.size() > 2048 || !IsHTTPScheme(text)) return std::nullopt;
  for (auto [r, offset, size] : base::Runes(text)) {
    if (base::IsSpace(r) || base::IsControl(r) || r == base::kRuneError) return std::nullopt;
  }
  if (HostOf(text).empty()) return std::nullopt;
  return std::string(text);
}

bool IsExcludedHost(std::string_view host, const std::vector<std::string>& domains) {
  for (const std::string& d : domains) {
    if (host == d) return true;
    if (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string ResolveURL(std::string_view base, std::string_view ref) {
  ref = base::TrimSpace(ref);
  if (ref.empty() || ref.size() > 2048) return "";
  UrlHandle u(curl_url());
  std::string b(base), r(ref);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return "";
  if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), 0) != CURLUE_OK) return "";
  std::string out = GetPart(u.get(), CURLUPART_URL);
  if (!IsHTTPScheme(out) || out.size() > 2048) return "";
  return out;
}

std::string CleanText(std::string_view s, size_t max_chars) {
  std::string out;
  size_t chars = 0;
  bool pending_space = false;
  for (auto [r, offset, size] : base::Runes(s)) {
    if (r == base::kRuneError && size == 1) continue;
    if (base::IsSpace(r) || base::IsControl(r)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      if (chars + 1 >= max_chars) break;
      out.push_back(' ');
      ++chars;
      pending_space = false;
    }
    if (chars >= max_chars) break;
    base::AppendRune(out, r);
    ++chars;
  }
  return out;
}

std::string SniffImageMIME(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return "";
}

PageMeta ParseHTMLMeta(std::string_view html, std::string_view page_url) {
  PageMeta meta;
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (out == nullptr) return meta;
  MetaScan m;
  Walk(out->root, m, 0);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  meta.title = FirstNonEmpty({&m.og_title, &m.tw_title, &m.title_tag});
  meta.description = FirstNonEmpty({&m.og_desc, &m.meta_desc, &m.tw_desc});
  meta.site_name = m.og_site;
  std::string canonical = FirstNonEmpty({&m.og_url, &m.canonical});
  meta.canonical_url = canonical.empty() ? "" : ResolveURL(page_url, canonical);
  std::string image = FirstNonEmpty({&m.og_image, &m.tw_image});
  meta.image_url = image.empty() ? "" : ResolveURL(page_url, image);
  std::string icon = FirstNonEmpty({&m.icon, &m.apple_icon});
  meta.favicon_url = ResolveURL(page_url, icon.empty() ? "/favicon.ico" : icon);
  return meta;
}

base::Result<std::optional<plugin::EnrichmentAnnotation>> BuildLinkPreview(
    const base::Context& ctx, std::string_view url, const LinkOptions& options) {
  FetchOptions fo{
      .policy = options.policy, .timeout_ms = options.timeout_ms, .max_bytes = kMaxPageBytes};
  ZUVI_ASSIGN_OR_RETURN(FetchResponse page, Fetch(ctx, url, fo));
  std::string type = base::AsciiLower(page.content_type);
  if (!type.empty() && type.find("html") == std::string::npos) {
    return std::optional<plugin::EnrichmentAnnotation>{};
  }
  std::string page_url = page.final_url.empty() ? std::string(url) : page.final_url;
  PageMeta meta = ParseHTMLMeta(page.body, page_url);

  LinkPreviewPayload p;
  p.title = CleanText(meta.title, 256);
  p.description = CleanText(meta.description, 512);
  if (p.title.empty() && p.description.empty())
    return std::optional<plugin::EnrichmentAnnotation>{};
  p.site_name = CleanText(meta.site_name, 128);
  p.canonical_url = meta.canonical_url;

  plugin::EnrichmentAnnotation ann;
  ann.type = "link_preview.v1";
  if (options.fetch_thumbnail) {
    if (auto a = FetchImage(ctx, meta.image_url, "image", kMaxImageBytes, options)) {
      p.image_asset = a->key;
      ann.assets.push_back(std::move(*a));
    }
  }
  if (options.fetch_favicon) {
    if (auto a = FetchImage(ctx, meta.favicon_url, "favicon", kMaxFaviconBytes, options)) {
      p.favicon_asset = a->key;
      ann.assets.push_back(std::move(*a));
    }
  }
  // Only the members that hold something are written.
  std::string json = "{";
  auto member = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    if (json.size() > 1) json.push_back(',');
    base::json::AppendString(json, key);
    json.push_back(':');
    base::json::AppendString(json, value);
  };
  member("canonical_url", p.canonical_url);
  member("site_name", p.site_name);
  member("title", p.title);
  member("description", p.description);
  member("favicon_asset", p.favicon_asset);
  member("image_asset", p.image_asset);
  json.push_back('}');
  ann.payload_json = std::move(json);
  return std::optional<plugin::EnrichmentAnnotation>(std::move(ann));
}

}  // namespace zuvi::builtinpreview
