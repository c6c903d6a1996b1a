// Control messages that travel between two paired devices beside the content: the hedge
// coordination of a clip sent both ways at once, and the negotiation of a LAN-direct transfer.
//
// Thread safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/wire/wire.h"

namespace zuvi::wire {

inline constexpr std::string_view kHedgeType = "relay_hedge";
inline constexpr int64_t kMaxHedgeProgress = 32768;

struct HedgeControl {
  std::string t;         // "relay_hedge"
  std::string id;        // the hedged transfer's ID, 1 to 96 bytes
  std::string view;      // HedgeView of the header, 64 hex digits
  std::string nonce;     // 32 hex digits made by the asker of a query
  std::string state;     // query, pending, committed, discarded, unknown or progress
  int64_t consumed = 0;  // bytes of the peer-session copy taken (progress only)

  bool Valid() const;

  friend bool operator==(const HedgeControl&, const HedgeControl&) = default;
};

inline constexpr int kLANVersion = 1;
inline constexpr int64_t kLANChunkSize = 4194304;
inline constexpr size_t kMaxLANAddrs = 16;

struct LANControl {
  std::string t;  // lan_offer, lan_accept, lan_cancel, lan_complete or lan_dial_fallback
  int64_t v = 0;
  std::string transfer_id;
  // Offer.
  std::string root_name;
  bool is_dir = false;
  int64_t file_count = 0;
  int64_t entry_count = 0;
  int64_t total_bytes = 0;
  int64_t chunk_size = 0;
  int64_t small_file_threshold = 0;
  std::vector<std::string> sender_addrs;
  std::string sender_cert_fp;
  std::string session_token;
  int64_t expires_at_ms = 0;
  // Answer.
  bool accept = false;
  std::string reason;
  std::vector<std::string> receiver_addrs;
  std::string receiver_cert_fp;
  // Completion.
  std::string status;

  bool Valid() const;
  // Keys in field order, empty ones left out, except: t, v and transfer_id always; is_dir,
  // file_count and total_bytes only in an offer, always, after status; accept only in an answer,
  // always, last.
  base::Result<std::string> MarshalJSON() const;

  friend bool operator==(const LANControl&, const LANControl&) = default;
};

base::Result<HedgeControl> DecodeHedgeControl(std::string_view json);
std::string EncodeHedgeControl(const HedgeControl& msg);
base::Result<LANControl> DecodeLANControl(std::string_view json);

// A private (10/8, 172.16/12, 192.168/16, also IPv4-mapped, or fc00::/7) address without an IPv6
// zone, and a non-zero port. address is the IP text without brackets.
bool ValidLANAddress(std::string_view address, uint16_t port);
// "address:port", IPv6 in brackets, as the LAN lists carry them.
bool ValidLANAddressPort(std::string_view address_port);

// Exactly one "fmt" part of at least 1 byte: "text/plain" up to 4096 bytes or "image/png" up to
// 32768 bytes.
bool HedgeEligible(const Clip& clip);
// SHA-256 (hex) of the header encoded with traceparent cleared and hedged set.
std::string HedgeView(const Clip& clip);

}  // namespace zuvi::wire
