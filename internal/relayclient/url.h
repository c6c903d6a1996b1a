// The URL pieces the relay client compares and rebuilds: our own small parser of absolute
// http(s) URLs, so that the rules below never depend on a library's normalisation.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvi::relayclient {

struct ParsedURL {
  std::string scheme;     // lower case
  std::string authority;  // as written
  bool has_userinfo = false;
  std::string host;  // lower case, without brackets
  std::string port;  // digits as written, or empty
  std::string path;  // escaped, as written
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  bool opaque = false;  // scheme not followed by "//"
};

// nullopt when the text is no absolute URL with an authority of scheme "//" form (any scheme).
std::optional<ParsedURL> ParseURL(std::string_view text);

// scheme://host[:port] with the host bracketed when it holds ':' and the default port dropped.
std::string CanonicalSchemeHostPort(const ParsedURL& url);

// The request target: the escaped path ("/" when empty), then '?' and the query when there is one.
std::string RequestURI(const ParsedURL& url);

// True for "localhost" (any case, surrounding spaces ignored) or a loopback IP literal
// (127.0.0.0/8, ::1, and the IPv4-mapped form of 127/8).
bool IsLoopbackHost(std::string_view host);
bool IsLoopbackOrigin(std::string_view origin);

}  // namespace zuvi::relayclient
