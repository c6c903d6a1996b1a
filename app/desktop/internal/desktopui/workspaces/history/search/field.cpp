#include "app/desktop/internal/desktopui/workspaces/history/search/field.h"

#include <fmt/format.h>

#include "app/desktop/internal/desktopkit/token_search.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/keyboard/strokes.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/relaxations.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/candidate_labels.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/model.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/popover.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "base/text.h"
#include "gui/text_edit.h"

namespace zuvi::desktopui::search {
namespace {

void Redraw(gui::Ui& ui) { ui.RequestFrame(); }

// Puts the input's text and selection where the model left them, and focuses it.
void RestoreInput(gui::El& input, const SearchBoxState& s) {
  gui::TextEdit& edit = input.State<gui::TextEdit>("gui.text_input");
  if (edit.text() != s.buffer) edit.SetText(s.buffer);
  edit.Select(static_cast<size_t>(s.start), static_cast<size_t>(s.end));
  input.RequestFocus();
}

// The catalogue loader found new candidates: words typed before their candidate was known are
// committed now.
void FollowCatalogue(ViewState& v) {
  SearchBoxState& s = history::State(v).search;
  uint64_t revision = v.live->suggestion_sources_revision;
  if (revision == s.seen_sources_revision) return;
  s.seen_sources_revision = revision;
  if (s.initialized) Change(v, s.start, s.end);
}

}  // namespace

Suggestions SuggestionRows(const ViewState& v) {
  Suggestions out;
  const SearchBoxState& s = history::State(v).search;
  std::vector<SearchCandidate> offers = LiveSearchValues(v);
  const CandidateLabels labels(v);
  for (size_t i = 0; i < s.options.size(); ++i) {
    const SearchCandidate& c = s.options[i];
    SearchConditions trial = ConditionsOf(v);
    SetSearchCondition(trial, c.dimension, c.value, offers);
    HistorySearchQuery q = QueryFor(v, trial);
    auto it = v.live->counts.find(SearchQueryKey(q));
    bool known = it != v.live->counts.end();
    bool first = i == 0 || s.options[i - 1].dimension != c.dimension;
    out.rows.push_back(desktopkit::SearchSuggestion{
        .ID = c.dimension + ":" + c.value,
        .Label = labels.Of(c),
        .Group = first ? Tr(v, SearchFieldLabel(c.dimension)) : std::string(),
        .Detail = known ? TrCount(v, "%d 项", it->second) : std::string(),
        .Kind = static_cast<desktopkit::SearchTokenKind>(c.kind),
        .Selected = CandidateSelected(v, c),
        .Muted = known && it->second == 0,
    });
    out.queries.push_back(std::move(q));
  }
  return out;
}

std::string FeedbackLine(const ViewState& v) {
  const SearchBoxState& s = history::State(v).search;
  std::optional<SearchWord> w = Active(s);
  if (!w) return {};
  std::string field = Tr(v, SearchFieldLabel(w->dimension));
  if (!s.options.empty()) {
    return Tr(v, "按 Enter 或 Tab 选择") + field + Tr(v, "条件，保留已有搜索文字。");
  }
  return Tr(v, "没有匹配的") + field + Tr(v, "条件，按原文字搜索。");
}

std::string CollapsedTooltip(const ViewState& v) {
  std::string text(base::TrimSpace(history::State(v).search.buffer));
  int count = ActiveFilterCount(v);
  if (text.empty() && count == 0) return {};
  std::string tip = Tr(v, "搜索历史") + " · ";
  if (!text.empty()) tip += text;
  if (count > 0) {
    if (!text.empty()) tip += " · ";
    tip += fmt::format("{} ({})", Tr(v, "筛选条件"), count);
  }
  return tip;
}

void FocusSearch(ViewState& v) {
  SearchBoxState& s = history::State(v).search;
  s.narrow_search_open = true;
  s.restore = true;
  s.had_activity = false;
  s.filter_open = false;
}

void HistorySearch(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, bool compact,
                   bool narrow) {
  SearchBoxState& s = history::State(v).search;
  FollowCatalogue(v);
  Refresh(v);
  const bool restore = s.restore;
  s.restore = false;

  const bool collapsed = narrow && !s.narrow_search_open;
  const bool takeover = narrow && s.narrow_search_open;
  bool return_focus = false;
  if (collapsed && s.return_focus) {
    s.return_focus = false;
    return_focus = true;
  }

  Suggestions suggestions = SuggestionRows(v);
  std::vector<HistorySearchQuery> queries = std::move(suggestions.queries);
  if (s.filter_open && queries.empty()) queries = FilterPopoverProspectiveQueries(v);
  // With nothing of its own to count, the box counts what the no-results page offers.
  if (queries.empty() && historyempty::WantsRelaxationCounts(v)) {
    queries = historyempty::SearchRelaxationQueries(v);
  }
  if (!queries.empty()) RequestCounts(v, std::move(queries));

  ViewState* vp = &v;
  desktopkit::TokenSearchFieldProps p;
  p.Toolbar = p.Unified = true;
  p.ExternalShortcut = true;
  p.Compact = compact;
  p.Collapsed = collapsed;
  p.NarrowTakeover = takeover;
  p.ActiveTooltip = collapsed ? CollapsedTooltip(v) : std::string();
  p.ReturnFocus = return_focus;
  p.Label = Tr(v, "搜索历史");
  p.Placeholder = Tr(v, "搜索或筛选…");
  p.ShortcutHint =
      keyboard::ShortcutHint(v.live->config.config.desktop.shortcuts, "clipboard.search");
  p.Value = &s.buffer;
  p.Feedback = FeedbackLine(v);
  p.Tokens = Tokens(v);
  p.Suggestions = std::move(suggestions.rows);
  p.Open = &s.open;
  p.Highlighted = &s.highlight;
  p.OnKey = [vp](const desktopkit::SearchFieldKey& key) { return Key(*vp, key); };
  p.ClearLabel = Tr(v, "清除搜索");
  p.SuggestionsFooter =
      Tr(v, "↑↓ 选择 · Enter 或 Tab 转为筛选条件 · 输入框为空时退格删除最后一个条件");
  p.FilterOpen = &s.filter_open;
  p.FilterCount = ActiveFilterCount(v);
  p.FilterLabel = Tr(v, "筛选条件");
  p.FilterPanel = [&ui, vp, &kit](const std::vector<desktopkit::SearchFieldToken>& tokens) {
    ui.Column("filter-popover").Children([&] { FilterPopover(ui, *vp, kit, tokens); });
  };
  p.Loading = ShowForegroundLoading(*v.live);
  p.OnExpand = [vp, &ui] {
    SearchBoxState& s = history::State(*vp).search;
    s.narrow_search_open = true;
    s.restore = true;
    s.had_activity = false;
    Redraw(ui);
  };
  p.OnExit = [vp, &ui, takeover] {
    SearchBoxState& s = history::State(*vp).search;
    s.narrow_search_open = false;
    if (takeover) {
      s.return_focus = true;
    } else {
      s.focus_history = true;
    }
    Redraw(ui);
  };
  p.OnSelectionChange = [vp, &ui, restore](int a, int b) {
    SearchBoxState& s = history::State(*vp).search;
    if (restore || s.restore || (a == s.start && b == s.end)) return;
    s.start = a;
    s.end = b;
    Refresh(*vp);
    if (Active(s)) {
      s.open = true;
      s.highlight = 0;
    } else {
      s.open = false;
      s.highlight = -1;
    }
    Redraw(ui);
  };

  desktopkit::TokenSearchFieldResult r = desktopkit::TokenSearchField(kit, ui, p);

  if (collapsed) {
    s.was_focused = false;
    s.had_activity = false;
    return;
  }
  if (restore) RestoreInput(r.Input, s);
  if (r.Changed && s.buffer != s.last) {
    const gui::TextEdit& edit = r.Input.State<gui::TextEdit>("gui.text_input");
    int a = static_cast<int>(edit.anchor()), c = static_cast<int>(edit.caret());
    Change(v, std::min(a, c), std::max(a, c));
    Redraw(ui);
  }
  if (r.Picked >= 0) {
    Apply(v, r.Picked);
    Redraw(ui);
  }
  if (!r.Removed.empty()) {
    RemoveBadge(v, r.Removed);
    Redraw(ui);
  }
  if (r.Cleared) {
    Clear(v);
    s.filter_open = false;
    Redraw(ui);
  }
  s.was_focused = r.Focused;
  if (takeover) {
    const bool active = r.Focused || s.filter_open;
    if (s.had_activity && !active && !restore && !s.restore) {
      s.narrow_search_open = false;
      Redraw(ui);
    }
    if (active) s.had_activity = true;
  } else {
    s.had_activity = false;
  }
}

}  // namespace zuvi::desktopui::search
