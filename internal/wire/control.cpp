#include "internal/wire/control.h"

#include <sodium.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>

#include "base/encoding.h"
#include "internal/directory/directory.h"
#include "internal/wire/json_fields.h"
#include "internal/wire/testing.h"
#include "platform/ip_address.h"

namespace zuvi::wire {

namespace {

bool IsHex(std::string_view s, size_t len) {
  if (s.size() != len) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool IsLowerHex(std::string_view s, size_t len) {
  if (s.size() != len) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool OneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (v == a) return true;
  }
  return false;
}

// A parsed IP address and port; IPv4 addresses are kept apart from IPv4-mapped IPv6 ones.
struct AddrPort {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  uint16_t port = 0;
  bool zoned = false;

  bool operator==(const AddrPort&) const = default;
};

bool ParseAddr(std::string_view text, AddrPort& out) {
  if (text.empty() || text.size() > 64) return false;
  std::string_view host = text;
  std::optional<platform::IpAddress> ip;
  if (host.find(':') == std::string_view::npos) {
    out.v6 = false;
    ip = platform::ParseIPv4(host);
  } else {
    out.v6 = true;
    if (const size_t pct = host.find('%'); pct != std::string_view::npos) {
      out.zoned = true;
      if (pct + 1 == host.size()) return false;
      host = host.substr(0, pct);
    }
    ip = platform::ParseIPv6(host);
  }
  if (!ip) return false;
  out.bytes = ip->bytes;
  return true;
}

bool ParsePort(std::string_view text, uint16_t& out) {
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > 65535) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

bool ParseAddrPort(std::string_view text, AddrPort& out) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return false;  // brackets are for IPv6 only
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return false;  // IPv6 needs brackets
  }
  return ParseAddr(host, out) && ParsePort(port, out.port);
}

bool IsPrivate(const AddrPort& a) {
  const uint8_t* v4 = nullptr;
  if (!a.v6) {
    v4 = a.bytes.data();
  } else {
    static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.bytes.data(), kMappedPrefix, 12) == 0) {
      v4 = a.bytes.data() + 12;
    } else {
      return (a.bytes[0] & 0xfe) == 0xfc;
    }
  }
  return v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xf0) == 16) || (v4[0] == 192 && v4[1] == 168);
}

std::atomic<bool>& LoopbackAllowed() {
  static std::atomic<bool> allowed{false};
  return allowed;
}

bool IsLoopbackV4(const AddrPort& a) { return !a.v6 && a.bytes[0] == 127; }

bool ValidAddr(const AddrPort& a) {
  if (a.port == 0 || a.zoned) return false;
  return IsPrivate(a) || (IsLoopbackV4(a) && LoopbackAllowed().load(std::memory_order_relaxed));
}

bool ValidAddrList(const std::vector<std::string>& list) {
  if (list.empty() || list.size() > kMaxLANAddrs) return false;
  std::vector<AddrPort> seen;
  seen.reserve(list.size());
  for (const std::string& text : list) {
    AddrPort a;
    if (!ParseAddrPort(text, a) || !ValidAddr(a)) return false;
    for (const AddrPort& b : seen) {
      if (a == b) return false;
    }
    seen.push_back(a);
  }
  return true;
}

bool ValidSecret(std::string_view s) {
  if (s.size() != 43) return false;
  auto decoded = base::DecodeBase64(s, base::kBase64RawUrl, base::DecodeMode::kStrict);
  return decoded && decoded->size() == 32;
}

bool HasOfferField(const LANControl& m) {
  return !m.root_name.empty() || m.is_dir || m.file_count != 0 || m.entry_count != 0 ||
         m.total_bytes != 0 || m.chunk_size != 0 || m.small_file_threshold != 0 ||
         !m.sender_addrs.empty() || !m.sender_cert_fp.empty() || !m.session_token.empty() ||
         m.expires_at_ms != 0;
}

bool HasAnswerField(const LANControl& m) {
  return m.accept || !m.receiver_addrs.empty() || !m.receiver_cert_fp.empty();
}

bool ValidOffer(const LANControl& m) {
  if (!directory::ValidName(m.root_name)) return false;
  if (m.file_count < 0) return false;
  if (m.entry_count < 1 || m.entry_count < m.file_count || m.entry_count > 4294967295LL) {
    return false;
  }
  if (m.is_dir ? !(m.file_count >= 1 || m.total_bytes == 0) : m.file_count < 1) return false;
  if (m.total_bytes < 0) return false;
  if (m.chunk_size != kLANChunkSize || m.small_file_threshold != kLANChunkSize) return false;
  if (m.expires_at_ms <= 0) return false;
  return ValidAddrList(m.sender_addrs) && ValidSecret(m.sender_cert_fp) &&
         ValidSecret(m.session_token);
}

void Key(std::string& out, std::string_view key) {
  if (out.size() > 1) out.push_back(',');
  base::json::AppendString(out, key);
  out.push_back(':');
}

void PutString(std::string& out, std::string_view key, std::string_view v, bool always = false) {
  if (v.empty() && !always) return;
  Key(out, key);
  base::json::AppendString(out, v);
}

void PutInt(std::string& out, std::string_view key, int64_t v, bool always = false) {
  if (v == 0 && !always) return;
  Key(out, key);
  base::json::AppendNumber(out, v);
}

void PutBool(std::string& out, std::string_view key, bool v, bool always = false) {
  if (!v && !always) return;
  Key(out, key);
  out += v ? "true" : "false";
}

void PutList(std::string& out, std::string_view key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  Key(out, key);
  out.push_back('[');
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out.push_back(',');
    base::json::AppendString(out, v[i]);
  }
  out.push_back(']');
}

}  // namespace

bool HedgeControl::Valid() const {
  if (t != kHedgeType || id.empty() || id.size() > 96) return false;
  if (OneOf(state, {"query", "pending", "unknown"})) {
    return IsHex(view, 64) && IsHex(nonce, 32) && consumed == 0;
  }
  if (OneOf(state, {"committed", "discarded"})) {
    return IsHex(view, 64) && (nonce.empty() || IsHex(nonce, 32)) && consumed == 0;
  }
  if (state == "progress") {
    return view.empty() && nonce.empty() && consumed >= 1 && consumed <= kMaxHedgeProgress;
  }
  return false;
}

bool LANControl::Valid() const {
  if (v != kLANVersion || !IsLowerHex(transfer_id, 32)) return false;
  if (t == "lan_offer") {
    return !HasAnswerField(*this) && reason.empty() && status.empty() && ValidOffer(*this);
  }
  if (t == "lan_accept") {
    if (HasOfferField(*this) || !status.empty()) return false;
    if (accept) {
      return reason.empty() && ValidAddrList(receiver_addrs) && ValidSecret(receiver_cert_fp);
    }
    return receiver_addrs.empty() && receiver_cert_fp.empty() &&
           OneOf(reason, {"busy", "rejected", "unsupported", "disk_full", "sync_disabled",
                          "files_disabled"});
  }
  if (t == "lan_cancel") {
    return !HasOfferField(*this) && !HasAnswerField(*this) && status.empty() &&
           OneOf(reason, {"user_cancelled", "source_changed", "lan_unreachable", "disk_full"});
  }
  if (t == "lan_complete") {
    return !HasOfferField(*this) && !HasAnswerField(*this) && reason.empty() &&
           status == "received";
  }
  if (t == "lan_dial_fallback") {
    return !HasOfferField(*this) && !HasAnswerField(*this) && reason.empty() && status.empty();
  }
  return false;
}

base::Result<std::string> LANControl::MarshalJSON() const {
  const bool offer = t == "lan_offer";
  const bool answer = t == "lan_accept";
  std::string out = "{";
  PutString(out, "t", t, true);
  PutInt(out, "v", v, true);
  PutString(out, "transfer_id", transfer_id, true);
  PutString(out, "root_name", root_name);
  PutInt(out, "entry_count", entry_count);
  PutInt(out, "chunk_size", chunk_size);
  PutInt(out, "small_file_threshold", small_file_threshold);
  PutList(out, "sender_addrs", sender_addrs);
  PutString(out, "sender_cert_fp", sender_cert_fp);
  PutString(out, "session_token", session_token);
  PutInt(out, "expires_at_ms", expires_at_ms);
  PutString(out, "reason", reason);
  PutList(out, "receiver_addrs", receiver_addrs);
  PutString(out, "receiver_cert_fp", receiver_cert_fp);
  PutString(out, "status", status);
  if (offer) {
    PutBool(out, "is_dir", is_dir, true);
    PutInt(out, "file_count", file_count, true);
    PutInt(out, "total_bytes", total_bytes, true);
  }
  if (answer) PutBool(out, "accept", accept, true);
  out.push_back('}');
  return out;
}

base::Result<HedgeControl> DecodeHedgeControl(std::string_view json) {
  return base::json::Unmarshal<HedgeControl>(json);
}

std::string EncodeHedgeControl(const HedgeControl& msg) {
  return base::json::Marshal(msg).value_or("");
}

base::Result<LANControl> DecodeLANControl(std::string_view json) {
  return base::json::Unmarshal<LANControl>(json);
}

namespace testing {
void AllowLoopbackLANForTesting(bool allow) { LoopbackAllowed() = allow; }
}  // namespace testing

bool ValidLANAddress(std::string_view address, uint16_t port) {
  AddrPort a;
  if (!ParseAddr(address, a)) return false;
  a.port = port;
  return ValidAddr(a);
}

bool ValidLANAddressPort(std::string_view address_port) {
  AddrPort a;
  return ParseAddrPort(address_port, a) && ValidAddr(a);
}

bool HedgeEligible(const Clip& clip) {
  if (clip.parts.size() != 1) return false;
  const PartMeta& p = clip.parts[0];
  if (p.kind != kKindFmt || p.size < 1) return false;
  return (p.name == "text/plain" && p.size <= 4096) || (p.name == "image/png" && p.size <= 32768);
}

std::string HedgeView(const Clip& clip) {
  Clip copy = clip;
  copy.traceparent.clear();
  copy.hedged = true;
  const std::string bytes = Encode(copy);
  if (bytes.empty()) return "";
  std::array<uint8_t, 32> d;
  crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return base::EncodeHex(d);
}

}  // namespace zuvi::wire
