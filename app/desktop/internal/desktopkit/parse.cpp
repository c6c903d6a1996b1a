#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<gui::Color> ParseHex(std::string_view rest) {
  std::string digits;
  if (rest.size() == 3 || rest.size() == 4) {
    for (char c : rest) digits.append(2, c);
  } else {
    digits.assign(rest);
  }
  if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
  uint8_t b[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = Hex(digits[i]), lo = Hex(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[i / 2] = uint8_t(hi * 16 + lo);
  }
  return gui::Color{b[0], b[1], b[2], b[3]};
}

// A decimal number, with whether it ended in "%".
std::optional<std::pair<double, bool>> Number(std::string_view f) {
  bool pct = f.ends_with('%');
  if (pct) f.remove_suffix(1);
  if (f.empty()) return std::nullopt;
  if (f.front() == '+') f.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (ec != std::errc() || end != f.data() + f.size() || !std::isfinite(v)) return std::nullopt;
  return std::pair{v, pct};
}

std::optional<gui::Color> ParseRgb(std::string_view text) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  std::string_view inner = text.substr(open + 1, close - open - 1);
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < inner.size()) {
    while (i < inner.size() && (inner[i] == ',' || inner[i] == ' ' || inner[i] == '/')) ++i;
    size_t start = i;
    while (i < inner.size() && inner[i] != ',' && inner[i] != ' ' && inner[i] != '/') ++i;
    if (i > start) fields.push_back(inner.substr(start, i - start));
  }
  if (fields.size() < 3) return std::nullopt;
  uint8_t c[3];
  for (int k = 0; k < 3; ++k) {
    auto n = Number(fields[k]);
    if (!n) return std::nullopt;
    double v = n->second ? n->first * 255 / 100 : n->first;
    c[k] = uint8_t(int64_t(std::floor(v + 0.5)) & 0xff);
  }
  double a = 1;
  if (fields.size() >= 4) {
    auto n = Number(fields[3]);
    if (!n) return std::nullopt;
    a = n->second ? n->first / 100 : n->first;
  }
  uint8_t alpha = a <= 0 ? 0 : a >= 1 ? 255 : uint8_t(int(a * 255 + 0.5));
  return gui::Color{c[0], c[1], c[2], alpha};
}

}  // namespace

std::optional<gui::Color> ParseColor(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  if (text == "transparent") return gui::Color{};
  if (text.starts_with("#")) return ParseHex(text.substr(1));
  if (text.starts_with("rgb")) return ParseRgb(text);
  return std::nullopt;
}

}  // namespace zuvi::desktopkit
