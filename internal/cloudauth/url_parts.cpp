#include "internal/cloudauth/url_parts.h"

#include "base/text.h"

namespace zuvi::cloudauth {
namespace {

std::string_view HostPort(std::string_view authority) {
  const size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

}  // namespace

std::string_view UrlParts::host() const {
  const std::string_view hp = HostPort(authority);
  if (hp.starts_with('[')) {
    const size_t close = hp.find(']');
    return close == std::string_view::npos ? std::string_view() : hp.substr(1, close - 1);
  }
  const size_t colon = hp.rfind(':');
  return colon == std::string_view::npos ? hp : hp.substr(0, colon);
}

std::string_view UrlParts::port() const {
  const std::string_view hp = HostPort(authority);
  const size_t close = hp.starts_with('[') ? hp.find(']') : 0;
  if (close == std::string_view::npos) return {};
  const size_t colon = hp.find(':', close);
  return colon == std::string_view::npos ? std::string_view() : hp.substr(colon + 1);
}

std::optional<UrlParts> SplitUrl(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return std::nullopt;
  }
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return std::nullopt;
  }
  UrlParts p;
  p.scheme = base::AsciiLower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    p.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    p.has_query = true;
    rest = rest.substr(0, q);
  }
  const size_t slash = rest.find('/');
  p.authority = rest.substr(0, slash);
  p.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  return p;
}

}  // namespace zuvi::cloudauth
