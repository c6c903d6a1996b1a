// Package-private: the strict JSON reading and the number keys that schemas and values share.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zuvi::plugin::settings {

// Size limits of the strict reader; the nesting limit follows from the size limit.
inline constexpr size_t kDocumentLimit = 262144;
inline constexpr size_t kValueLimit = 65536;

// Reads exactly one JSON value of at most limit bytes of valid UTF-8: no duplicate keys, only
// portable numbers, nothing but white space after it, and no value more than 64 levels (limit
// 262144) or 32 levels (any smaller limit) below the top. The error's text is the reader's own.
base::Result<base::json::Value> DecodeJSON(std::string_view bytes, size_t limit);

// The exact decimal value of a number text as sign, digits, "e" and exponent ("15e-1" for 1.50),
// "0" for any zero, "invalid" for a text that is not a decimal number or whose exponent lies
// outside -10000 to 10000.
std::string DecimalKey(std::string_view text);

// The double a number text reads as (underflow rounds towards zero), or nullopt when it does not
// read or is not finite.
std::optional<double> ReadNumber(std::string_view text);

// The shortest decimal text that reads back as x (REQUIRES: x finite).
std::string ShortestText(double x);

// True when text reads as a finite double whose shortest text has the same exact decimal value.
bool PortableNumber(std::string_view text);

// "number:" and the shortest text of a number's double value; the JSON encoding of any other
// value. Two enum values are the same when their keys are.
std::string EnumKey(const base::json::Value& value);

}  // namespace zuvi::plugin::settings
