// The narrowing predicates of the history page, worked out from a copy of the search conditions so
// that the relaxation candidates can test a changed copy without touching the view.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/search_query.h"

namespace zuvi::desktopui::historyempty {

inline constexpr std::string_view kTagScope = "tag:";
inline constexpr std::string_view kDeviceScope = "device:";
inline constexpr char kTagSeparator = '\x1f';

// A kind, source, tag or time filter value that filters: neither empty nor "all".
bool FilterSet(std::string_view value);

// The parts of a tag filter: none for "" and "all", else the value split at every U+001F (empty
// parts included).
std::vector<std::string_view> TagFilterParts(std::string_view tag);
// The filter without every part equal to id, rejoined; empty when nothing is left.
std::string TagFilterWithout(std::string_view tag, std::string_view id);
// The ID after "tag:" or "device:"; empty when the scope has the other form.
std::string_view ScopeTagID(std::string_view scope);
std::string_view ScopeSourceID(std::string_view scope);

// One change to a copy of the conditions: the unit of relaxations and chip removals.
using ConditionChange = std::function<void(SearchConditions&)>;

bool HasExtraTagFilter(const SearchConditions& c);
bool HasExtraSourceFilter(const SearchConditions& c);
bool HasActiveSearchOrFilter(const SearchConditions& c);
// The kind filters the service cannot search ("代码", "链接").
bool KindUnsearchable(const SearchConditions& c);
bool IsSearchUnavailableState(const SearchConditions& c, std::string_view read_error);

// text whole when it has at most limit code points, else its first limit-1 and "…".
std::string Abbreviate(std::string_view text, size_t limit);

}  // namespace zuvi::desktopui::historyempty
