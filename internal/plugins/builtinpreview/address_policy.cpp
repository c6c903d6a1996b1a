#include "internal/plugins/builtinpreview/address_policy.h"

#include <cstdint>
#include <cstring>

namespace zuvi::builtinpreview {
namespace {

bool PublicIPv4(uint32_t a) {  // host byte order
  auto in = [a](uint32_t net, int bits) {
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  return !(in(0x00000000, 8) ||   // "this" network
           in(0x0A000000, 8) ||   // private
           in(0x64400000, 10) ||  // shared address space
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local
           in(0xAC100000, 12) ||  // private
           in(0xC0000000, 24) ||  // protocol assignments
           in(0xC0000200, 24) ||  // documentation
           in(0xC0A80000, 16) ||  // private
           in(0xC6120000, 15) ||  // benchmarking
           in(0xC6336400, 24) ||  // documentation
           in(0xCB007100, 24) ||  // documentation
           in(0xE0000000, 4) ||   // multicast
           in(0xF0000000, 4));    // reserved and broadcast
}

bool PublicIPv6(const uint8_t* b) {
  static const uint8_t kZero[16] = {};
  if (std::memcmp(b, kZero, 16) == 0) return false;                // unspecified
  if (std::memcmp(b, kZero, 15) == 0 && b[15] == 1) return false;  // loopback
  if (std::memcmp(b, kZero, 10) == 0 && b[10] == 0xff && b[11] == 0xff) return false;  // mapped
  if (std::memcmp(b, kZero, 12) == 0) return false;  // IPv4-compatible
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) return false;  // NAT64
  if (b[0] == 0xff) return false;                                                  // multicast
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;                         // link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;                         // site-local
  if ((b[0] & 0xfe) == 0xfc) return false;                                         // unique local
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
  if (b[0] == 0x20 && b[1] == 0x02) return false;  // 6to4 relays may reach any IPv4 address
  return true;
}

}  // namespace

bool PublicAddressPolicy::Allowed(const platform::IpAddress& addr) const {
  if (addr.v6) return PublicIPv6(addr.bytes.data());
  const uint32_t a = uint32_t{addr.bytes[0]} << 24 | uint32_t{addr.bytes[1]} << 16 |
                     uint32_t{addr.bytes[2]} << 8 | addr.bytes[3];
  return PublicIPv4(a);
}

const AddressPolicy& DefaultAddressPolicy() {
  static const PublicAddressPolicy policy;
  return policy;
}

bool IsPublicAddress(const std::string& text) {
  std::optional<platform::IpAddress> addr = platform::ParseIp(text);
  return addr && DefaultAddressPolicy().Allowed(*addr);
}

}  // namespace zuvi::builtinpreview
