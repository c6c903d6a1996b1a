// The validators of action effects: open-URL targets, notices and export requests.

#include <cctype>

#include "base/text.h"
#include "plugin/plugin.h"

namespace zuvi::plugin {
namespace {

base::Status Invalid() { return base::Err(kErrInvalidArgument); }

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Every '%' starts a two-digit escape, as a URL parser requires.
bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// The host of an authority: userinfo and port removed, IPv6 brackets stripped. Fails on a
// malformed bracket or a port that is not all digits.
base::Result<std::string_view> AuthorityHost(std::string_view authority) {
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Err(kErrInvalidArgument);
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return base::Err(kErrInvalidArgument);
      port = rest.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  for (char c : port) {
    if (c < '0' || c > '9') return base::Err(kErrInvalidArgument);
  }
  return host;
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// RFC 2045 token characters.
bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 32 || u >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// type "/" subtype *(";" attribute "=" value), value a token or a quoted string.
bool ParseMediaType(std::string_view s, bool& has_slash) {
  size_t i = 0;
  auto skip_ws = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  auto token = [&]() -> std::string_view {
    const size_t start = i;
    while (i < s.size() && IsTokenChar(s[i])) ++i;
    return s.substr(start, i - start);
  };
  if (token().empty()) return false;
  has_slash = false;
  if (i < s.size() && s[i] == '/') {
    has_slash = true;
    ++i;
    if (token().empty()) return false;
  }
  skip_ws();
  while (i < s.size()) {
    if (s[i] != ';') return false;
    ++i;
    skip_ws();
    if (i == s.size()) return true;  // a trailing ";" is tolerated
    if (token().empty()) return false;
    if (i >= s.size() || s[i] != '=') return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          i += 2;
          continue;
        }
        if (s[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        ++i;
      }
      if (!closed) return false;
    } else if (token().empty()) {
      return false;
    }
    skip_ws();
  }
  return true;
}

}  // namespace

base::Status ValidatePluginOpenURL(std::string_view url) {
  if (url.empty() || url.size() > 8192 || !base::ValidUTF8(url)) return Invalid();
  for (auto [r, off, size] : base::Runes(url)) {
    if (r <= 32 || r == 127 || base::IsControl(r) || base::IsSpace(r)) return Invalid();
  }
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return Invalid();
  const std::string_view scheme_raw = url.substr(0, colon);
  if (!ValidScheme(scheme_raw)) return Invalid();
  std::string_view rest = url.substr(colon + 1);
  // The fragment and query do not take part in the checks below, but must be well-formed.
  if (!ValidEscapes(rest)) return Invalid();
  const std::string scheme = base::AsciiLower(scheme_raw);
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//")) return Invalid();
    std::string_view after = rest.substr(2);
    const size_t end = after.find_first_of("/?#");
    ZUVI_ASSIGN_OR_RETURN(std::string_view host, AuthorityHost(after.substr(0, end)));
    if (host.empty()) return Invalid();
    return {};
  }
  if (scheme == "mailto") {
    if (rest.starts_with("/")) return Invalid();  // no opaque part
    std::string_view opaque = rest.substr(0, rest.find_first_of("?#"));
    opaque = base::TrimSpace(opaque);
    const size_t at = opaque.find('@');
    if (at == std::string_view::npos || at == 0 || at == opaque.size() - 1) return Invalid();
    if (opaque.find_first_of(" \t\r\n") != std::string_view::npos) return Invalid();
    return {};
  }
  return Invalid();
}

base::Status ValidateActionNotice(std::string_view notice) {
  if (notice.empty() || notice.size() > 256 || !base::ValidUTF8(notice)) return Invalid();
  if (base::TrimSpace(notice).empty()) return Invalid();
  for (auto [r, off, size] : base::Runes(notice)) {
    if (r < 32 || r == 127 || base::IsControl(r)) return Invalid();
  }
  return {};
}

base::Status ValidateExportFileSpec(const ExportFileSpec& spec) {
  if (spec.part_index < 0) return Invalid();
  const std::string_view name = spec.suggested_name;
  if (name.empty() || name.size() > 255 || !base::ValidUTF8(name)) return Invalid();
  if (name == "." || name == "..") return Invalid();
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return Invalid();
  }
  // A volume prefix ("C:") would make the name more than its own last element.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return Invalid();
  }
  for (auto [r, off, size] : base::Runes(name)) {
    if (r < 32 || r == 127 || base::IsControl(r)) return Invalid();
  }
  const std::string_view mime = base::TrimSpace(spec.mime);
  if (mime.empty() || mime.size() > 128 || !base::ValidUTF8(mime)) return Invalid();
  bool has_slash = false;
  if (!ParseMediaType(mime, has_slash) || !has_slash) return Invalid();
  return {};
}

}  // namespace zuvi::plugin
