// Identifiers, closed vocabularies and the sanitising every audit value passes before it is
// queued: bounded tokens, normalised reason codes, OS markers, origins and content types, action
// keys, source-application IDs and trace references.
//
// Thread safety: every function is pure and may run on any thread at any time; the vocabularies
// are read-only constants.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/audit/records.h"

namespace zuvi::audit {

// prefix followed by 24 lower-case hex digits from 12 secure random bytes ("trc_" + ...).
std::string NewID(std::string_view prefix);

// The value trimmed, with control characters and invalid bytes skipped, cut before the first
// character that would make it longer than max_bytes (empty when max_bytes <= 0).
std::string SanitizeToken(std::string_view value, int64_t max_bytes);

// A reason code as such, "token" as "api_token", anything else "unknown" (the empty text stays).
std::string NormalizeReason(std::string_view value);
// Every reason code a record can carry, the empty text first.
std::span<const std::string_view> ReasonCodes();
// An OS marker as such, anything else empty.
std::string NormalizeOSMarker(std::string_view value);
// An origin as such, anything else (the empty text included) "local_system".
std::string NormalizeOrigin(std::string_view value);
// A content type as such, anything else "unknown" (the empty text stays).
std::string NormalizeContentType(std::string_view value);

// Token bounds in use.
inline constexpr int64_t kIDBytes = 128;
inline constexpr int64_t kRunIDBytes = 64;
inline constexpr int64_t kWordBytes = 32;

// Full lower-case mapping followed by trimming white space at both ends.
std::string LowerTrim(std::string_view value);
// The lower-cased, trimmed value when it equals one of allowed, else empty.
std::string SanitizeEnum(std::string_view value, std::span<const std::string_view> allowed);
std::string SanitizeEnum(std::string_view value, std::initializer_list<std::string_view> allowed);
// The key unchanged when it is "<plugin>/<action>" of safe characters, else empty.
std::string SafeActionKey(std::string_view key);
// The trimmed ID when acceptable as a source-application ID, else empty.
std::string SourceAppID(std::string_view id);
// A sanitised copy of a receive transfer, or absent when its route is not one we know.
std::optional<ReceiveTransfer> Sanitized(const std::optional<ReceiveTransfer>& transfer);

inline constexpr std::string_view kTraceRefPrefix = "@trace";
inline constexpr std::string_view kHistoryRefPrefix = "@history";

struct TraceRefParts {
  int64_t generation = 0;
  std::string_view id;
  std::string_view prefix;  // "@trace", "@history" or empty when not a reference
};
// Reads "@trace:<gen>:<id>" or "@history:<gen>:<id>"; the views point into text.
TraceRefParts ParseTraceRef(std::string_view text);
// A reference in normal form, anything else made a 128-byte token.
std::string SanitizeTraceRef(std::string_view text);

// "^[a-z][a-z0-9]*(\.[a-z][a-z0-9_-]*)+$"
bool MatchPerfEntryID(std::string_view id);
// "^[A-Za-z0-9._-]{1,64}$"
bool MatchPerfToken(std::string_view token);

}  // namespace zuvi::audit
