// The history query the main window shows, built as a pure function of a small conditions record
// (so that suggestion and relaxation code can vary copies), its canonical key, and the time buckets
// of the search bar in the local time zone.
//
// Thread safety: plain values and pure functions (the local zone is read through localtime_r).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/search_words.h"
#include "base/json.h"

namespace zuvi::desktopui {

struct SearchSource {
  std::string kind;  // "local", "external", "migration" or "device"
  std::string device_id;
  friend bool operator==(const SearchSource&, const SearchSource&) = default;
};

// The service's history search query; empty fields are left out of its JSON form, so an empty list
// and a missing one give the same key.
struct HistorySearchQuery {
  std::vector<std::string> text_terms;
  std::vector<std::string> types;
  std::vector<std::string> tags;
  std::string tag_match;
  std::vector<SearchSource> sources;
  std::vector<std::string> extensions;
  int64_t created_from_ms = 0;
  int64_t created_before_ms = 0;
  friend bool operator==(const HistorySearchQuery&, const HistorySearchQuery&) = default;
};

// What the view's search bar and sidebar say, copied out of the view.
struct SearchConditions {
  std::string scope;       // the sidebar value: "all", "pinned", "tag:<id>", "device:<id>"
  std::string tag;         // selected tag IDs joined by U+001F, or "all"
  std::string kind;        // type filter
  std::string source;      // "all", "local", "external", "migration" or a device ID
  std::string time_range;  // a time bucket name
  std::string query;       // the free words of the search box
  std::string extension;   // the search box's extension chip
  bool favorite = false;   // the search box's favourite chip
};

// One value the service offers for a search dimension; a source names its origin too.
struct HistorySearchCandidate {
  std::string value;
  std::string label;
  std::optional<SearchSource> source;
  friend bool operator==(const HistorySearchCandidate&, const HistorySearchCandidate&) = default;
};

struct TimeBounds {
  int64_t from_ms = 0;    // 0: none
  int64_t before_ms = 0;  // 0: none
};

// The bounds of a time bucket around now, in the local zone (calendar days keep 00:00).
TimeBounds TimeRangeBounds(std::string_view range, int64_t now_ms);

HistorySearchQuery BuildHistorySearchQuery(const SearchConditions& c, int64_t now_ms);
// The query's JSON text: equal keys mean equal queries.
std::string SearchQueryKey(const HistorySearchQuery& q);
base::json::Value SearchQueryValue(const HistorySearchQuery& q);
// Absent (empty) for blank text, else the trimmed text alone.
std::vector<std::string> QueryLiteral(std::string_view text);

// The query's items of the local calendar day holding at_ms: its created bounds cut to that day;
// none when they do not meet it.
std::optional<HistorySearchQuery> WithinDay(HistorySearchQuery q, int64_t at_ms);

HistorySearchQuery AllHistoryQuery();
HistorySearchQuery FavoriteHistoryQuery();
HistorySearchQuery TagHistoryQuery(std::string_view tag_id);

}  // namespace zuvi::desktopui

template <>
struct zuvi::base::json::Fields<zuvi::desktopui::SearchSource> {
  using T = zuvi::desktopui::SearchSource;
  static constexpr auto kList =
      FieldList{Field("kind", &T::kind), Field("device_id", &T::device_id, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::desktopui::HistorySearchCandidate> {
  using T = zuvi::desktopui::HistorySearchCandidate;
  static constexpr auto kList = FieldList{Field("value", &T::value), Field("label", &T::label),
                                          Field("source", &T::source, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::desktopui::HistorySearchQuery> {
  using T = zuvi::desktopui::HistorySearchQuery;
  static constexpr auto kList =
      FieldList{Field("text_terms", &T::text_terms, kOmitEmpty),
                Field("types", &T::types, kOmitEmpty),
                Field("tags", &T::tags, kOmitEmpty),
                Field("tag_match", &T::tag_match, kOmitEmpty),
                Field("sources", &T::sources, kOmitEmpty),
                Field("extensions", &T::extensions, kOmitEmpty),
                Field("created_from_ms", &T::created_from_ms, kOmitEmpty),
                Field("created_before_ms", &T::created_before_ms, kOmitEmpty)};
};
