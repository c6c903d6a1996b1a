#include "internal/localconfig/url.h"

#include <vector>

#include "base/encoding.h"
#include "base/text.h"

namespace zuvi::config {
namespace {

constexpr std::array<uint8_t, 12> kV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int value = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 3) {
      value = value * 10 + (s[n] - '0');
      ++n;
    }
    if (n == 0 || value > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

std::optional<std::array<uint8_t, 16>> ParseIPv6(std::string_view s) {
  std::vector<uint16_t> head, tail;
  bool elided = false;
  std::vector<uint16_t>* cur = &head;
  if (s.starts_with("::")) {
    elided = true;
    cur = &tail;
    s.remove_prefix(2);
  }
  std::optional<std::array<uint8_t, 4>> v4;
  while (!s.empty()) {
    size_t n = 0;
    uint32_t group = 0;
    while (n < s.size() && n < 4 && base::HexDigitValue(s[n]) >= 0) {
      group = group * 16 + static_cast<uint32_t>(base::HexDigitValue(s[n]));
      ++n;
    }
    if (n < s.size() && s[n] == '.') {  // an IPv4 tail
      v4 = ParseIPv4(s);
      if (!v4) return std::nullopt;
      s = {};
      break;
    }
    if (n == 0) return std::nullopt;
    cur->push_back(static_cast<uint16_t>(group));
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == ':') {
      if (elided) return std::nullopt;
      elided = true;
      cur = &tail;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;
    }
  }
  size_t groups = head.size() + tail.size() + (v4 ? 2 : 0);
  if (groups > 8 || (!elided && groups != 8) || (elided && groups == 8)) return std::nullopt;
  std::array<uint8_t, 16> out{};
  size_t i = 0;
  for (uint16_t g : head) {
    out[i++] = static_cast<uint8_t>(g >> 8);
    out[i++] = static_cast<uint8_t>(g);
  }
  size_t tail_bytes = tail.size() * 2 + (v4 ? 4 : 0);
  i = 16 - tail_bytes;
  for (uint16_t g : tail) {
    out[i++] = static_cast<uint8_t>(g >> 8);
    out[i++] = static_cast<uint8_t>(g);
  }
  if (v4) {
    for (uint8_t b : *v4) out[i++] = b;
  }
  return out;
}

bool IsV4(const std::array<uint8_t, 16>& ip) {
  for (size_t i = 0; i < kV4Prefix.size(); ++i) {
    if (ip[i] != kV4Prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string URL::Hostname() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::optional<URL> ParseURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return std::nullopt;
  }
  URL u;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  u.scheme = base::AsciiLower(scheme);
  std::string_view rest = text.substr(colon + 1);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.has_query = true;
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      has_port = true;
      port = after.substr(1);
    }
    if (!ParseIPv6(host.substr(1, host.size() - 2))) return std::nullopt;
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    has_port = true;
    port = authority.substr(c + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (has_port) {
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  u.host = std::string(host);
  u.port = std::string(port);
  return u;
}

std::optional<std::array<uint8_t, 16>> ParseIP(std::string_view text) {
  if (auto v4 = ParseIPv4(text)) {
    std::array<uint8_t, 16> out{};
    std::copy(kV4Prefix.begin(), kV4Prefix.end(), out.begin());
    std::copy(v4->begin(), v4->end(), out.begin() + 12);
    return out;
  }
  return ParseIPv6(text);
}

bool IsLoopbackIP(const std::array<uint8_t, 16>& ip) {
  if (IsV4(ip)) return ip[12] == 127;
  for (size_t i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

bool IsPrivateIP(const std::array<uint8_t, 16>& ip) {
  if (IsV4(ip)) {
    return ip[12] == 10 || (ip[12] == 172 && (ip[13] & 0xf0) == 16) ||
           (ip[12] == 192 && ip[13] == 168);
  }
  return (ip[0] & 0xfe) == 0xfc;
}

}  // namespace zuvi::config
