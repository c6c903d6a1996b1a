#include "base/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>

namespace zuvi::base {

namespace {

constexpr bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

const icu::Normalizer2* NfcInstance() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

const icu::Normalizer2* NfkcInstance() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

// ICU reports only allocation or data failures here; both leave no sound answer but the repaired
// input, which keeps callers total functions.
std::string Normalize(const icu::Normalizer2* n, std::string_view s) {
  if (IsAscii(s)) return std::string(s);  // ASCII is invariant under NFC and NFKC
  std::string out;
  if (n == nullptr) return std::string(s);
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  n->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                   status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

constexpr char kHexChars[] = "0123456789abcdef";

void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHexChars[(v >> shift) & 0xF]);
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < need) return {kRuneError, 1};
  if (p[1] < lo || p[1] > hi) return {kRuneError, 1};
  for (size_t i = 2; i < need; ++i) {
    if (!IsContinuation(p[i])) return {kRuneError, 1};
  }
  char32_t r;
  switch (need) {
    case 2:
      r = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
      break;
    case 3:
      r = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      break;
    default:
      r = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
          (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      break;
  }
  return {r, need};
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t end = s.size();
  if (p[end - 1] < 0x80) return {p[end - 1], 1};
  // Back up over at most three continuation bytes to the lead byte.
  size_t start = end - 1;
  const size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && IsContinuation(p[start])) --start;
  DecodedRune d = DecodeRune(s.substr(start));
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRune(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

bool ValidUTF8(std::string_view s) {
  // ASCII runs (most text) are passed over eight bytes at a time.
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

namespace {

// Calls valid with each longest run of valid UTF-8 in s and invalid for each byte that starts no
// valid sequence, in order.
template <typename Valid, typename Invalid>
void ForEachUTF8Run(std::string_view s, Valid valid, Invalid invalid) {
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // A byte that can lead no sequence (a continuation byte, 0xC0, 0xC1, 0xF5 and above) is
    // invalid as it stands.
    const bool lead = b >= 0xC2 && b <= 0xF4;
    const DecodedRune d = lead ? DecodeRune(s.substr(i)) : DecodedRune{kRuneError, 1};
    if (d.rune == kRuneError && d.size == 1) {
      if (i > start) valid(s.substr(start, i - start));
      invalid();
      start = ++i;
      continue;
    }
    i += d.size;
  }
  if (i > start) valid(s.substr(start));
}

}  // namespace

std::string ReplaceInvalidUTF8(std::string_view s) {
  if (ValidUTF8(s)) return std::string(s);
  // Measured first, so that a large text is allocated once at its repaired size (up to three
  // times the given one) rather than copied on each growth; runs are copied whole.
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  size_t size = 0;
  ForEachUTF8Run(
      s, [&](std::string_view run) { size += run.size(); }, [&] { size += kReplacement.size(); });
  std::string out;
  out.resize_and_overwrite(size, [&](char* p, size_t) {
    char* at = p;
    const auto put = [&](std::string_view part) {
      std::memcpy(at, part.data(), part.size());
      at += part.size();
    };
    ForEachUTF8Run(s, put, [&] { put(kReplacement); });
    return size;
  });
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    i += static_cast<uint8_t>(s[i]) < 0x80 ? 1 : DecodeRune(s.substr(i)).size;
    ++n;
  }
  return n;
}

bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

bool ContainsControl(std::string_view s) {
  for (auto [r, offset, size] : Runes(s)) {
    if (IsControl(r)) return true;
  }
  return false;
}

bool IsSpace(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE);
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!ValidRune(r)) return false;
  constexpr uint32_t kGraphic = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & kGraphic) != 0;
}

bool IsWordRune(char32_t r) {
  if (r < 0x80) {
    return (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_';
  }
  if (!ValidRune(r)) return false;
  const auto c = static_cast<UChar32>(r);
  if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
  switch (u_getIntPropertyValue(c, UCHAR_LINE_BREAK)) {
    case U_LB_IDEOGRAPHIC:
    case U_LB_CONDITIONAL_JAPANESE_STARTER:
    case U_LB_COMPLEX_CONTEXT:
      return false;
    default:
      return true;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.size == 1 && d.rune == kRuneError) break;
    if (!IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    DecodedRune d = DecodeLastRune(s);
    if (d.size == 1 && d.rune == kRuneError) break;
    if (!IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      out.append("\\x");
      AppendHex(out, b, 2);
      ++i;
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(i, d.size));
    } else {
      switch (r) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out.append("\\x");
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out.append("\\u");
            AppendHex(out, r, 4);
          } else {
            out.append("\\U");
            AppendHex(out, r, 8);
          }
      }
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

std::string NFC(std::string_view s) { return Normalize(NfcInstance(), s); }

std::string NFKC(std::string_view s) { return Normalize(NfkcInstance(), s); }

std::string CaseFold(std::string_view s) {
  if (IsAscii(s)) return AsciiLower(s);
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT,
                         icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                         status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune ra = DecodeRune(a.substr(i));
    DecodedRune rb = DecodeRune(b.substr(j));
    i += ra.size;
    j += rb.size;
    if (ra.rune == rb.rune) continue;
    if (u_foldCase(static_cast<UChar32>(ra.rune), U_FOLD_CASE_DEFAULT) !=
        u_foldCase(static_cast<UChar32>(rb.rune), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace zuvi::base
