#include "internal/relayclient/url.h"

#include "base/text.h"
#include "platform/ip_address.h"

namespace zuvi::relayclient {

std::optional<ParsedURL> ParseURL(std::string_view text) {
  ParsedURL u;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool ok =
        alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  u.scheme = base::AsciiLower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) {
    u.opaque = true;
    return u;
  }
  rest.remove_prefix(2);
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  const size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.has_query = true;
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const size_t slash = rest.find('/');
  u.authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.path = rest.substr(slash);
  std::string_view hostport = u.authority;
  const size_t at = hostport.rfind('@');
  if (at != std::string_view::npos) {
    u.has_userinfo = true;
    hostport = hostport.substr(at + 1);
  }
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = base::AsciiLower(hostport.substr(1, close - 1));
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      u.port = after.substr(1);
    }
  } else {
    const size_t pc = hostport.rfind(':');
    if (pc != std::string_view::npos) {
      u.port = hostport.substr(pc + 1);
      hostport = hostport.substr(0, pc);
    }
    u.host = base::AsciiLower(hostport);
  }
  for (char c : u.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return u;
}

std::string CanonicalSchemeHostPort(const ParsedURL& url) {
  const std::string scheme = base::AsciiLower(base::TrimSpace(url.scheme));
  const std::string host = base::AsciiLower(base::TrimSpace(url.host));
  std::string out = scheme + "://";
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string port = url.port;
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  if (!port.empty()) out += ":" + port;
  return out;
}

std::string RequestURI(const ParsedURL& url) {
  std::string out = url.path.empty() ? "/" : url.path;
  if (url.has_query) out += "?" + url.query;
  return out;
}

bool IsLoopbackHost(std::string_view raw) {
  const std::string host = base::AsciiLower(base::TrimSpace(raw));
  if (host == "localhost") return true;
  auto ip = platform::ParseIp(host);
  if (!ip) return false;
  if (!ip->v6) return ip->bytes[0] == 127;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped, kMapped + 12, ip->bytes.begin())) return ip->bytes[12] == 127;
  for (size_t i = 0; i < 15; ++i) {
    if (ip->bytes[i] != 0) return false;
  }
  return ip->bytes[15] == 1;
}

bool IsLoopbackOrigin(std::string_view origin) {
  auto u = ParseURL(base::TrimSpace(origin));
  return u && !u->opaque && IsLoopbackHost(u->host);
}

}  // namespace zuvi::relayclient
