#include "internal/plugins/builtinclassify/matchers.h"

#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "internal/emailaddr/emailaddr.h"
#include "internal/plugins/delimited/delimited.h"
#include "platform/ip_address.h"

namespace zuvi::builtinclassify {

bool matchesEmail(std::string_view text, bool whole) {
  return !emailaddr::First(text, whole).empty();
}

bool matchesJSON(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty() || (text.front() != '{' && text.front() != '[')) return false;
  if (!base::ValidUTF8(text)) return false;
  return base::json::Parse(text, base::json::kLenient).has_value();
}

bool matchesDelimitedTable(std::string_view text, char delimiter) {
  if (text.find(delimiter) == std::string_view::npos) return false;
  plugins::delimited::Reader reader(text, delimiter);
  std::vector<std::string> fields;
  size_t width = 0;
  size_t records = 0;
  for (;;) {
    auto more = reader.Next(fields);
    if (!more) return false;
    if (!*more) break;
    if (records == 0) {
      if (fields.size() < 2) return false;
      width = fields.size();
    } else if (fields.size() != width) {
      return false;
    }
    ++records;
  }
  return records >= 2;
}

bool matchesTable(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.find('\n') == std::string_view::npos) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  return matchesDelimitedTable(text, '\t') || matchesDelimitedTable(text, ',');
}

bool matchesIPv6(std::string_view text) {
  text = base::TrimSpace(text);
  // The system's parser refuses zones, brackets, ports and prefix lengths, and reads dotted IPv4
  // only as the tail of an IPv6 form.
  if (text.empty() || text.size() > 64) return false;
  return platform::ParseIPv6(text).has_value();
}

bool matchesDate(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  auto digits = [&](size_t from, size_t n, int& out) {
    out = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0;
  if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day)) return false;
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= max_day;
}

Matcher wholeText(bool (*inner)(std::string_view)) {
  return [inner](std::string_view text, bool whole) { return whole && inner(text); };
}

}  // namespace zuvi::builtinclassify
