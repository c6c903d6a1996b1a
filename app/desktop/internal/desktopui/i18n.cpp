#include "app/desktop/internal/desktopui/i18n.h"

#include <time.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "base/text.h"

namespace zuvi::desktopui {
namespace {

constexpr std::string_view kToday = "今天";
constexpr std::string_view kYesterday = "昨天";
constexpr std::string_view kJustNow = "刚刚";
constexpr std::string_view kMinutesAgo = "%s 分钟前";
constexpr std::string_view kHoursAgo = "%s 小时前";
constexpr std::string_view kDaysAgo = "%s 天前";

// The stored suffix of a relative-time key: " 分钟前" of "%s 分钟前".
std::string_view Suffix(std::string_view key) { return key.substr(2); }

struct tm Local(int64_t ms) {
  time_t t = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  struct tm out {};
  localtime_r(&t, &out);
  return out;
}

int64_t MidnightOf(int64_t ms, int days) {
  struct tm t = Local(ms);
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_mday += days;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

std::string Clock(const struct tm& t) { return fmt::format("{:02d}:{:02d}", t.tm_hour, t.tm_min); }

std::string FullDate(const struct tm& t) {
  return fmt::format("{:04d}-{:02d}-{:02d} {}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     Clock(t));
}

std::string Prefixed(std::string_view word, const struct tm& t) {
  return std::string(word) + " " + Clock(t);
}

}  // namespace

std::string CurrentLanguage(const ViewState& v) {
  std::string configured = v.language;
  if (v.live && v.live->loaded) configured = v.live->config.config.desktop.language;
  return i18n::ResolveLanguage(configured, v.preferred_languages);
}

std::string Tr(const ViewState& v, std::string_view key) {
  return std::string(i18n::Translate(CurrentLanguage(v), key));
}

std::string LocalNumber(const ViewState& v, std::string_view text) {
  return i18n::LocalizeDecimals(CurrentLanguage(v), text);
}

std::string TrIn(const ViewState& v, std::string_view context, std::string_view key) {
  return std::string(i18n::TranslateIn(CurrentLanguage(v), context, key));
}

std::string TrCount(const ViewState& v, std::string_view key, int64_t n) {
  std::string text(i18n::TranslateCount(CurrentLanguage(v), key, n));
  if (size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(n));
  return text;
}

std::string TrFormat(const ViewState& v, std::string_view key, std::string_view value) {
  std::string text = Tr(v, key);
  size_t at = text.find("%s");
  if (at == std::string::npos) at = text.find("%d");
  if (at == std::string::npos) return text;
  return text.replace(at, 2, value);
}

std::string TrFormat(const ViewState& v, std::string_view key,
                     std::initializer_list<std::string_view> values) {
  std::string text = Tr(v, key);
  size_t from = 0;
  for (std::string_view value : values) {
    size_t at = std::min(text.find("%s", from), text.find("%d", from));
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

std::string HistoryOriginLabel(const ViewState& v, std::string_view origin,
                               std::string_view fallback) {
  if (origin == "local") return Tr(v, "本机");
  if (origin == "migration") return Tr(v, "从旧版导入");
  return std::string(fallback);
}

namespace {
std::string FavoriteLabel(const ViewState& v) { return "★ " + Tr(v, "已收藏"); }
}  // namespace

std::string SearchCandidateLabel(const ViewState& v, std::string_view dimension,
                                 std::string_view value, std::string_view label) {
  if (dimension == "favorite") return FavoriteLabel(v);
  if (dimension == "tag") return TagLabel(v, value);
  if (dimension == "source") return HistoryOriginLabel(v, value, label);
  if (dimension == "type" || dimension == "time") return Tr(v, label);
  return std::string(label);
}

std::string FilterLabel(const ViewState& v, std::string_view dimension, std::string_view value,
                        std::string_view label) {
  if (dimension == "favorite" || (dimension == "tag" && value == "favorite")) {
    return FavoriteLabel(v);
  }
  if (dimension == "tag") return "#" + TagLabel(v, value);
  if (dimension == "source") {
    const std::string origin = HistoryOriginLabel(v, value, "");
    return origin.empty() ? std::string(label) : "@" + origin;
  }
  if (dimension == "type") return "/" + Tr(v, value);
  if (dimension == "time") return Tr(v, value);
  if (dimension == "extension") {
    return "." + std::string(value.starts_with('.') ? value.substr(1) : value);
  }
  return std::string(label);
}

std::string DisplayDate(const ViewState& v, std::string_view text) {
  for (std::string_view word : {kToday, kYesterday}) {
    if (text.starts_with(word)) return Tr(v, word) + std::string(text.substr(word.size()));
  }
  return std::string(text);
}

std::string DisplayRelativeTime(const ViewState& v, std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty()) return {};
  if (t == kJustNow) return Tr(v, kJustNow);
  for (std::string_view word : {kToday, kYesterday}) {
    std::string prefix = std::string(word) + " ";
    if (t.starts_with(prefix)) return Tr(v, word) + " " + std::string(t.substr(prefix.size()));
  }
  for (std::string_view key : {kMinutesAgo, kHoursAgo}) {
    if (t.ends_with(Suffix(key))) {
      return TrFormat(v, key, t.substr(0, t.size() - Suffix(key).size()));
    }
  }
  if (t.size() > 6 && t.ends_with(Suffix(kDaysAgo))) {
    return TrFormat(v, kDaysAgo, t.substr(0, t.size() - Suffix(kDaysAgo).size()));
  }
  return std::string(t);
}

std::string EntryTitle(const ViewState& v, const Entry& e) {
  // A generated title names the one item ("图片" is "Image" here, "Images" as a filter).
  return e.generated_title ? TrIn(v, "item", e.title) : e.title;
}

std::string FormatDateAt(int64_t ms, int64_t now_ms) {
  struct tm t = Local(ms);
  int64_t today = MidnightOf(now_ms, 0);
  if (ms >= today) return Prefixed(kToday, t);
  if (ms < MidnightOf(now_ms, -1)) return FullDate(t);
  return Prefixed(kYesterday, t);
}

std::string FormatRelativeAt(int64_t t_ms, int64_t now_ms) {
  int64_t d = now_ms - t_ms;
  if (d > -60'000 && d < 60'000) return std::string(kJustNow);
  if (d >= 60'000 && d < 3'600'000) {
    return std::to_string(d / 60'000) + std::string(Suffix(kMinutesAgo));
  }
  struct tm t = Local(t_ms);
  int64_t today = MidnightOf(now_ms, 0);
  if (t_ms >= today && t_ms <= now_ms + 60'000) return Prefixed(kToday, t);
  if (t_ms < MidnightOf(now_ms, -1) || t_ms >= today) return FullDate(t);
  return Prefixed(kYesterday, t);
}

std::string FormatSeenAt(int64_t seconds, int64_t now_ms) {
  if (seconds <= 0) return {};
  return FormatRelativeAt(seconds * 1000, now_ms);
}

std::string FormatLastActiveMsAt(int64_t ms, int64_t now_ms) {
  if (ms <= 0) return {};
  return FormatRelativeAt(ms, now_ms);
}

}  // namespace zuvi::desktopui
