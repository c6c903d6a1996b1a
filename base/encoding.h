// Binary-to-text encodings: hex, Base64 (standard and URL-safe alphabets, padded and raw) and
// Base32 (RFC 4648 alphabet, written lower-case without padding).
//
// Strict decoding accepts only the canonical text the encoder writes (exact padding, no stray
// characters, unused trailing bits zero); lenient decoding tolerates what other writers commonly
// produce (line breaks, missing padding, non-zero unused bits, and for Base32 any letter case).
//
// Thread safety: every function is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::base {

inline const ErrorKind kErrEncoding{"encoding: invalid input"};

enum class DecodeMode { kStrict, kLenient };

// The value 0-15 of a hexadecimal digit of either case, or -1 for any other character.
int HexDigitValue(char c);

// Lower-case hex.
std::string EncodeHex(std::span<const uint8_t> data);
std::string EncodeHex(std::string_view data);
// Even length, digits of either case, nothing else.
Result<std::vector<uint8_t>> DecodeHex(std::string_view text);

// A Base64 variant: the two alphabet characters after the digits, and whether '=' pads.
struct Base64Encoding {
  char c62;
  char c63;
  bool padded;
};
inline constexpr Base64Encoding kBase64Std{'+', '/', true};
inline constexpr Base64Encoding kBase64Url{'-', '_', true};
inline constexpr Base64Encoding kBase64RawStd{'+', '/', false};
inline constexpr Base64Encoding kBase64RawUrl{'-', '_', false};

// Appends the encoding of data to out (no allocation beyond out's growth).
void AppendBase64(std::string& out, std::span<const uint8_t> data,
                  const Base64Encoding& enc = kBase64Std);
std::string EncodeBase64(std::span<const uint8_t> data, const Base64Encoding& enc = kBase64Std);
std::string EncodeBase64(std::string_view data, const Base64Encoding& enc = kBase64Std);
// Lenient mode ignores '\r' and '\n', accepts the padding present or absent whatever the variant,
// and ignores non-zero unused bits.
Result<std::vector<uint8_t>> DecodeBase64(std::string_view text,
                                          const Base64Encoding& enc = kBase64Std,
                                          DecodeMode mode = DecodeMode::kStrict);

// RFC 4648 Base32 alphabet, lower-case, unpadded.
std::string EncodeBase32(std::span<const uint8_t> data);
std::string EncodeBase32(std::string_view data);
// Strict: lower-case only, no padding, unused bits zero. Lenient: any case, trailing '=' padding
// and non-zero unused bits accepted.
Result<std::vector<uint8_t>> DecodeBase32(std::string_view text,
                                          DecodeMode mode = DecodeMode::kStrict);

}  // namespace zuvi::base
