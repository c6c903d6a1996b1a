#include "internal/luavm/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "internal/luavm/constant.h"

namespace zuvi::luavm {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool StartsWithPrefix(std::string_view s, char lower) {
  return s.size() >= 2 && s[0] == '0' && (s[1] == lower || s[1] == lower - 32);
}

// Reads a run of digits of the base at s[*i], single underscores allowed between two digits and,
// with leading_underscore, before the first one. Appends the digits to *out (when given) and
// returns how many were read; -1 for a misplaced underscore.
int DigitRun(std::string_view s, size_t* i, int base, bool leading_underscore, std::string* out) {
  int count = 0;
  if (*i < s.size() && s[*i] == '_') {
    if (!leading_underscore || *i + 1 >= s.size() || DigitValue(s[*i + 1]) >= base) return -1;
    ++*i;
  }
  while (*i < s.size()) {
    char c = s[*i];
    if (c == '_') {
      if (count == 0 || *i + 1 >= s.size() || DigitValue(s[*i + 1]) >= base) return -1;
      ++*i;
      continue;
    }
    if (DigitValue(c) >= base) break;
    if (out) out->push_back(c);
    ++count;
    ++*i;
  }
  return count;
}

std::optional<double> ParseInteger(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string_view body = s.substr(i);
  int base = 10;
  bool prefixed = true;
  if (StartsWithPrefix(body, 'x')) {
    base = 16;
    body.remove_prefix(2);
  } else if (StartsWithPrefix(body, 'b')) {
    base = 2;
    body.remove_prefix(2);
  } else if (StartsWithPrefix(body, 'o')) {
    base = 8;
    body.remove_prefix(2);
  } else if (body.size() > 1 && body[0] == '0') {
    base = 8;
    body.remove_prefix(1);
  } else {
    prefixed = false;
  }
  size_t j = 0;
  std::string digits;
  if (DigitRun(body, &j, base, prefixed, &digits) <= 0 || j != body.size()) return std::nullopt;
  uint64_t value = 0;
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(DigitValue(c));
    if (value > (limit - d) / static_cast<uint64_t>(base)) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + d;
  }
  double result = static_cast<double>(value);
  return negative ? -result : result;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

std::optional<double> ParseFloat(std::string_view s) {
  size_t i = 0;
  bool has_sign = false;
  std::string clean;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    has_sign = true;
    clean.push_back(s[i++]);
  }
  std::string_view rest = s.substr(i);
  if (EqualsIgnoreCase(rest, "inf") || EqualsIgnoreCase(rest, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return s[0] == '-' ? -inf : inf;
  }
  if (!has_sign && EqualsIgnoreCase(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  bool hex = StartsWithPrefix(rest, 'x');
  int base = hex ? 16 : 10;
  if (hex) {
    clean.append("0x");
    i += 2;
  }
  int mantissa = DigitRun(s, &i, base, hex, &clean);
  if (mantissa < 0) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    clean.push_back('.');
    ++i;
    int fraction = DigitRun(s, &i, base, false, &clean);
    if (fraction < 0) return std::nullopt;
    mantissa += fraction;
  }
  if (mantissa == 0) return std::nullopt;
  char exp_lower = hex ? 'p' : 'e';
  if (i < s.size() && (s[i] == exp_lower || s[i] == exp_lower - 32)) {
    clean.push_back(exp_lower);
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    if (DigitRun(s, &i, 10, false, &clean) <= 0) return std::nullopt;
  } else if (hex) {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size() || std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (auto v = ParseInteger(text)) return v;
  return ParseFloat(text);
}

std::string NumberText(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;
  int64_t truncated = std::numeric_limits<int64_t>::min();
  if (value >= -kTwo63 && value < kTwo63) truncated = static_cast<int64_t>(value);
  if (static_cast<double>(truncated) == value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, truncated);
    return std::string(buf, r.ptr);
  }
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  int exponent = std::atoi(std::string(text.substr(text.find('e') + 1)).c_str());
  if (exponent < -4 || exponent >= 6) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string Constant::Text() const {
  switch (kind()) {
    case Kind::kNil:
      return "nil";
    case Kind::kBool:
      return AsBool() ? "true" : "false";
    case Kind::kNumber:
      return NumberText(AsNumber());
    case Kind::kString:
      return AsString();
  }
  return "";
}

}  // namespace zuvi::luavm
