#include "base/http_url.h"

#include "base/text.h"

namespace zuvi::base {
namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<HttpUrlParts> SplitHttpUrl(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAsciiAlpha(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  HttpUrlParts parts;
  parts.scheme = AsciiLower(url.substr(0, colon));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    parts.userinfo = true;
  }
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    if (!after.empty()) parts.port = after.substr(1);
  } else if (const size_t c = authority.rfind(':'); c != std::string_view::npos) {
    parts.host = authority.substr(0, c);
    parts.port = authority.substr(c + 1);
  } else {
    parts.host = authority;
  }
  return parts;
}

}  // namespace zuvi::base
