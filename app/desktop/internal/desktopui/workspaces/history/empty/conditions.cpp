#include "app/desktop/internal/desktopui/workspaces/history/empty/conditions.h"

#include "base/text.h"

namespace zuvi::desktopui::historyempty {
bool FilterSet(std::string_view value) { return !value.empty() && value != "all"; }

std::vector<std::string_view> TagFilterParts(std::string_view tag) {
  std::vector<std::string_view> parts;
  if (!FilterSet(tag)) return parts;
  while (true) {
    size_t cut = tag.find(kTagSeparator);
    parts.push_back(tag.substr(0, cut));
    if (cut == std::string_view::npos) break;
    tag.remove_prefix(cut + 1);
  }
  return parts;
}

std::string TagFilterWithout(std::string_view tag, std::string_view id) {
  std::string out;
  bool first = true;
  for (std::string_view part : TagFilterParts(tag)) {
    if (part == id) continue;
    if (!first) out += kTagSeparator;
    out += part;
    first = false;
  }
  return out;
}

std::string_view ScopeTagID(std::string_view scope) {
  return scope.starts_with(kTagScope) ? scope.substr(kTagScope.size()) : std::string_view();
}

std::string_view ScopeSourceID(std::string_view scope) {
  return scope.starts_with(kDeviceScope) ? scope.substr(kDeviceScope.size()) : std::string_view();
}

bool HasExtraTagFilter(const SearchConditions& c) {
  std::vector<std::string_view> parts = TagFilterParts(c.tag);
  if (parts.empty()) return false;
  if (!std::string_view(c.scope).starts_with(kTagScope) || parts.size() >= 2) return true;
  return parts.front() != ScopeTagID(c.scope);
}

bool HasExtraSourceFilter(const SearchConditions& c) {
  if (!FilterSet(c.source)) return false;
  if (!std::string_view(c.scope).starts_with(kDeviceScope)) return true;
  return c.source != ScopeSourceID(c.scope);
}

bool HasActiveSearchOrFilter(const SearchConditions& c) {
  return !base::TrimSpace(c.query).empty() || FilterSet(c.kind) || FilterSet(c.time_range) ||
         !c.extension.empty() || (c.favorite && c.scope != "pinned") || HasExtraTagFilter(c) ||
         HasExtraSourceFilter(c);
}

bool KindUnsearchable(const SearchConditions& c) { return c.kind == "代码" || c.kind == "链接"; }

bool IsSearchUnavailableState(const SearchConditions& c, std::string_view read_error) {
  if (KindUnsearchable(c)) return true;
  return !read_error.empty() && HasActiveSearchOrFilter(c);
}

std::string Abbreviate(std::string_view text, size_t limit) {
  if (limit == 0 || base::RuneCount(text) <= limit) return std::string(text);
  std::string out;
  std::string_view rest = text;
  for (size_t i = 0; i + 1 < limit && !rest.empty(); ++i) {
    base::DecodedRune r = base::DecodeRune(rest);
    size_t n = r.size == 0 ? 1 : r.size;
    out.append(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return out + "…";
}

}  // namespace zuvi::desktopui::historyempty
