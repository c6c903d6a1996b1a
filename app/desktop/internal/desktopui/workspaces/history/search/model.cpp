#include "app/desktop/internal/desktopui/workspaces/history/search/model.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/candidate_labels.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/searchmatcher/matcher.h"
#include "base/text.h"

namespace zuvi::desktopui::search {
namespace {

bool Blank(std::string_view s) { return base::TrimSpace(s).empty(); }

void ClearText(SearchBoxState& s) {
  s.buffer.clear();
  s.start = s.end = 0;
}

void CloseList(SearchBoxState& s) {
  s.open = false;
  s.highlight = -1;
}

// Commits the exact offer of a word, as typing it and a space does; false when none is exact.
bool CommitWord(ViewState& v, const SearchWord& w) {
  std::vector<SearchCandidate> offers = SearchCandidates(v, w.dimension, w.partial);
  const CandidateLabels labels(v);
  for (const SearchCandidate& c : offers) {
    std::string label = labels.Of(c);
    if (!searchmatcher::IsExactCandidateCommit(c.dimension, c.value, label, c.label, w.partial)) {
      continue;
    }
    if (c.dimension == "tag") {
      std::vector<std::string> ids = SplitTagIDs(history::State(v).tag);
      if (std::find(ids.begin(), ids.end(), c.value) == ids.end()) {
        SetSearchCondition(v, "tag", c.value);
      }
    } else if (c.dimension == "favorite") {
      if (!history::State(v).search.favorite) SetSearchCondition(v, "favorite", c.value);
    } else {
      SetSearchCondition(v, c.dimension, c.value);
    }
    return true;
  }
  return false;
}

desktopkit::SearchFieldToken Token(const ViewState& v, std::string_view dimension,
                                   std::string value) {
  std::string field = Tr(v, SearchFieldLabel(dimension));
  return desktopkit::SearchFieldToken{
      .ID = std::string(dimension),
      .Field = field,
      .Value = std::move(value),
      .Kind = static_cast<desktopkit::SearchTokenKind>(SearchTokenKind(dimension)),
      .RemoveLabel = TrFormat(v, "移除%s条件", field),
  };
}

}  // namespace

std::vector<SearchCandidate> SearchCandidates(const ViewState& v, std::string_view dimension,
                                              std::string_view partial) {
  struct Ranked {
    SearchCandidate c;
    int rank;
  };
  std::vector<Ranked> ranked;
  const CandidateLabels labels(v);
  for (SearchCandidate& c : LiveSearchValues(v)) {
    bool favorite = c.dimension == "favorite";
    if (c.dimension != dimension && !(dimension == "tag" && favorite)) continue;
    std::string label = labels.Of(c);
    searchmatcher::MatchRank m =
        searchmatcher::MatchSearchCandidate(c.dimension, c.value, label, c.label, partial);
    if (!m.matches) continue;
    int rank = dimension == "tag" && favorite && Blank(partial) ? -1 : m.rank;
    ranked.push_back({std::move(c), rank});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
  std::vector<SearchCandidate> out;
  out.reserve(ranked.size());
  for (Ranked& r : ranked) out.push_back(std::move(r.c));
  return out;
}

std::optional<SearchWord> Active(const SearchBoxState& s) {
  return ActiveSearchWord(s.buffer, s.start, s.end);
}

void Replace(SearchBoxState& s, std::string_view text, int from, int to) {
  int length = RuneLength(s.buffer);
  s.buffer = SliceRunes(s.buffer, 0, from) + std::string(text) + SliceRunes(s.buffer, to, length);
  s.start = s.end = from + RuneLength(text);
  if (Blank(s.buffer)) ClearText(s);
  s.restore = true;
  s.last = s.buffer;
}

void Refresh(ViewState& v) {
  SearchBoxState& s = history::State(v).search;
  if (!s.initialized) {
    s.buffer = s.last = history::State(v).query;
    s.start = s.end = RuneLength(s.buffer);
    s.highlight = -1;
    s.initialized = true;
  }
  std::optional<SearchWord> w = Active(s);
  s.options = w ? SearchCandidates(v, w->dimension, w->partial) : std::vector<SearchCandidate>{};
  history::State(v).query = s.buffer;
  // A half-typed operator word that still has suggestions does not filter the history yet.
  if (s.open && w && (w->partial.empty() || !s.options.empty())) {
    std::string rest =
        SliceRunes(s.buffer, 0, w->start) + SliceRunes(s.buffer, w->end, RuneLength(s.buffer));
    history::State(v).query = std::string(base::TrimSpace(rest));
  }
  if (s.highlight >= static_cast<int>(s.options.size())) {
    s.highlight = static_cast<int>(s.options.size()) - 1;
  }
}

void Apply(ViewState& v, int index) {
  SearchBoxState& s = history::State(v).search;
  if (index < 0 || index >= static_cast<int>(s.options.size())) return;
  SearchCandidate c = s.options[index];
  SetSearchCondition(v, c.dimension, c.value);
  if (std::optional<SearchWord> w = Active(s)) Replace(s, "", w->start, w->end);
  CloseList(s);
  s.last = s.buffer;
  s.restore = true;
  Refresh(v);
}

void Edit(ViewState& v, std::string_view text, int start, int end) {
  history::State(v).search.buffer = std::string(text);
  Change(v, start, end);
}

void Change(ViewState& v, int start, int end) {
  SearchBoxState& s = history::State(v).search;
  s.start = start;
  s.end = end;
  std::vector<SearchWord> done;
  for (const SearchWord& w : SearchWords(s.buffer)) {
    if (w.dimension.empty() || !w.committed || w.end >= start || w.partial.empty()) continue;
    if (CommitWord(v, w)) done.push_back(w);
  }
  int cursor_start = start, cursor_end = end;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    Replace(s, "", it->start, it->end);
    cursor_start -= it->end - it->start;
    cursor_end -= it->end - it->start;
  }
  if (!done.empty()) {
    s.start = cursor_start;
    s.end = cursor_end;
  }
  if (Blank(s.buffer)) ClearText(s);
  s.last = s.buffer;
  Refresh(v);
  std::optional<SearchWord> w = Active(s);
  if (!w || (!w->partial.empty() && s.options.empty())) {
    CloseList(s);
  } else {
    s.open = true;
    s.highlight = 0;
  }
}

void Clear(ViewState& v) {
  for (std::string_view d : {"type", "tag", "source", "time", "extension"}) {
    SetSearchCondition(v, d, "");
  }
  SearchBoxState& s = history::State(v).search;
  s.favorite = false;
  ClearText(s);
  s.last.clear();
  CloseList(s);
  s.restore = true;
  Refresh(v);
}

void RemoveBadge(ViewState& v, std::string_view dimension) {
  SetSearchCondition(v, dimension, "");
  history::State(v).search.restore = true;
  Refresh(v);
}

std::vector<desktopkit::SearchFieldToken> Tokens(const ViewState& v) {
  const HistoryViewState& h = history::State(v);
  std::vector<desktopkit::SearchFieldToken> out;
  if (h.search.favorite && h.nav.Value != "pinned") {
    out.push_back(Token(v, "favorite", "★ " + Tr(v, "已收藏")));
  }
  if (IsSet(h.kind)) out.push_back(Token(v, "type", Tr(v, h.kind)));
  if (std::vector<std::string> ids = SplitTagIDs(h.tag); !ids.empty()) {
    std::string value;
    for (const std::string& id : ids) value += (value.empty() ? "#" : ", #") + TagLabel(v, id);
    out.push_back(Token(v, "tag", value));
  }
  if (IsSet(h.source)) out.push_back(Token(v, "source", history::SourceName(v, h.source)));
  if (IsSet(h.time_range)) {
    for (const SearchCandidate& c : LiveSearchValues(v)) {
      if (c.dimension == "time" && c.value == h.time_range) {
        out.push_back(Token(v, "time", Tr(v, c.label)));
        break;
      }
    }
  }
  if (!h.search.extension.empty()) out.push_back(Token(v, "extension", "." + h.search.extension));
  return out;
}

bool Key(ViewState& v, const desktopkit::SearchFieldKey& key) {
  SearchBoxState& s = history::State(v).search;
  s.buffer = key.Text;
  s.start = key.Start;
  s.end = key.End;
  Refresh(v);
  const int n = static_cast<int>(s.options.size());
  switch (key.Key) {
    case gui::KeyCode::kEnter:
      if (s.open && s.highlight >= 0) {
        Apply(v, s.highlight);
      } else {
        CloseList(s);
        Refresh(v);
      }
      return true;
    case gui::KeyCode::kEscape:
      if (s.buffer.empty() && Tokens(v).empty()) return false;
      Clear(v);
      return true;
    case gui::KeyCode::kBackspace: {
      if (!s.buffer.empty()) return false;
      std::vector<desktopkit::SearchFieldToken> tokens = Tokens(v);
      if (tokens.empty()) return false;
      RemoveBadge(v, tokens.back().ID);
      return true;
    }
    case gui::KeyCode::kTab:
      if (key.Shift() || !Active(s) || n == 0) return false;
      Apply(v, s.highlight >= 0 ? s.highlight : 0);
      return true;
    case gui::KeyCode::kUp:
      if (n == 0) return false;
      s.open = true;
      s.highlight = s.highlight <= 0 ? n - 1 : s.highlight - 1;
      Refresh(v);
      return true;
    case gui::KeyCode::kDown:
      if (n == 0) return false;
      s.open = true;
      s.highlight = (s.highlight + 1) % n;
      Refresh(v);
      return true;
    default:
      return false;
  }
}

}  // namespace zuvi::desktopui::search
