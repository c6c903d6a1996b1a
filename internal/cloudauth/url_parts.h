// The pieces of an absolute URL that the cloud origin rules look at, split without decoding.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvi::cloudauth {

struct UrlParts {
  std::string scheme;  // lower case
  std::string_view authority;
  std::string_view path;  // escaped, as written
  bool has_query = false;
  bool has_fragment = false;

  bool has_user_info() const { return authority.find('@') != std::string_view::npos; }
  // The host without user info, port and IPv6 brackets.
  std::string_view host() const;
  // The text after the host's ":", or "".
  std::string_view port() const;
};

// Splits "scheme://authority[path][?query][#fragment]"; nullopt for anything else, or for a URL
// holding white space or control characters.
std::optional<UrlParts> SplitUrl(std::string_view url);

}  // namespace zuvi::cloudauth
