#include "internal/audit/vocab.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <limits>

#include "base/random.h"
#include "base/text.h"

namespace zuvi::audit {
namespace {

constexpr std::array<std::string_view, 51> kReasonCodes{
    "",
    "blocked_app",
    "concealed_type",
    "transient_type",
    "auto_generated",
    "password_manager",
    "private_key",
    "api_token",
    "connection_string",
    "credential",
    "sensitive_file",
    "custom_pattern",
    "custom_keyword",
    "policy_blocked",
    "policy_filtered",
    "sync_disabled",
    "auto_sync_disabled",
    "no_targets",
    "no_backend",
    "size_limit",
    "file_policy",
    "timeout",
    "plugin_error",
    "cancelled",
    "deduplicated",
    "not_persisted",
    "storage_error",
    "transport_error",
    "peer_disconnected",
    "peer_rejected",
    "relay_error",
    "relay_unconfirmed",
    "remote_discarded",
    "source_changed",
    "step_limit",
    "queue_overflow",
    "write_error",
    "metadata_limit",
    "disk_cap",
    "service_restart",
    "history_retention",
    "history_count_limit",
    "history_storage_limit",
    "history_file_cache_limit",
    "clipboard_conflict",
    "clipboard_permission",
    "detail_limit",
    "target_identity_unavailable",
    "unknown",
    "large_file_auto_sync_blocked",
    "interrupted",
};
constexpr std::array<std::string_view, 6> kOSMarkers{
    "", "concealed", "transient", "auto_generated", "password_manager", "blocked_app"};
constexpr std::array<std::string_view, 8> kOrigins{"local_system",   "explicit", "action",
                                                   "remote",         "external", "host_block",
                                                   "legacy_history", "system"};
constexpr std::array<std::string_view, 7> kContentTypes{"",          "text",  "image",  "files",
                                                        "directory", "mixed", "unknown"};

template <size_t N>
bool In(std::string_view v, const std::array<std::string_view, N>& set) {
  for (std::string_view s : set) {
    if (s == v) return true;
  }
  return false;
}

bool AsciiOnly(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string NewID(std::string_view prefix) {
  std::string out(prefix);
  out += base::RandomHex(12);
  return out;
}

std::string SanitizeToken(std::string_view value, int64_t max_bytes) {
  std::string_view v = base::TrimSpace(value);
  if (v.empty() || max_bytes <= 0) return {};
  std::string out;
  out.reserve(std::min<size_t>(v.size(), static_cast<size_t>(max_bytes)));
  size_t i = 0;
  while (i < v.size()) {
    base::DecodedRune r = base::DecodeRune(v.substr(i));
    std::string_view piece = v.substr(i, r.size);
    i += r.size;
    if (r.rune == base::kRuneError || r.rune <= 0x1F || (r.rune >= 0x7F && r.rune <= 0x9F)) {
      continue;
    }
    if (out.size() + piece.size() > static_cast<size_t>(max_bytes)) break;
    out += piece;
  }
  return out;
}

std::string LowerTrim(std::string_view value) {
  std::string lowered;
  if (AsciiOnly(value)) {
    lowered = base::AsciiLower(value);
  } else {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(lowered);
  }
  return std::string(base::TrimSpace(lowered));
}

std::span<const std::string_view> ReasonCodes() { return kReasonCodes; }

std::string NormalizeReason(std::string_view value) {
  std::string v = LowerTrim(value);
  if (In(v, kReasonCodes)) return v;
  if (v == "token") return "api_token";
  return "unknown";
}

std::string NormalizeOSMarker(std::string_view value) {
  std::string v = LowerTrim(value);
  return In(v, kOSMarkers) ? v : std::string();
}

std::string NormalizeOrigin(std::string_view value) {
  std::string v = LowerTrim(value);
  return In(v, kOrigins) ? v : std::string("local_system");
}

std::string NormalizeContentType(std::string_view value) {
  std::string v = LowerTrim(value);
  return In(v, kContentTypes) ? v : std::string("unknown");
}

std::string SanitizeEnum(std::string_view value, std::span<const std::string_view> allowed) {
  if (value.empty()) return {};
  std::string v = LowerTrim(value);
  for (std::string_view a : allowed) {
    if (a == v) return v;
  }
  return {};
}

std::string SanitizeEnum(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return SanitizeEnum(value, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

std::string SafeActionKey(std::string_view key) {
  if (key.size() > 128) return {};
  size_t slash = key.find('/');
  if (slash == std::string_view::npos) return {};
  auto half_ok = [](std::string_view h) {
    if (h.empty() || h == "." || h == "..") return false;
    for (char c : h) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
      if (!ok) return false;
    }
    return true;
  };
  if (!half_ok(key.substr(0, slash)) || !half_ok(key.substr(slash + 1))) return {};
  return std::string(key);
}

std::string SourceAppID(std::string_view id) {
  if (id.size() > 256 || !base::ValidUTF8(id) || base::ContainsControl(id)) return {};
  if (id.find_first_of("/\\:@\r\n\t") != std::string_view::npos) return {};
  return std::string(base::TrimSpace(id));
}

std::optional<ReceiveTransfer> Sanitized(const std::optional<ReceiveTransfer>& transfer) {
  if (!transfer) return std::nullopt;
  ReceiveTransfer out = *transfer;
  out.Route = SanitizeEnum(out.Route, {"p2p", "relay", "hybrid", "lan_direct"});
  out.DeliveryMode = SanitizeEnum(out.DeliveryMode, {"live", "catchup"});
  if (out.Route.empty()) return std::nullopt;
  if (out.P2P) {
    out.P2P->TransportPath =
        SanitizeEnum(out.P2P->TransportPath, {"direct", "derp", "peer_relay", "unknown"});
  }
  if (out.Relay) out.Relay->TransportPath.clear();
  return out;
}

TraceRefParts ParseTraceRef(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view head = text.substr(0, colon);
  if (head != kHistoryRefPrefix && head != kTraceRefPrefix) return {};
  std::string_view rest = text.substr(colon + 1);
  size_t second = rest.find(':');
  std::string_view gen_text = rest.substr(0, second);
  TraceRefParts out;
  out.prefix = head;
  if (second != std::string_view::npos) out.id = rest.substr(second + 1);
  // A decimal number, optionally signed; out-of-range values clamp to the nearest limit.
  std::string_view digits = gen_text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  bool numeric = !digits.empty();
  for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
  if (numeric) {
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(gen_text.data() + (gen_text[0] == '+' ? 1 : 0),
                                     gen_text.data() + gen_text.size(), v);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      v = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    out.generation = v;
  }
  return out;
}

std::string SanitizeTraceRef(std::string_view text) {
  TraceRefParts ref = ParseTraceRef(text);
  if (ref.generation > 0 && !ref.id.empty()) {
    std::string out(ref.prefix);
    out += ':';
    out += std::to_string(ref.generation);
    out += ':';
    out += SanitizeToken(ref.id, kIDBytes);
    return out;
  }
  return SanitizeToken(text, kIDBytes);
}

bool MatchPerfEntryID(std::string_view id) {
  // First part: [a-z][a-z0-9]*; then one or more ".[a-z][a-z0-9_-]*".
  size_t i = 0;
  if (id.empty() || !(id[0] >= 'a' && id[0] <= 'z')) return false;
  i = 1;
  while (i < id.size() && IsLowerAlnum(id[i])) ++i;
  int parts = 0;
  while (i < id.size()) {
    if (id[i] != '.') return false;
    ++i;
    if (i >= id.size() || !(id[i] >= 'a' && id[i] <= 'z')) return false;
    ++i;
    while (i < id.size() && (IsLowerAlnum(id[i]) || id[i] == '_' || id[i] == '-')) ++i;
    ++parts;
  }
  return parts >= 1;
}

bool MatchPerfToken(std::string_view token) {
  if (token.empty() || token.size() > 64) return false;
  for (char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace zuvi::audit
