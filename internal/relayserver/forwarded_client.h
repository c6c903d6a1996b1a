// Who a request behind a reverse proxy comes from: the proxies an operator trusts, the address
// such a proxy appended to X-Forwarded-For, and the PROXY protocol header (text or binary) such a
// proxy sends at a connection's start. Only the peer's own trust counts: what an untrusted peer
// says is never looked at.
//
// Thread safety: TrustedProxies is immutable once made; the rest are plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/httprouter/router.h"

namespace zuvi::relay {

// An address in its usual text (an IPv4-mapped IPv6 address as IPv4); nullopt for one that is
// not an IP address.
std::optional<std::string> NormalAddress(std::string_view text);

// The source an address counts as for the listener's per-source caps and shares: an IPv4 address
// itself, an IPv6 address's /64 (a network's hosts each have one of their own, often many), as
// "PREFIX/64". A text that is no address stays as it is.
std::string SourceOf(std::string_view address);

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Each entry an address, or a network as ADDRESS/BITS; an error names the first bad one.
  static base::Result<TrustedProxies> Parse(const std::vector<std::string>& entries);
  bool empty() const { return prefixes_.empty(); }
  // Whether address is one of them.
  bool Trusts(std::string_view address) const;

 private:
  std::vector<std::string> prefixes_;  // "ADDRESS/BITS", the address normalised
};

// The client address a trusted proxy appended to a request's X-Forwarded-For (its right-most
// hop), normalised; an empty text when there is no such header; an error for a hop that is not an
// IP address.
base::Result<std::string> ForwardedFor(const std::vector<httpd::Header>& headers);

// The first bytes of a connection that a PROXY protocol header may begin: kProxyHeaderPeek of them
// tell whether one does (no request, TLS hello or header is shorter).
inline constexpr size_t kProxyHeaderPeek = 16;
// The longest text header, line break included.
inline constexpr size_t kProxyTextMax = 107;

enum class ProxyHeaderKind {
  kNone,    // the connection starts with something else
  kText,    // "PROXY ...\r\n": read up to its line break, at most kProxyTextMax bytes
  kBinary,  // the binary signature: BinaryProxyHeaderLength bytes in all
};
// REQUIRES: start holds kProxyHeaderPeek bytes.
ProxyHeaderKind ProxyHeaderKindOf(std::span<const uint8_t> start);
// The binary header's length (its 16 bytes and what they announce).
size_t BinaryProxyHeaderLength(std::span<const uint8_t> start);

// The client's address a whole header gives, normalised; an empty text for a header that names
// none (a proxy's own connection: UNKNOWN, LOCAL, or an address family other than TCP over IP);
// an error for a malformed one.
base::Result<std::string> ParseProxyHeader(ProxyHeaderKind kind, std::span<const uint8_t> header);

}  // namespace zuvi::relay
