#include "plugin/settings/strict_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace zuvi::plugin::settings {
namespace {

using base::json::Value;

constexpr int kDocumentLevels = 64;
constexpr int kValueLevels = 32;
constexpr long kMaxExponent = 10000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> ReadNumber(std::string_view text) {
  double x = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), x);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow like overflow; strtod rounds the former to zero or a subnormal.
    x = std::strtod(std::string(text).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

namespace {

// Numbers must be portable, and a member or element may lie at most max_level levels below the
// top (the reader counts containers, so it is given one level more and this walk refuses the
// members of a container at the deepest level).
base::Status CheckTree(const Value& v, int level, int max_level) {
  switch (v.kind()) {
    case Value::Kind::kNumber:
      if (!PortableNumber(v.number_text())) {
        return base::Err(fmt::format("settings: number {} is not portable", v.number_text()));
      }
      return {};
    case Value::Kind::kArray:
      if (!v.items().empty() && level >= max_level) {
        return base::Err(base::json::kErrTooDeep, "settings: nesting too deep");
      }
      for (const Value& item : v.items())
        ZUVI_RETURN_IF_ERROR(CheckTree(item, level + 1, max_level));
      return {};
    case Value::Kind::kObject:
      if (!v.members().empty() && level >= max_level) {
        return base::Err(base::json::kErrTooDeep, "settings: nesting too deep");
      }
      for (const Value::Member& m : v.members()) {
        ZUVI_RETURN_IF_ERROR(CheckTree(m.value, level + 1, max_level));
      }
      return {};
    default:
      return {};
  }
}

}  // namespace

base::Result<Value> DecodeJSON(std::string_view bytes, size_t limit) {
  if (bytes.size() > limit) {
    return base::Err(fmt::format("settings: input of {} bytes exceeds {}", bytes.size(), limit));
  }
  if (!base::ValidUTF8(bytes)) return base::Err("settings: input is not valid UTF-8");
  const int max_level = limit > kValueLimit ? kDocumentLevels : kValueLevels;
  ZUVI_ASSIGN_OR_RETURN(Value v,
                        base::json::Parse(bytes, {.strict = true, .max_depth = max_level + 1}));
  ZUVI_RETURN_IF_ERROR(CheckTree(v, 0, max_level));
  return v;
}

std::string DecimalKey(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  long exponent = 0;
  if (const size_t e = s.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view es = s.substr(e + 1);
    s = s.substr(0, e);
    bool exponent_negative = false;
    if (!es.empty() && (es.front() == '+' || es.front() == '-')) {
      exponent_negative = es.front() == '-';
      es.remove_prefix(1);
    }
    if (es.empty()) return "invalid";
    for (char c : es) {
      if (!IsDigit(c)) return "invalid";
      exponent = exponent * 10 + (c - '0');
      if (exponent > kMaxExponent) return "invalid";
    }
    if (exponent_negative) exponent = -exponent;
  }
  std::string digits;
  digits.reserve(s.size());
  if (const size_t dot = s.find('.'); dot != std::string_view::npos) {
    digits.append(s.substr(0, dot));
    digits.append(s.substr(dot + 1));
    exponent -= static_cast<long>(s.size() - dot - 1);
  } else {
    digits.append(s);
  }
  for (char c : digits) {
    if (!IsDigit(c)) return "invalid";
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  const size_t last = digits.find_last_not_of('0');
  exponent += static_cast<long>(digits.size() - last - 1);
  std::string key = negative ? "-" : "";
  key.append(digits, first, last - first + 1);
  key.push_back('e');
  key.append(std::to_string(exponent));
  return key;
}

std::string ShortestText(double x) {
  std::string out;
  (void)base::json::AppendNumber(out, x);
  return out;
}

bool PortableNumber(std::string_view text) {
  const std::optional<double> x = ReadNumber(text);
  if (!x) return false;
  return DecimalKey(text) == DecimalKey(ShortestText(*x));
}

std::string EnumKey(const Value& value) {
  if (value.kind() == Value::Kind::kNumber) {
    if (const std::optional<double> x = ReadNumber(value.number_text())) {
      return "number:" + ShortestText(*x);
    }
    // Never equal to the key of a readable number.
    return "number?" + std::string(value.number_text());
  }
  return value.ToJson();
}

}  // namespace zuvi::plugin::settings
