#include "internal/observability/trace.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/observability/privacy.h"

namespace zuvi::observability {

namespace {

bool LowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int Nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

template <size_t N>
std::array<uint8_t, N> DecodeHex(std::string_view s) {
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) {
    out[i] = static_cast<uint8_t>(Nibble(s[2 * i]) << 4 | Nibble(s[2 * i + 1]));
  }
  return out;
}

template <size_t N>
bool Zero(const std::array<uint8_t, N>& a) {
  return std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; });
}

template <size_t N>
void AppendHex(std::string& out, const std::array<uint8_t, N>& a) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : a) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

}  // namespace

bool SpanContext::Valid() const { return !Zero(trace_id) && !Zero(span_id); }

std::optional<SpanContext> ParseTraceParent(std::string_view text) {
  if (text.size() != 55 || !text.starts_with("00-") || text[35] != '-' || text[52] != '-') {
    return std::nullopt;
  }
  std::string_view trace = text.substr(3, 32);
  std::string_view parent = text.substr(36, 16);
  std::string_view flags = text.substr(53, 2);
  if (!LowerHex(trace) || !LowerHex(parent) || !LowerHex(flags)) return std::nullopt;
  SpanContext sc;
  sc.trace_id = DecodeHex<16>(trace);
  sc.span_id = DecodeHex<8>(parent);
  if (Zero(sc.trace_id) || Zero(sc.span_id)) return std::nullopt;
  sc.flags = DecodeHex<1>(flags)[0] & 1;
  sc.remote = true;
  return sc;
}

std::string FormatTraceParent(const SpanContext& sc) {
  std::string out = "00-";
  AppendHex(out, sc.trace_id);
  out += "-";
  AppendHex(out, sc.span_id);
  out += "-01";
  return out;
}

std::pair<std::string, std::string> NormalizeTraceOutcome(std::string_view result,
                                                          std::string_view code) {
  const bool valid = ValidCode(code);
  if (result == "failed" || result == "rejected") {
    return {std::string(result), valid ? std::string(code) : "internal"};
  }
  if (result == "deferred") return {"deferred", valid ? std::string(code) : ""};
  if (result == "cancelled") return {"cancelled", "cancelled"};
  if (result == "succeeded" || result == "duplicate" || result == "superseded" ||
      result == "policy_filtered") {
    return {std::string(result), ""};
  }
  return {"failed", "internal"};
}

std::optional<double> ParseSamplingRatio(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !(v >= 0 && v <= 1)) {
    return std::nullopt;
  }
  return v;
}

bool SampleRoot(const std::array<uint8_t, 16>& trace_id, double ratio) {
  if (ratio >= 1) return true;
  if (ratio <= 0) return false;
  uint64_t low = 0;
  for (size_t i = 8; i < 16; ++i) low = low << 8 | trace_id[i];
  const auto bound = static_cast<uint64_t>(ratio * std::ldexp(1.0, 63));
  return (low >> 1) < bound;
}

}  // namespace zuvi::observability
