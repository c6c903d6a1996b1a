// Pairing tickets (JSON and "zuvi-pair:" text) and six-digit pairing codes.
//
// Thread safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::rendezvous {

inline constexpr std::string_view kTicketPrefix = "zuvi-pair:";
inline constexpr std::string_view kTicketKind = "zuvi-pair";
inline constexpr size_t kMaxTicketTextBytes = 4096;
inline constexpr size_t kMaxTicketJSONBytes = 2048;

struct Ticket {
  std::string transport;        // "peer_sessions" or "object_store"
  std::string backend;          // implementation ID of the sync backend, 1 to 128 bytes
  std::vector<uint8_t> device;  // the inviting device's Ed25519 public key, 32 bytes
  std::vector<uint8_t> access;  // the backend's pairing address, opaque, 1 to 1024 bytes
  std::vector<uint8_t> token;   // one-time pairing token, 16 bytes

  friend bool operator==(const Ticket&, const Ticket&) = default;
};

// The compact ticket JSON; byte fields in unpadded URL-safe Base64.
std::string Encode(const Ticket& ticket);
// "zuvi-pair:" and the unpadded URL-safe Base64 of Encode.
std::string Text(const Ticket& ticket);

// The ticket of a ticket JSON text, or none when it is not a valid ticket.
std::optional<Ticket> ParseTicket(std::string_view json);
// The ticket of a ticket text as pasted (white space anywhere is ignored), or none.
std::optional<Ticket> ParseText(std::string_view text);

// A normalised pairing code ("123-456") and its local expiry (Unix milliseconds).
struct Code {
  std::string code;
  int64_t expires_ms = 0;

  // The code with its "-" shown as a space.
  std::string Display() const;
};

// "123-456" from a code as typed (NFKC, then digits kept and white space and dashes skipped), or
// none when it is not six digits.
std::optional<std::string> NormalizeCode(std::string_view typed);

}  // namespace zuvi::rendezvous
