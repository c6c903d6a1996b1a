// The interface language of the main window and the texts that pass through it: the lookup, the
// origin labels, and the date and relative-time texts the live model stores in Chinese and the
// view translates where it draws them.
//
// Thread safety: CurrentLanguage, Tr and the labels read the view (UI thread); the Format
// functions use only their arguments and the local zone and may run anywhere.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zuvi::desktopui {

struct ViewState;
struct Entry;

std::string CurrentLanguage(const ViewState& v);
std::string Tr(const ViewState& v, std::string_view key);
// Tr of a key holding one "%s" or "%d", with the value put in its place.
std::string TrFormat(const ViewState& v, std::string_view key, std::string_view value);
// Tr of a key holding one "%s" or "%d" per value, filled in order (every translation keeps the
// order).
std::string TrFormat(const ViewState& v, std::string_view key,
                     std::initializer_list<std::string_view> values);

// Tr of a source in one use, where Chinese writes two uses alike ("关闭" as a state is "Off", as an
// action "Close"): i18n::TranslateIn.
std::string TrIn(const ViewState& v, std::string_view context, std::string_view key);
// Tr of a key holding one "%d", in the plural form the count takes in the language, with the
// count put in its place.
std::string TrCount(const ViewState& v, std::string_view key, int64_t n);
// A text holding decimal numbers ("31.3%", "60.0 MiB") as the interface language writes them
// (i18n::LocalizeDecimals).
std::string LocalNumber(const ViewState& v, std::string_view text);

std::string HistoryOriginLabel(const ViewState& v, std::string_view origin,
                               std::string_view fallback);
// The label of a search candidate in the search bar's suggestions and chips, by dimension
// ("favorite", "tag", "source", "type", "time", others as given).
std::string SearchCandidateLabel(const ViewState& v, std::string_view dimension,
                                 std::string_view value, std::string_view label);
// The label of a quick panel filter chip or suggestion: "★ 已收藏", "#tag", "@source", "/type",
// the time, ".ext".
std::string FilterLabel(const ViewState& v, std::string_view dimension, std::string_view value,
                        std::string_view label);
std::string DisplayDate(const ViewState& v, std::string_view text);
std::string DisplayRelativeTime(const ViewState& v, std::string_view text);
std::string EntryTitle(const ViewState& v, const Entry& e);

// "今天 HH:MM", "昨天 HH:MM" or "YYYY-MM-DD HH:MM" for a time in Unix milliseconds, against now.
std::string FormatDateAt(int64_t ms, int64_t now_ms);
// "刚刚", "<n> 分钟前", "今天 HH:MM", "昨天 HH:MM" or the full date and time.
std::string FormatRelativeAt(int64_t t_ms, int64_t now_ms);
// Empty for 0 or less; else FormatRelativeAt against now.
std::string FormatSeenAt(int64_t seconds, int64_t now_ms);
std::string FormatLastActiveMsAt(int64_t ms, int64_t now_ms);

}  // namespace zuvi::desktopui
