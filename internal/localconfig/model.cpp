#include "internal/localconfig/model.h"

#include <charconv>

#include "base/text.h"
#include "internal/localconfig/json_form.h"

namespace zuvi::config {

base::Result<int64_t> ParseSize(std::string_view text) {
  auto fail = [&] { return base::Err("invalid size " + base::Quote(text)); };
  std::string s;
  for (char c : base::TrimSpace(text)) {
    if (c != ' ') s.push_back(base::AsciiUpper(c));
  }
  struct Unit {
    std::string_view suffix;
    int64_t multiplier;
  };
  static constexpr Unit kUnits[] = {{"KIB", 1024}, {"MIB", kMiB}, {"GIB", kGiB}, {"KB", 1024},
                                    {"MB", kMiB},  {"GB", kGiB},  {"B", 1}};
  int64_t multiplier = 1;
  std::string_view number = s;
  for (const Unit& unit : kUnits) {
    if (number.ends_with(unit.suffix)) {
      number.remove_suffix(unit.suffix.size());
      multiplier = unit.multiplier;
      break;
    }
  }
  // The integer syntax takes one optional sign.
  std::string_view digits = number;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fail();
  if (negative && n != 0) return fail();
  constexpr int64_t kMax = int64_t{1} << 62;
  if (n > kMax / multiplier) return fail();
  return n * multiplier;
}

Config Default() { return Config{}; }

bool operator==(const PluginConfig& a, const PluginConfig& b) {
  if (a.values.size() != b.values.size()) return false;
  for (auto ia = a.values.begin(), ib = b.values.begin(); ia != a.values.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.ToJson() != ib->second.ToJson()) return false;
  }
  return true;
}

}  // namespace zuvi::config

namespace zuvi::base::json {

Status Codec<config::Size>::Read(const Value& v, config::Size& out, const ReadOptions&) {
  if (v.kind() == Value::Kind::kString) {
    ZUVI_ASSIGN_OR_RETURN(int64_t n, config::ParseSize(v.string_value()));
    out.bytes = n;
    return {};
  }
  if (v.kind() != Value::Kind::kNumber) {
    return Err("must be a number of bytes or a string like \"512MB\"");
  }
  ZUVI_ASSIGN_OR_RETURN(int64_t n, v.ToInt64());
  out.bytes = n;
  return {};
}

}  // namespace zuvi::base::json
