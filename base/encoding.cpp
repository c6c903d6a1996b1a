#include "base/encoding.h"

#include <array>

#include <fmt/format.h>

#include "base/io.h"

namespace zuvi::base {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kBase32Alphabet = "abcdefghijklmnopqrstuvwxyz234567";

std::array<char, 64> Base64Alphabet(const Base64Encoding& enc) {
  std::array<char, 64> a{};
  constexpr std::string_view kFirst62 =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = 0; i < 62; ++i) a[i] = kFirst62[i];
  a[62] = enc.c62;
  a[63] = enc.c63;
  return a;
}

int Base64Value(char c, const Base64Encoding& enc) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == enc.c62) return 62;
  if (c == enc.c63) return 63;
  return -1;
}

std::unexpected<Error> Bad(std::string_view what, std::string_view detail) {
  return Err(kErrEncoding, fmt::format("encoding: invalid {}: {}", what, detail));
}

}  // namespace

std::string EncodeHex(std::span<const uint8_t> data) {
  std::string out;
  out.resize(data.size() * 2);
  for (size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kHexDigits[data[i] >> 4];
    out[2 * i + 1] = kHexDigits[data[i] & 0xf];
  }
  return out;
}

std::string EncodeHex(std::string_view data) { return EncodeHex(AsBytes(data)); }

Result<std::vector<uint8_t>> DecodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return Bad("hex", "odd length");
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigitValue(text[2 * i]);
    int lo = HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return Bad("hex", fmt::format("bad character at offset {}", hi < 0 ? 2 * i : 2 * i + 1));
    }
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

void AppendBase64(std::string& out, std::span<const uint8_t> data, const Base64Encoding& enc) {
  const std::array<char, 64> a = Base64Alphabet(enc);
  const size_t full = data.size() / 3 * 3;
  size_t pos = out.size();
  const size_t rest = data.size() - full;
  size_t tail = rest == 0 ? 0 : (enc.padded ? 4 : rest + 1);
  out.resize(pos + full / 3 * 4 + tail);
  char* p = out.data() + pos;
  for (size_t i = 0; i < full; i += 3) {
    uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    *p++ = a[v >> 18];
    *p++ = a[(v >> 12) & 63];
    *p++ = a[(v >> 6) & 63];
    *p++ = a[v & 63];
  }
  if (rest == 0) return;
  uint32_t v = uint32_t{data[full]} << 16;
  if (rest == 2) v |= uint32_t{data[full + 1]} << 8;
  *p++ = a[v >> 18];
  *p++ = a[(v >> 12) & 63];
  if (rest == 2) {
    *p++ = a[(v >> 6) & 63];
  } else if (enc.padded) {
    *p++ = '=';
  }
  if (enc.padded) *p++ = '=';
}

std::string EncodeBase64(std::span<const uint8_t> data, const Base64Encoding& enc) {
  std::string out;
  AppendBase64(out, data, enc);
  return out;
}

std::string EncodeBase64(std::string_view data, const Base64Encoding& enc) {
  return EncodeBase64(AsBytes(data), enc);
}

Result<std::vector<uint8_t>> DecodeBase64(std::string_view text, const Base64Encoding& enc,
                                          DecodeMode mode) {
  const bool lenient = mode == DecodeMode::kLenient;
  std::string cleaned;
  if (lenient && text.find_first_of("\r\n") != std::string_view::npos) {
    cleaned.reserve(text.size());
    for (char c : text) {
      if (c != '\r' && c != '\n') cleaned.push_back(c);
    }
    text = cleaned;
  }
  size_t pads = 0;
  while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  std::string_view body = text.substr(0, text.size() - pads);
  if (!lenient) {
    if (enc.padded) {
      if (text.size() % 4 != 0) return Bad("base64", "length is not a multiple of 4");
      if (pads != (4 - body.size() % 4) % 4) return Bad("base64", "wrong padding");
    } else if (pads != 0) {
      return Bad("base64", "unexpected padding");
    }
  } else if (pads != 0 && (body.size() + pads) % 4 != 0) {
    return Bad("base64", "wrong padding");
  }
  if (body.size() % 4 == 1) return Bad("base64", "truncated input");
  std::vector<uint8_t> out;
  out.reserve(body.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    int v = Base64Value(body[i], enc);
    if (v < 0) return Bad("base64", fmt::format("bad character at offset {}", i));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (!lenient && acc != 0) return Bad("base64", "non-zero unused bits");
  return out;
}

std::string EncodeBase32(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : data) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32Alphabet[(acc >> bits) & 31]);
    }
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) out.push_back(kBase32Alphabet[(acc << (5 - bits)) & 31]);
  return out;
}

std::string EncodeBase32(std::string_view data) { return EncodeBase32(AsBytes(data)); }

Result<std::vector<uint8_t>> DecodeBase32(std::string_view text, DecodeMode mode) {
  const bool lenient = mode == DecodeMode::kLenient;
  if (lenient) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  }
  // Lengths 1, 3 and 6 (mod 8) cannot come from whole bytes.
  switch (text.size() % 8) {
    case 1:
    case 3:
    case 6:
      return Bad("base32", "truncated input");
    default:
      break;
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (lenient && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    int v = -1;
    if (c >= 'a' && c <= 'z') v = c - 'a';
    if (c >= '2' && c <= '7') v = c - '2' + 26;
    if (v < 0) return Bad("base32", fmt::format("bad character at offset {}", i));
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (!lenient && acc != 0) return Bad("base32", "non-zero unused bits");
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace zuvi::base
