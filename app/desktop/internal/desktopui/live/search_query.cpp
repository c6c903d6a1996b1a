#include "app/desktop/internal/desktopui/live/search_query.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace zuvi::desktopui {
namespace {

constexpr std::string_view kTagSeparator = "\x1f";

// Local midnight of the day holding at, moved by days calendar days.
int64_t LocalMidnight(time_t at, int days) {
  struct tm t {};
  localtime_r(&at, &t);
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_mday += days;
  t.tm_isdst = -1;  // let mktime decide: adding days keeps 00:00 across a change of offset
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

int64_t LocalMonthStart(time_t at, int months) {
  struct tm t {};
  localtime_r(&at, &t);
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_mday = 1;
  t.tm_mon += months;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

void AppendUnique(std::vector<std::string>& list, std::string_view v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.emplace_back(v);
}

}  // namespace

TimeBounds TimeRangeBounds(std::string_view range, int64_t now_ms) {
  time_t now = static_cast<time_t>(now_ms / 1000);
  auto day = [&](int d) { return LocalMidnight(now, d); };
  if (range == "today") return {day(0), 0};
  if (range == "yesterday") return {day(-1), day(0)};
  if (range == "day_before_yesterday") return {day(-2), day(-1)};
  if (range == "last_7d") return {day(-6), 0};
  if (range == "last_30d") return {day(-29), 0};
  if (range == "this_week" || range == "last_week") {
    struct tm t {};
    localtime_r(&now, &t);
    int back = (t.tm_wday + 6) % 7;  // days since Monday
    if (range == "this_week") return {day(-back), 0};
    return {day(-back - 7), day(-back)};
  }
  if (range == "this_month") return {LocalMonthStart(now, 0), 0};
  if (range == "last_month") return {LocalMonthStart(now, -1), LocalMonthStart(now, 0)};
  return {};
}

HistorySearchQuery BuildHistorySearchQuery(const SearchConditions& c, int64_t now_ms) {
  HistorySearchQuery q;
  if (!c.tag.empty() && c.tag != "all") {
    std::string_view rest = c.tag;
    while (true) {
      size_t cut = rest.find(kTagSeparator);
      std::string_view one = rest.substr(0, cut);
      if (!one.empty()) q.tags.emplace_back(one);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + kTagSeparator.size());
    }
  }
  q.tag_match = "all";
  TimeBounds b = TimeRangeBounds(c.time_range, now_ms);
  q.created_from_ms = b.from_ms;
  q.created_before_ms = b.before_ms;
  bool favorites = c.scope == "pinned" || c.favorite;
  for (const SearchWord& w : SearchWords(c.query)) {
    if (w.dimension == "tag" && w.partial == "favorite") {
      favorites = true;
      continue;
    }
    q.text_terms.push_back(LiteralSearchWord(w.raw));
  }
  if (favorites) AppendUnique(q.tags, "favorite");
  const std::string& k = c.kind;
  if (k == "text" || k == "文本") {
    q.types = {"text"};
  } else if (k == "richtext" || k == "富文本") {
    q.types = {"richtext"};
  } else if (k == "image" || k == "图片") {
    q.types = {"image"};
  } else if (k == "file" || k == "文件") {
    q.types = {"files"};
  } else if (k == "folder" || k == "文件夹") {
    q.types = {"directory", "directory_reference"};
  }
  if (!c.source.empty() && c.source != "all") {
    if (c.source == "local" || c.source == "external" || c.source == "migration") {
      q.sources.push_back({c.source, ""});
    } else {
      q.sources.push_back({"device", c.source});
    }
  }
  if (!c.extension.empty()) q.extensions = {c.extension};
  return q;
}

std::string SearchQueryKey(const HistorySearchQuery& q) {
  base::Result<std::string> text = base::json::Marshal(q);
  // The record holds only strings and integers, which always encode.
  return text ? std::move(*text) : std::string();
}

base::json::Value SearchQueryValue(const HistorySearchQuery& q) {
  base::Result<base::json::Value> v = base::json::Parse(SearchQueryKey(q));
  return v ? std::move(*v) : base::json::Value();
}

std::vector<std::string> QueryLiteral(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty()) return {};
  return {std::string(t)};
}

std::optional<HistorySearchQuery> WithinDay(HistorySearchQuery q, int64_t at_ms) {
  // Whole seconds toward the past, so that a moment just before midnight stays in its day.
  const time_t at = static_cast<time_t>(at_ms >= 0 ? at_ms / 1000 : (at_ms - 999) / 1000);
  const int64_t from = LocalMidnight(at, 0), before = LocalMidnight(at, 1);
  q.created_from_ms = std::max(q.created_from_ms, from);
  q.created_before_ms = q.created_before_ms > 0 ? std::min(q.created_before_ms, before) : before;
  if (q.created_from_ms >= q.created_before_ms) return std::nullopt;
  return q;
}

HistorySearchQuery AllHistoryQuery() {
  HistorySearchQuery q;
  q.tag_match = "all";
  return q;
}

HistorySearchQuery FavoriteHistoryQuery() {
  HistorySearchQuery q;
  q.tags = {"favorite"};
  return q;
}

HistorySearchQuery TagHistoryQuery(std::string_view tag_id) {
  HistorySearchQuery q;
  q.tags = {std::string(tag_id)};
  q.tag_match = "all";
  return q;
}

}  // namespace zuvi::desktopui
