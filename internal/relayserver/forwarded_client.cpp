#include "internal/relayserver/forwarded_client.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "internal/relayserver/answers.h"
#include "platform/tcp.h"

namespace zuvi::relay {
namespace {

namespace ip = boost::asio::ip;

// The binary header's signature, then its version and command, its family and its length.
constexpr uint8_t kBinarySignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                          0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// An address in text, of its digits, dots and colons alone: the resolver takes a text up to a NUL
// in it, and an IPv6 scope ("%eth0") names none of this host's.
std::optional<ip::address> ParseAddress(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
           c == ':';
  });
  if (!plain) return std::nullopt;
  boost::system::error_code ec;
  ip::address a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  }
  return a;
}

// A port of the text header: a decimal of 0 to 65535, without sign or leading zero.
bool ValidPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  const std::optional<int64_t> port = ParseDecimal(text);
  return port && *port >= 0 && *port <= 65535;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at <= line.size();) {
    const size_t space = std::min(line.find(' ', at), line.size());
    out.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> NormalAddress(std::string_view text) {
  const std::optional<ip::address> a = ParseAddress(text);
  if (!a) return std::nullopt;
  return a->to_string();
}

base::Result<TrustedProxies> TrustedProxies::Parse(const std::vector<std::string>& entries) {
  TrustedProxies out;
  for (const std::string& entry : entries) {
    const size_t slash = entry.find('/');
    const std::optional<ip::address> a = ParseAddress(std::string_view(entry).substr(0, slash));
    const int64_t most = a && a->is_v4() ? 32 : 128;
    const std::optional<int64_t> bits =
        slash == std::string::npos ? most : ParseDecimal(std::string_view(entry).substr(slash + 1));
    if (!a || !bits || *bits < 0 || *bits > most) {
      return base::Err("relay: invalid trusted proxy " + entry +
                       " (an IP address, or ADDRESS/BITS for a network)");
    }
    out.prefixes_.push_back(a->to_string() + "/" + std::to_string(*bits));
  }
  return out;
}

std::string SourceOf(std::string_view address) {
  const std::optional<ip::address> a = ParseAddress(address);
  if (!a) return std::string(address);
  if (a->is_v4()) return a->to_string();
  ip::address_v6::bytes_type b = a->to_v6().to_bytes();
  std::fill(b.begin() + 8, b.end(), 0);
  return ip::address_v6(b).to_string() + "/64";
}

bool TrustedProxies::Trusts(std::string_view address) const {
  const std::optional<std::string> normal = NormalAddress(address);
  if (!normal) return false;
  return std::any_of(prefixes_.begin(), prefixes_.end(), [&](const std::string& prefix) {
    return platform::PrefixContains(prefix, *normal);
  });
}

base::Result<std::string> ForwardedFor(const std::vector<httpd::Header>& headers) {
  // Several lines of it are one list in their order: the last hop is the last line's last.
  const httpd::Header* last = nullptr;
  for (const httpd::Header& h : headers) {
    if (base::EqualFold(h.name, "X-Forwarded-For")) last = &h;
  }
  if (last == nullptr) return std::string();
  std::string_view hop = last->value;
  if (const size_t comma = hop.rfind(','); comma != std::string_view::npos) {
    hop = hop.substr(comma + 1);
  }
  hop = base::TrimSpace(hop);
  std::optional<std::string> address = NormalAddress(hop);
  if (!address) return base::Err("relay: X-Forwarded-For's last hop is not an IP address");
  return *address;
}

ProxyHeaderKind ProxyHeaderKindOf(std::span<const uint8_t> start) {
  if (std::memcmp(start.data(), kBinarySignature, sizeof kBinarySignature) == 0) {
    return ProxyHeaderKind::kBinary;
  }
  if (std::memcmp(start.data(), "PROXY ", 6) == 0) return ProxyHeaderKind::kText;
  return ProxyHeaderKind::kNone;
}

size_t BinaryProxyHeaderLength(std::span<const uint8_t> start) {
  return kProxyHeaderPeek + (size_t{start[14]} << 8 | start[15]);
}

base::Result<std::string> ParseProxyHeader(ProxyHeaderKind kind, std::span<const uint8_t> header) {
  const auto bad = [] { return base::Err("relay: malformed PROXY protocol header"); };
  if (kind == ProxyHeaderKind::kText) {
    std::string_view line(reinterpret_cast<const char*>(header.data()), header.size());
    if (!line.ends_with("\r\n")) return bad();
    line.remove_suffix(2);
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() >= 2 && f[0] == "PROXY" && f[1] == "UNKNOWN") return std::string();
    if (f.size() != 6 || f[0] != "PROXY" || (f[1] != "TCP4" && f[1] != "TCP6")) return bad();
    const std::optional<ip::address> source = ParseAddress(f[2]);
    const std::optional<ip::address> destination = ParseAddress(f[3]);
    if (!source || !destination || (f[1] == "TCP4") != source->is_v4() ||
        destination->is_v4() != source->is_v4() || !ValidPort(f[4]) || !ValidPort(f[5])) {
      return bad();
    }
    return source->to_string();
  }
  if (kind != ProxyHeaderKind::kBinary || header.size() < kProxyHeaderPeek ||
      header.size() != BinaryProxyHeaderLength(header)) {
    return bad();
  }
  const uint8_t version_command = header[12], family = header[13];
  if (version_command >> 4 != 2 || (version_command & 0x0F) > 1) return bad();
  if ((version_command & 0x0F) == 0) return std::string();  // LOCAL: the proxy's own
  const std::span<const uint8_t> addresses = header.subspan(kProxyHeaderPeek);
  if (family == 0x11) {  // TCP over IPv4: source, destination, their ports
    if (addresses.size() < 12) return bad();
    ip::address_v4::bytes_type b;
    std::memcpy(b.data(), addresses.data(), b.size());
    return ip::address(ip::address_v4(b)).to_string();
  }
  if (family == 0x21) {  // TCP over IPv6
    if (addresses.size() < 36) return bad();
    ip::address_v6::bytes_type b;
    std::memcpy(b.data(), addresses.data(), b.size());
    return *NormalAddress(ip::address_v6(b).to_string());
  }
  return std::string();
}

}  // namespace zuvi::relay
