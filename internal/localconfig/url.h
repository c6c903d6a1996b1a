// A small URL and IP address reader for the configuration's address rules, which state their own
// syntax (a general-purpose parser would normalise what these rules must see as written).
//
// Thread safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvi::config {

struct URL {
  std::string scheme;  // lower case
  bool has_userinfo = false;
  std::string host;  // as written, IPv6 in brackets included
  std::string port;  // digits only; empty when absent
  std::string path;
  bool has_query = false;  // a "?" was written, even with nothing after it
  bool has_fragment = false;

  // host without the brackets of an IPv6 literal.
  std::string Hostname() const;
};

// scheme "://" [userinfo "@"] host [":" port] path ["?" query] ["#" fragment]. Refuses text
// without a scheme or without "//", control characters, spaces, a port that is not all digits,
// and a bracketed host that is not an IPv6 address.
std::optional<URL> ParseURL(std::string_view text);

// An IPv4 dotted quad or an IPv6 address (IPv4-mapped forms included), as 16 bytes in IPv6 form.
std::optional<std::array<uint8_t, 16>> ParseIP(std::string_view text);
bool IsLoopbackIP(const std::array<uint8_t, 16>& ip);
// 10/8, 172.16/12, 192.168/16 and fc00::/7.
bool IsPrivateIP(const std::array<uint8_t, 16>& ip);

}  // namespace zuvi::config
