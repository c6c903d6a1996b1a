// Sealed page cursors: a small JSON payload signed with the history's cursor key, so that a cursor
// can be handed to a host and trusted when it comes back. Listing, search and catalogue cursors
// share this form and differ in the key they bind (`f`).
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zuvi::engine {

// What a cursor carries. JSON members in this order: search_after (left out when empty), i, f, u,
// a, t.
struct CursorPayload {
  std::string search_after;  // catalogue cursors: the key of the last candidate returned
  std::string i;             // the engine instance that made the cursor
  std::string f;             // the filter, search or catalogue key the cursor is bound to
  int64_t u = 0;             // the highest sequence number the listing covers
  int64_t a = 0;             // sequence number of the last item returned
  int64_t t = 0;             // ordering time (ms) of that item
  bool operator==(const CursorPayload&) const = default;
};

// The cursor text: raw URL-safe Base64 of the payload JSON, ".", raw URL-safe Base64 of
// HMAC-SHA-256(key, payload JSON).
std::string SealCursor(std::span<const uint8_t> key, const CursorPayload& payload);

// The payload of a cursor sealed under key; nullopt when the text is cut, altered, signed with
// another key or does not decode.
std::optional<CursorPayload> OpenCursor(std::span<const uint8_t> key, std::string_view text);

// 64 lower-case hex digits of SHA-256(bytes).
std::string Sha256Hex(std::string_view bytes);
// Raw URL-safe Base64 of the first 12 bytes of SHA-256(bytes): 16 characters.
std::string ShortDigest(std::string_view bytes);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::CursorPayload> {
  using P = zuvi::engine::CursorPayload;
  static constexpr auto kList = FieldList{Field("search_after", &P::search_after, kOmitEmpty),
                                          Field("i", &P::i),
                                          Field("f", &P::f),
                                          Field("u", &P::u),
                                          Field("a", &P::a),
                                          Field("t", &P::t)};
};
