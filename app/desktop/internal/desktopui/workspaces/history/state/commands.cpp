#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"

#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/commands.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::history {

HistorySearchRequest Search(const ViewState& v) {
  const HistoryViewState& h = State(v);
  HistorySearchRequest s;
  s.conditions.tag = h.tag;
  s.conditions.kind = h.kind;
  s.conditions.source = h.source;
  s.conditions.time_range = h.time_range;
  s.conditions.query = h.query;
  s.conditions.extension = h.search.extension;
  s.conditions.favorite = h.search.favorite;
  // The search model owns the text once it has taken it over; before that (and in views without
  // a search field) the query is the text.
  s.text = h.search.initialized ? h.search.buffer : h.query;
  s.start = h.search.start;
  s.end = h.search.end;
  return s;
}

std::pair<int64_t, int64_t> VisibleRows(const ViewState& v) { return State(v).list.VisibleRange(); }

bool TagEditorOpen(const ViewState& v) { return State(v).tag_editor_open; }

bool TagManagerOpen(const ViewState& v) { return State(v).tags_open; }

TagDraft TagEditorDraft(const ViewState& v) {
  const TagEditorState& e = State(v).tag_editor;
  return {.text = e.query, .color = e.color};
}

SearchConditions Conditions(const ViewState& v) {
  SearchConditions c = Search(v).conditions;
  c.scope = State(v).nav.Value;
  return c;
}

namespace {

void Select(ViewState& v, std::string_view id) {
  HistoryViewState& h = State(v);
  if (id != SelectedID(v)) h.tag_editor_open = false;
  // An empty ID clears the selection rather than selecting a row named "".
  if (id.empty()) {
    h.list.Select({});
  } else {
    h.list.Select({std::string(id)});
  }
}

void Reveal(ViewState& v, std::string_view id) {
  HistoryViewState& h = State(v);
  h.detail_open = true;
  h.inspector = true;
  h.list.ScrollTo(id);
}

void CloseDetail(ViewState& v) {
  HistoryViewState& h = State(v);
  h.detail_open = false;
  h.inspector = false;
}

void CloseDialogs(ViewState& v) {
  HistoryViewState& h = State(v);
  h.tag_editor_open = false;
  h.action_result.open = false;
}

void ShowResult(ViewState& v, const ActionResult& r) {
  HistoryViewState& h = State(v);
  h.action_result = r;
  h.action_result.open = true;
}

void ClearScopeFilters(ViewState& v) {
  HistoryViewState& h = State(v);
  h.source = "all";
  h.tag = "all";
  h.search.favorite = false;
}

}  // namespace

void InstallHistoryCommands(ViewState& v) {
  WorkspaceCommands& c = v.commands;
  c.Handle<cmd::CurrentHistorySearch>(Search);
  c.Handle<cmd::HistoryScope>([](const ViewState& v) { return State(v).nav.Value; });
  c.Handle<cmd::SetHistoryScope>(
      [](ViewState& v, std::string_view scope) { State(v).nav.Value = std::string(scope); });
  c.Handle<cmd::SelectHistoryItem>(Select);
  c.Handle<cmd::RevealHistoryItem>(Reveal);
  c.Handle<cmd::ScrollHistoryToTop>([](ViewState& v) { State(v).list.ScrollToTop(); });
  c.Handle<cmd::CloseHistoryDetail>(CloseDetail);
  c.Handle<cmd::OpenQuickLook>([](ViewState& v) { State(v).quick_look = true; });
  c.Handle<cmd::CloseQuickLook>([](ViewState& v) { State(v).quick_look = false; });
  c.Handle<cmd::OpenHistoryInspector>([](ViewState& v) { State(v).inspector = true; });
  c.Handle<cmd::ToggleHistoryInspector>([](ViewState& v) {
    HistoryViewState& h = State(v);
    h.inspector = !h.inspector;
  });
  c.Handle<cmd::HistoryLayout>([](const ViewState& v) { return State(v).layout; });
  c.Handle<cmd::SetHistoryLayout>([](ViewState& v, std::string_view layout) {
    if (layout == "list" || layout == "grid") State(v).layout = layout;
  });
  c.Handle<cmd::OpenTagEditor>([](ViewState& v) { State(v).tag_editor_open = true; });
  c.Handle<cmd::OpenTagManager>([](ViewState& v) { State(v).tags_open = true; });
  c.Handle<cmd::CloseHistoryDialogs>(CloseDialogs);
  c.Handle<cmd::ShowActionResult>(ShowResult);
  c.Handle<cmd::ClearHistoryScopeFilters>(ClearScopeFilters);
  c.Handle<cmd::HoveredHistoryItem>([](const ViewState& v) { return State(v).list.hoverID; });
}

}  // namespace zuvi::desktopui::history
