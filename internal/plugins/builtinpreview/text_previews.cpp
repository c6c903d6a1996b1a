// Previews derived from an entry's own text: colours, JSON summaries, QR texts and verification
// codes.

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <string>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/text.h"
#include "internal/plugins/builtinpreview/models.h"

namespace zuvi::builtinpreview {
namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimJSONSpace(std::string_view s) {
  while (!s.empty() && IsJSONSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsJSONSpace(s.back())) s.remove_suffix(1);
  return s;
}

// In text that is known to be valid JSON: the end of the value starting at pos.
size_t SkipValue(std::string_view s, size_t pos) {
  if (s[pos] == '"') {
    ++pos;
    while (s[pos] != '"') pos += s[pos] == '\\' ? 2 : 1;
    return pos + 1;
  }
  if (s[pos] == '{' || s[pos] == '[') {
    int depth = 0;
    do {
      char c = s[pos];
      if (c == '"') {
        pos = SkipValue(s, pos);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++pos;
    } while (depth > 0);
    return pos;
  }
  while (pos < s.size() && s[pos] != ',' && s[pos] != ']' && s[pos] != '}' &&
         !IsJSONSpace(s[pos])) {
    ++pos;
  }
  return pos;
}

size_t SkipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && IsJSONSpace(s[pos])) ++pos;
  return pos;
}

const char* const kKeywords =
    R"((?:验证码|認証コード|认证码|校验码|动态码|安全码|\b(?:verification code|security code|passcode|one-time (?:code|password)|otp|2fa code|login code|sign-in code)\b))";

const re2::RE2& KeywordBefore() {
  static const re2::RE2 re(std::string("(?i)") + kKeywords +
                           R"([ \t]*(?:(?:is\b|[为是])[ \t]*)?[:：]?[ \t]*$)");
  return re;
}

const re2::RE2& KeywordAfter() {
  static const re2::RE2 re(
      std::string(R"((?i)^[ \t]*(?:(?:is|as)[ \t]+(?:(?:your|the)[ \t]+)?|为[ \t]*)?)") +
      kKeywords);
  return re;
}

bool IsASCIIDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string RGBColor::Hex() const {
  return fmt::format("#{:02X}{:02X}{:02X}", rgb[0], rgb[1], rgb[2]);
}

std::optional<RGBColor> ParseColor(std::string_view text) {
  if (text.size() > 128) return std::nullopt;
  text = base::TrimSpace(text);
  RGBColor c;
  if (!text.empty() && text.front() == '#') {
    std::string_view hex = text.substr(1);
    if (hex.size() != 3 && hex.size() != 6) return std::nullopt;
    for (char ch : hex) {
      if (base::HexDigitValue(ch) < 0) return std::nullopt;
    }
    for (size_t i = 0; i < 3; ++i) {
      int v = hex.size() == 3 ? base::HexDigitValue(hex[i]) * 17
                              : base::HexDigitValue(hex[2 * i]) * 16 + base::HexDigitValue(hex[2 * i + 1]);
      c.rgb[i] = static_cast<uint8_t>(v);
    }
    return c;
  }
  std::string lower = base::AsciiLower(text);
  if (!lower.starts_with("rgb(") || !lower.ends_with(")")) return std::nullopt;
  std::string_view inside = std::string_view(lower).substr(4, lower.size() - 5);
  std::vector<std::string_view> parts;
  if (inside.find(',') != std::string_view::npos) {
    size_t start = 0;
    for (;;) {
      size_t comma = inside.find(',', start);
      parts.push_back(inside.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  } else {
    size_t i = 0;
    while (i < inside.size()) {
      auto [r, size] = base::DecodeRune(inside.substr(i));
      if (base::IsSpace(r)) {
        i += size;
        continue;
      }
      size_t start = i;
      while (i < inside.size()) {
        auto d = base::DecodeRune(inside.substr(i));
        if (base::IsSpace(d.rune)) break;
        i += d.size;
      }
      parts.push_back(inside.substr(start, i - start));
    }
  }
  if (parts.size() != 3) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    std::string_view p = base::TrimSpace(parts[i]);
    if (p.empty()) return std::nullopt;
    int v = 0;
    for (char ch : p) {
      if (!IsASCIIDigit(ch)) return std::nullopt;
      v = v * 10 + (ch - '0');
      if (v > 255) return std::nullopt;
    }
    c.rgb[i] = static_cast<uint8_t>(v);
  }
  return c;
}

std::optional<JSONSummary> ReadJSONPreview(std::string_view text, const JSONVisitor& visitor) {
  if (text.size() > 32768) return std::nullopt;
  text = TrimJSONSpace(text);
  if (text.empty() || (text.front() != '{' && text.front() != '[')) return std::nullopt;
  // Strict reading refuses invalid UTF-8, repeated member names and trailing content.
  auto doc = base::json::Parse(text, base::json::ReadOptions{.strict = true, .max_depth = 1000});
  if (!doc) return std::nullopt;
  JSONSummary summary;
  bool object = text.front() == '{';
  summary.Kind = object ? "object" : "array";
  summary.Count = static_cast<int64_t>(object ? doc->members().size() : doc->items().size());
  if (visitor) {
    size_t pos = SkipSpace(text, 1);
    for (int64_t i = 0; i < summary.Count; ++i) {
      std::string index;
      std::string_view key;
      if (object) {
        key = doc->members()[static_cast<size_t>(i)].key;
        pos = SkipSpace(text, SkipValue(text, pos));  // the member name
        pos = SkipSpace(text, pos + 1);               // the colon
      } else {
        index = std::to_string(i);
        key = index;
      }
      size_t end = SkipValue(text, pos);
      visitor(key, text.substr(pos, end - pos));
      pos = SkipSpace(text, end);
      if (pos < text.size() && text[pos] == ',') pos = SkipSpace(text, pos + 1);
    }
  }
  return summary;
}

bool isNumberTokenRune(char32_t r) {
  return u_isdigit(static_cast<UChar32>(r)) || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') ||
         r == '_';
}

std::optional<VerificationCodeRange> FindVerificationCode(std::string_view text) {
  if (text.size() < 4 || text.size() > 1024 || !base::ValidUTF8(text)) return std::nullopt;
  std::optional<VerificationCodeRange> candidate;
  std::string_view candidate_digits;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsASCIIDigit(text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && IsASCIIDigit(text[i])) ++i;
    size_t end = i;
    size_t len = end - start;
    if (len < 4 || len > 8) continue;
    std::string_view digits = text.substr(start, len);
    if (len == 6 && base::TrimSpace(text) == digits) {
      return VerificationCodeRange{static_cast<int64_t>(start), static_cast<int64_t>(end)};
    }
    std::string_view before = text.substr(0, start);
    std::string_view after = text.substr(end);
    if (!before.empty() && isNumberTokenRune(base::DecodeLastRune(before).rune)) continue;
    if (!after.empty() && isNumberTokenRune(base::DecodeRune(after).rune)) continue;
    bool joins_before = start >= 2 && (text[start - 1] == '-' || text[start - 1] == '.') &&
                        IsASCIIDigit(text[start - 2]);
    bool joins_after = end + 1 < text.size() && (text[end] == '-' || text[end] == '.') &&
                       IsASCIIDigit(text[end + 1]);
    if (joins_before || joins_after) continue;
    re2::StringPiece b(before.data(), before.size());
    re2::StringPiece a(after.data(), after.size());
    if (!re2::RE2::PartialMatch(b, KeywordBefore()) && !re2::RE2::PartialMatch(a, KeywordAfter())) {
      continue;
    }
    if (!candidate) {
      candidate = VerificationCodeRange{static_cast<int64_t>(start), static_cast<int64_t>(end)};
      candidate_digits = digits;
    } else if (digits != candidate_digits) {
      return std::nullopt;  // two different codes: ambiguous
    }
  }
  return candidate;
}

}  // namespace zuvi::builtinpreview

namespace zuvi::base::json {

Status Codec<zuvi::builtinpreview::RGBColor>::Write(std::string& out,
                                                    const zuvi::builtinpreview::RGBColor& c) {
  out += fmt::format("[{},{},{}]", c.rgb[0], c.rgb[1], c.rgb[2]);
  return {};
}

Status Codec<zuvi::builtinpreview::RGBColor>::Read(const Value& v,
                                                   zuvi::builtinpreview::RGBColor& out,
                                                   const ReadOptions&) {
  if (v.kind() != Value::Kind::kArray || v.items().size() != 3) {
    return Err(kErrType, "a colour is an array of three numbers");
  }
  for (size_t i = 0; i < 3; ++i) {
    if (v.items()[i].kind() != Value::Kind::kNumber) return Err(kErrType, "colour component");
    auto n = v.items()[i].ToInt64();
    if (!n || *n < 0 || *n > 255) return Err(kErrRange, "colour component out of range");
    out.rgb[i] = static_cast<uint8_t>(*n);
  }
  return {};
}

}  // namespace zuvi::base::json
