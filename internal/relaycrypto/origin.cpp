#include <string>
#include <string_view>

#include "base/text.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relaycrypto {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Percent escapes must be complete: a stray "%" makes the text no URL at all.
bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool ValidRegName(std::string_view host) {
  for (char c : host) {
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != '%') return false;
  }
  return ValidEscapes(host);
}

bool ValidIpLiteral(std::string_view host) {
  for (char c : host) {
    if (!IsHex(c) && c != ':' && c != '.' && c != '%' && !IsUnreserved(c)) return false;
  }
  return host.find(':') != std::string_view::npos;
}

// The path as it travels: escapes kept as given, every other byte that may not stand in a path
// escaped in upper-case hexadecimal.
void AppendEscapedPath(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '%') {
      out.append(path.substr(i, 3));
      i += 2;
    } else if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/') {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
}

}  // namespace

base::Result<std::string> NormalizeRelayOrigin(std::string_view raw) {
  const auto fail = [] { return base::Err(kErrInvalidOrigin); };
  const std::string_view text = base::TrimSpace(raw);
  if (text.empty()) return fail();
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return fail();
  }

  // scheme ":" — the scheme starts with a letter and ends before any "/", "?" or "#".
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return fail();
  for (char c : text.substr(0, colon)) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return fail();
  }
  const std::string scheme = base::AsciiLower(text.substr(0, colon));
  if (scheme != "https" && scheme != "http") return fail();

  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return fail();  // opaque or authority-less
  rest.remove_prefix(2);

  const size_t fragment_at = rest.find('#');
  if (fragment_at != std::string_view::npos) {
    if (fragment_at + 1 != rest.size()) return fail();
    rest = rest.substr(0, fragment_at);
  }
  const size_t query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    if (query_at + 1 != rest.size()) return fail();
    rest = rest.substr(0, query_at);
  }
  const size_t path_at = rest.find('/');
  const std::string_view authority = rest.substr(0, path_at);
  const std::string_view path =
      path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return fail();
  if (!ValidEscapes(path)) return fail();

  std::string_view host = authority;
  std::string_view port;
  const size_t last_colon = authority.rfind(':');
  if (last_colon != std::string_view::npos) {
    const std::string_view after = authority.substr(last_colon + 1);
    bool digits = true;
    for (char c : after) digits = digits && IsDigit(c);
    if (digits) {
      host = authority.substr(0, last_colon);
      port = after;
    }
  }
  bool bracketed = false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    bracketed = true;
  }
  if (host.empty()) return fail();
  if (bracketed ? !ValidIpLiteral(host) : !ValidRegName(host)) return fail();

  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port = {};

  std::string out;
  out.reserve(text.size() + 8);
  out.append(scheme).append("://");
  const std::string lower_host = base::AsciiLower(host);
  if (lower_host.find(':') != std::string::npos) {
    out.append("[").append(lower_host).append("]");
  } else {
    out.append(lower_host);
  }
  if (!port.empty()) out.append(":").append(port);
  AppendEscapedPath(out, path);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

bool CanonicalOfficialOrigin(std::string_view text) {
  constexpr std::string_view kHttps = "https://";
  auto origin = NormalizeRelayOrigin(text);
  return origin && *origin == text && text.starts_with(kHttps) &&
         text.find('/', kHttps.size()) == std::string_view::npos;
}

}  // namespace zuvi::relaycrypto
