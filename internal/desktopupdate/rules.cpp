// The version, URL, redirect, notes and fallback rules shared by both update sources.
#include <charconv>
#include <string>

#include "base/http_url.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/desktopupdate/desktopupdate.h"

namespace zuvi::desktopupdate {

namespace {

// A non-negative decimal written exactly as the number prints.
std::optional<int64_t> CanonicalNumber(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  int64_t n = 0;
  auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc() || p != piece.data() + piece.size() || n < 0) return std::nullopt;
  if (std::to_string(n) != piece) return std::nullopt;
  return n;
}

// The text between "://" and the first of "/?#".
std::string_view Authority(std::string_view url) {
  const size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool LoopbackHost(std::string_view host) { return host == "127.0.0.1" || host == "::1"; }

std::string_view TrimSlash(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<NumberedVersion> ParseNumberedVersion(std::string_view text) {
  const size_t cut = text.find("-build.");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view head = text.substr(0, cut);
  std::string_view build = text.substr(cut + 7);
  int64_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = head.find('.');
    std::string_view piece = i < 2 ? head.substr(0, dot) : head;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    std::optional<int64_t> n = CanonicalNumber(piece);
    if (!n) return std::nullopt;
    parts[i] = *n;
    if (i < 2) head.remove_prefix(dot + 1);
  }
  std::optional<int64_t> b = CanonicalNumber(build);
  if (!b || *b < 1 || *b > 999'999'999) return std::nullopt;
  return NumberedVersion{parts[0], parts[1], parts[2], *b};
}

bool AllowedURL(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  std::optional<base::HttpUrlParts> parts = base::SplitHttpUrl(url);
  if (!parts || parts->host.empty()) return false;
  if (Authority(url).find('@') != std::string_view::npos) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && LoopbackHost(parts->host);
}

base::Status CheckUpdateRedirect(std::string_view next, int requests_made) {
  if (requests_made > 5 || !AllowedURL(next)) return base::Err(kErrUnsafeRedirect);
  return {};
}

std::string LocalizedNotes(std::string_view notes, std::string_view language) {
  constexpr std::string_view kMarker = "<!-- zh -->";
  const size_t at = notes.find(kMarker);
  std::string_view before = notes.substr(0, at);
  std::string_view primary = language.substr(0, language.find('-'));
  if (at != std::string_view::npos && base::EqualFold(primary, "zh")) {
    std::string_view after = TrimSpace(notes.substr(at + kMarker.size()));
    if (!after.empty()) return std::string(after);
  }
  return std::string(TrimSpace(before));
}

std::string OriginFallback(std::string_view url, std::string_view base, std::string_view version,
                           int64_t build, std::string_view official_origin) {
  if (url.find_first_of("?#") != std::string_view::npos || !AllowedURL(url)) return {};
  std::optional<base::HttpUrlParts> parts = base::SplitHttpUrl(url);
  if (!parts) return {};
  const std::string_view authority = Authority(url);
  const std::string origin = parts->scheme + "://" + std::string(authority);
  const bool official = origin == official_origin;
  const bool local = LoopbackHost(parts->host) && origin == TrimSlash(base);
  if (!official && !local) return {};
  std::string_view path = url.substr(url.find("://") + 3 + authority.size());
  const std::string prefix =
      "/artifacts/desktop/" + std::string(version) + "/build." + std::to_string(build) + "/";
  if (!path.starts_with(prefix)) return {};
  std::string_view name = path.substr(prefix.size());
  if (name.find_first_of("/\\") != std::string_view::npos || !name.ends_with(".tar.gz")) return {};
  return std::string(url) + "?source=origin";
}

}  // namespace zuvi::desktopupdate

template <>
struct zuvi::base::json::Fields<zuvi::desktopupdate::ReleaseIdentity> {
  using T = zuvi::desktopupdate::ReleaseIdentity;
  static constexpr auto kList =
      FieldList{Field("Product", &T::Product), Field("Version", &T::Version),
                Field("Target", &T::Target), Field("build_number", &T::build_number)};
};

namespace zuvi::desktopupdate {

bool IdentityMatches(std::string_view json, std::string_view version, int64_t build,
                     std::string_view target) {
  base::Result<ReleaseIdentity> id = base::json::Unmarshal<ReleaseIdentity>(json);
  if (!id) return false;
  return id->Product == "desktop" && id->Version == version && id->Target == target &&
         id->build_number == build;
}

}  // namespace zuvi::desktopupdate
