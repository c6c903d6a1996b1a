// The small pieces the relay's answers are made of: a JSON error, an answer without a body, a
// JSON string, and a decimal number read exactly.
//
// Thread safety: plain functions.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "internal/httprouter/router.h"

namespace zuvi::relay {

// {"error":code} with status; code is one of the relay's own snake_case codes.
inline httpd::Response ErrorAnswer(int status, std::string_view code) {
  return httpd::JsonResponse("{\"error\":\"" + std::string(code) + "\"}", status);
}

inline httpd::Response EmptyAnswer(int status) {
  httpd::Response r;
  r.status = status;
  return r;
}

// A decimal integer that is all of s, or nullopt.
inline std::optional<int64_t> ParseDecimal(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// s as a JSON string, quotes included.
inline std::string Quoted(std::string_view s) {
  std::string out;
  base::json::AppendString(out, s);
  return out;
}

}  // namespace zuvi::relay
