#include "app/desktop/internal/desktopui/windows/quick/filters.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/workspaces/history/narrowing.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/searchmatcher/matcher.h"

namespace zuvi::desktopui::quickpanel {
namespace {

constexpr std::string_view kFavorite = "favorite";
constexpr std::string_view kFavoriteLabel = "已收藏";
constexpr std::string_view kStar = "★ ";

const std::vector<HistorySearchCandidate>* CatalogueList(const PanelState& s,
                                                         const std::string& dimension) {
  if (!s.live) return nullptr;
  const LiveState& live = *s.live->view().live;
  auto it = live.catalogue.find(dimension);
  return it == live.catalogue.end() ? nullptr : &it->second;
}

SuggestionKey CurrentKey(const PanelState& s) {
  SuggestionKey k{.query = s.query,
                  .kind = s.kind,
                  .start = s.query_start,
                  .end = s.query_end,
                  .favorite_only = s.favorite_only};
  if (s.live) {
    k.language = CurrentLanguage(s.live->view());
    k.sources_revision = s.live->view().live->suggestion_sources_revision;
    k.live = s.live.get();
  }
  return k;
}

bool AlreadyApplied(const PanelState& s, const Filter& f) {
  if (f.dimension == "type" && f.value == s.kind) return true;
  if (f.dimension == "favorite" && s.favorite_only) return true;
  return std::ranges::any_of(
      s.chips, [&](const Filter& c) { return c.dimension == f.dimension && c.value == f.value; });
}

void RemoveChips(PanelState& s, std::string_view dimension) {
  std::erase_if(s.chips, [&](const Filter& c) { return c.dimension == dimension; });
}

void CloseSuggestions(PanelState& s) {
  s.suggest_open = false;
  s.suggest_focused = false;
}

int DimensionOrder(std::string_view d) {
  if (d == "tag") return 1;
  if (d == "source") return 2;
  if (d == "time") return 3;
  if (d == "extension") return 4;
  return 0;
}

// The query with the accepted word cut out, trimmed.
std::string WithoutWord(std::string_view query, const Filter& f) {
  if (f.start < f.end && f.end <= RuneLength(query)) {
    return Trimmed(CutRunes(query, f.start, f.end));
  }
  if (!f.matched.empty()) {
    size_t at = query.rfind(f.matched);
    if (at != std::string_view::npos) {
      std::string out(query.substr(0, at));
      out += query.substr(at + f.matched.size());
      return Trimmed(out);
    }
  }
  return Trimmed(query);
}

}  // namespace

const std::vector<LabelWord>& TypeLabels() {
  static const std::vector<LabelWord> k{{"文本", "text"},
                                        {"富文本", "richtext"},
                                        {"图片", "image"},
                                        {"文件", "file"},
                                        {"文件夹", "folder"}};
  return k;
}

const std::vector<LabelWord>& TimeLabels() {
  static const std::vector<LabelWord> k{
      {"今天", "today"},        {"昨天", "yesterday"},      {"前天", "day_before_yesterday"},
      {"最近 7 天", "last_7d"}, {"最近 30 天", "last_30d"}, {"本周", "this_week"},
      {"上周", "last_week"},    {"本月", "this_month"},     {"上月", "last_month"}};
  return k;
}

void QueryChanged(PanelState& s) {
  s.list_browsing = false;
  s.suggest_open = true;
  if (!Suggestions(s).empty()) {
    s.suggest_focused = true;
  } else {
    CloseSuggestions(s);
  }
  s.suggest_cursor = 0;
  s.hovered = -1;
  s.keyboard = true;
  s.menu.clear();
  s.query_due = s.now + kQueryDebounceMs;
  Update(s);
}

std::optional<PanelWord> ActivePrefixWord(const PanelState& s) {
  std::vector<PanelWord> words = PanelWords(s.query);
  if (s.query_start > 0 || s.query_end > 0) {
    for (const PanelWord& w : words) {
      if (!w.dimension.empty() && w.start <= s.query_start && s.query_end <= w.end) return w;
    }
  }
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    if (!it->dimension.empty() && !it->committed) return *it;
  }
  return std::nullopt;
}

std::string LiteralQuery(PanelState& s) {
  if (s.suggest_open) {
    std::optional<PanelWord> w = ActivePrefixWord(s);
    if (w && (w->partial.empty() || !Suggestions(s).empty())) {
      return Trimmed(CutRunes(s.query, w->start, w->end));
    }
  }
  return Trimmed(s.query);
}

const std::vector<Filter>& Suggestions(PanelState& s) {
  SuggestionCache& c = s.suggestion_cache;
  if (!s.suggest_open || s.query.empty()) {
    if (!c.key.query.empty()) c = SuggestionCache{.version = c.version};
    c.options.clear();
    return c.options;
  }
  SuggestionKey key = CurrentKey(s);
  if (key == c.key && c.chips == s.chips) return c.options;
  c.key = std::move(key);
  c.chips = s.chips;
  c.options = BuildSuggestions(s);
  ++c.version;
  return c.options;
}

std::vector<Filter> BuildSuggestions(const PanelState& s) {
  std::optional<PanelWord> word = ActivePrefixWord(s);
  if (!word) return {};
  std::vector<Candidate> candidates;
  if (word->dimension == "tag") {
    candidates = TagSuggestionCandidates(s);
  } else if (word->dimension == "time") {
    for (const LabelWord& t : TimeLabels()) {
      candidates.push_back({.filter = {.dimension = "time",
                                       .value = std::string(t.label),
                                       .label = std::string(t.label),
                                       .replace = true},
                            .match_dim = "time",
                            .match_value = std::string(t.word),
                            .display_label = Tr(s, t.label),
                            .raw_label = std::string(t.label)});
    }
  } else if (word->dimension == "type") {
    for (const LabelWord& t : TypeLabels()) {
      candidates.push_back({.filter = {.dimension = "type",
                                       .value = std::string(t.label),
                                       .label = "/" + std::string(t.label)},
                            .match_dim = "type",
                            .match_value = std::string(t.word),
                            .display_label = Tr(s, t.label),
                            .raw_label = std::string(t.label)});
    }
  } else if (word->dimension == "source") {
    candidates = SourceSuggestionCandidates(s);
  } else if (word->dimension == "extension") {
    candidates = ExtensionSuggestionCandidates(s);
  }
  struct Ranked {
    Filter filter;
    int rank;
  };
  std::vector<Ranked> kept;
  bool bare_tag = word->dimension == "tag" && Trimmed(word->partial).empty();
  for (Candidate& c : candidates) {
    if (AlreadyApplied(s, c.filter)) continue;
    searchmatcher::MatchRank match = searchmatcher::MatchSearchCandidate(
        c.match_dim, c.match_value, c.display_label, c.raw_label, word->partial);
    if (!match.matches) continue;
    int rank = c.filter.dimension == kFavorite && bare_tag ? -1 : match.rank;
    c.filter.matched = word->raw;
    c.filter.start = word->start;
    c.filter.end = word->end;
    kept.push_back({std::move(c.filter), rank});
  }
  std::ranges::stable_sort(kept, {}, &Ranked::rank);
  std::vector<Filter> out;
  out.reserve(kept.size());
  for (Ranked& r : kept) out.push_back(std::move(r.filter));
  return out;
}

std::vector<Candidate> TagSuggestionCandidates(const PanelState& s) {
  std::vector<Candidate> out;
  if (!s.favorite_only) {
    std::string fav = Tr(s, kFavoriteLabel);
    out.push_back({.filter = {.dimension = "favorite",
                              .value = std::string(kFavorite),
                              .label = std::string(kStar) + fav},
                   .match_dim = "favorite",
                   .match_value = std::string(kFavorite),
                   .display_label = fav,
                   .raw_label = std::string(kFavoriteLabel)});
  }
  if (!s.live) return out;
  const ViewState& v = s.live->view();
  std::vector<std::string> values;
  if (const auto* list = CatalogueList(s, "tag")) {
    for (const HistorySearchCandidate& c : *list) values.push_back(c.value);
  }
  for (const TagInfo& t : LiveHistoryRows(v).tags) values.push_back(t.id);
  std::set<std::string> taken;
  for (const std::string& value : values) {
    if (value.empty() || value == kFavorite || !taken.insert(value).second) continue;
    std::string display = TagLabel(v, value);
    std::string raw = display;
    for (const TagInfo& t : LiveHistoryRows(v).tags) {
      if (t.id == value) raw = t.name;
    }
    out.push_back({.filter = {.dimension = "tag", .value = value, .label = "#" + display},
                   .match_dim = "tag",
                   .match_value = value,
                   .display_label = display,
                   .raw_label = raw});
  }
  return out;
}

std::vector<Candidate> SourceSuggestionCandidates(const PanelState& s) {
  std::vector<Candidate> out;
  if (!s.live) return out;
  const ViewState& v = s.live->view();
  std::set<std::string> taken;
  if (const auto* list = CatalogueList(s, "source")) {
    for (const HistorySearchCandidate& c : *list) {
      if (c.value.empty() || !taken.insert(c.value).second) continue;
      std::string raw = c.label.empty() ? history::SourceName(v, c.value) : c.label;
      std::string display = HistoryOriginLabel(v, c.value, raw);
      out.push_back({.filter = {.dimension = "source", .value = c.value, .label = "@" + display},
                     .match_dim = "source",
                     .match_value = c.value,
                     .display_label = display,
                     .raw_label = raw});
    }
  }
  for (const Device& d : LiveRoster(v).devices) {
    if (d.id.empty() || !taken.insert(d.id).second) continue;
    std::string name = history::SourceName(v, d.id);
    out.push_back({.filter = {.dimension = "source", .value = d.id, .label = "@" + name},
                   .match_dim = "source",
                   .match_value = d.id,
                   .display_label = name,
                   .raw_label = name});
  }
  return out;
}

std::vector<Candidate> ExtensionSuggestionCandidates(const PanelState& s) {
  std::vector<Candidate> out;
  if (const auto* list = CatalogueList(s, "extension")) {
    for (const HistorySearchCandidate& c : *list) {
      if (c.value.empty()) continue;
      out.push_back({.filter = {.dimension = "extension",
                                .value = c.value,
                                .label = "." + c.value,
                                .replace = true},
                     .match_dim = "extension",
                     .match_value = c.value,
                     .display_label = "." + c.value,
                     .raw_label = c.value});
    }
  }
  return out;
}

void Accept(PanelState& s, const Filter& f) {
  if (f.dimension == kFavorite) {
    s.favorite_only = true;
  } else {
    if (f.replace) {
      RemoveChips(s, f.dimension);
      if (f.dimension == "type") s.kind.clear();
    }
    if (f.dimension == "type") {
      bool type_chip =
          std::ranges::any_of(s.chips, [](const Filter& c) { return c.dimension == "type"; });
      if (s.kind.empty() && !type_chip) {
        s.kind = f.value;
      } else {
        if (!s.kind.empty()) {
          s.chips.push_back({.dimension = "type", .value = s.kind, .label = "/" + s.kind});
          s.kind.clear();
        }
        s.chips.push_back(f);
      }
    } else {
      // One time range and one extension at most.
      if (f.dimension == "time" || f.dimension == "extension") RemoveChips(s, f.dimension);
      s.chips.push_back(f);
    }
  }
  s.query = WithoutWord(s.query, f);
  s.query_start = s.query_end = RuneLength(s.query);
  QueryChanged(s);
  CloseSuggestions(s);
}

void Tab(PanelState& s, bool backward) {
  const std::vector<Filter>& offered = Suggestions(s);
  if (!offered.empty()) {
    int n = static_cast<int>(offered.size());
    if (backward) {
      s.suggest_focused = true;
      s.suggest_cursor = (s.suggest_cursor + n - 1) % n;
      Update(s);
      return;
    }
    int at = s.suggest_focused ? std::min(s.suggest_cursor, n - 1) : 0;
    Filter f = offered[static_cast<size_t>(std::max(at, 0))];
    Accept(s, f);
    return;
  }
  // The ring: none, then the five types.
  const std::vector<LabelWord>& types = TypeLabels();
  int ring = static_cast<int>(types.size()) + 1;
  int pos = -1;
  if (s.kind.empty()) {
    pos = 0;
  } else {
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i].label == s.kind) pos = static_cast<int>(i) + 1;
    }
  }
  // A type outside the ring counts as position -1.
  int next = ((pos + (backward ? -1 : 1)) % ring + ring) % ring;
  RemoveChips(s, "type");
  s.kind = next == 0 ? std::string() : std::string(types[static_cast<size_t>(next - 1)].label);
  QueryChanged(s);
  CloseSuggestions(s);
}

void Clear(PanelState& s) {
  s.query.clear();
  s.query_start = s.query_end = 0;
  s.kind.clear();
  s.favorite_only = false;
  s.chips.clear();
  s.menu.clear();
  QueryChanged(s);
  CloseSuggestions(s);
}

void Relax(PanelState& s, std::string_view dimension) {
  if (dimension == kFavorite) s.favorite_only = false;
  if (dimension == "type") s.kind.clear();
  RemoveChips(s, dimension);
  QueryChanged(s);
  CloseSuggestions(s);
}

void ToggleFavoriteFilter(PanelState& s) {
  s.favorite_only = !s.favorite_only;
  s.menu.clear();
  CloseSuggestions(s);
  s.query_due = 0;
  ApplySearch(s);
  Update(s);
}

void SetFavoriteFilter(PanelState& s, bool on) {
  std::erase_if(s.chips,
                [](const Filter& c) { return c.dimension == "tag" && c.value == kFavorite; });
  s.favorite_only = on;
  if (!on) return;
  s.query.clear();
  s.kind.clear();
  s.chips.clear();
  s.menu.clear();
  s.query_start = s.query_end = 0;
  s.query_due = 0;
  CloseSuggestions(s);
}

bool HasActiveFilter(const PanelState& s) {
  return !s.query.empty() || !s.kind.empty() || !s.chips.empty() || s.favorite_only;
}

void NormalizeFilters(PanelState& s) {
  std::ranges::stable_sort(s.chips, {},
                           [](const Filter& c) { return DimensionOrder(c.dimension); });
  int types = 0;
  for (const Filter& c : s.chips) types += c.dimension == "type" ? 1 : 0;
  if (types == 1 && s.kind.empty()) {
    auto it = std::ranges::find_if(s.chips, [](const Filter& c) { return c.dimension == "type"; });
    s.kind = it->value;
    s.chips.erase(it);
  }
}

}  // namespace zuvi::desktopui::quickpanel
