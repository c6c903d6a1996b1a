// The parts of an absolute http(s) URL that validation needs: the scheme and the authority split
// into its host and port. Nothing is decoded or normalised beyond the scheme's case.
//
// Thread safety: a pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvi::base {

struct HttpUrlParts {
  std::string scheme;     // "http" or "https", lower case
  std::string_view host;  // without the brackets of an IPv6 literal; may be empty
  std::string_view port;  // the text after the host's ':' (unchecked); empty when none
  bool userinfo = false;  // a user name (and perhaps a password) stood before the host
};

// Splits "scheme://[userinfo@]host[:port][/...|?...|#...]". Refuses (nullopt) a URL whose scheme
// is missing, malformed or not http(s), that lacks the "//", or whose bracketed host is unclosed
// or followed by anything but a port.
std::optional<HttpUrlParts> SplitHttpUrl(std::string_view url);

}  // namespace zuvi::base
