#include "internal/observability/line.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "base/json.h"

namespace zuvi::observability {

std::string FormatLogTime(int64_t unix_nanos) {
  int64_t secs = unix_nanos / 1'000'000'000;
  int64_t frac = unix_nanos % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out.push_back('.');
    out.append(digits);
  }
  out.push_back('Z');
  return out;
}

std::string LevelName(int severity) {
  struct Named {
    int severity;
    const char* name;
  };
  static constexpr Named kNames[] = {{8, "ERROR"}, {4, "WARN"}, {0, "INFO"}, {-4, "DEBUG"}};
  for (const Named& n : kNames) {
    if (severity >= n.severity) {
      if (severity == n.severity) return n.name;
      return fmt::format("{}+{}", n.name, severity - n.severity);
    }
  }
  return fmt::format("DEBUG{}", severity + 4);
}

void LineBuilder::String(std::string_view key, std::string_view value) {
  std::string encoded;
  base::json::AppendString(encoded, value);
  fields_.emplace_back(std::string(key), std::move(encoded));
}

void LineBuilder::Int(std::string_view key, int64_t value) {
  fields_.emplace_back(std::string(key), std::to_string(value));
}

void LineBuilder::Bool(std::string_view key, bool value) {
  fields_.emplace_back(std::string(key), value ? "true" : "false");
}

std::string LineBuilder::Finish() const {
  std::vector<const std::pair<std::string, std::string>*> order;
  order.reserve(fields_.size());
  for (const auto& f : fields_) order.push_back(&f);
  if (sorted_) {
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
  }
  std::string out = "{";
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out.push_back(',');
    base::json::AppendString(out, order[i]->first);
    out.push_back(':');
    out.append(order[i]->second);
  }
  out.append("}\n");
  return out;
}

}  // namespace zuvi::observability
