#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <algorithm>
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/images/image.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/telemetry.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "base/text.h"

namespace zuvi::desktopui::quickpanel {
namespace {

void AddUnique(std::vector<std::string>& list, const std::string& value) {
  if (std::ranges::find(list, value) == list.end()) list.push_back(value);
}

std::string TimeKey(std::string_view label) {
  for (const LabelWord& t : TimeLabels()) {
    if (t.label == label) return std::string(t.word);
  }
  return {};
}

void AddFilter(HistorySearchQuery& q, std::string_view dimension, const std::string& value,
               int64_t now_ms) {
  if (dimension == "tag") {
    AddUnique(q.tags, value);
  } else if (dimension == "type") {
    if (value == "图片") q.types.push_back("image");
    if (value == "文件") q.types.push_back("files");
    if (value == "文本") q.types.push_back("text");
    if (value == "富文本") q.types.push_back("richtext");
    if (value == "文件夹") {
      q.types.push_back("directory");
      q.types.push_back("directory_reference");
    }
  } else if (dimension == "source") {
    if (value == "local" || value == "external" || value == "migration") {
      q.sources.push_back({.kind = value});
    } else {
      q.sources.push_back({.kind = "device", .device_id = value});
    }
  } else if (dimension == "time") {
    TimeBounds b = TimeRangeBounds(TimeKey(value), now_ms);
    q.created_from_ms = b.from_ms;
    q.created_before_ms = b.before_ms;
  } else if (dimension == "extension") {
    std::string ext = base::AsciiLower(value);
    if (ext.starts_with('.')) ext.erase(0, 1);
    if (!ext.empty()) AddUnique(q.extensions, ext);
  }
}

std::string KindLabel(const ViewState& v, const Entry& e) {
  if (e.kind != kKindText) return std::string(KindName(e.kind));
  if (auto it = v.live->items.find(e.id); it != v.live->items.end()) {
    for (const api::HistoryPart& p : it->second.parts) {
      if (p.mime == "text/html") return "富文本";
    }
  }
  return "文本";
}

void RebuildRows(PanelState& s) {
  QuickLive& ql = *s.live;
  ViewState& v = ql.view();
  const LiveState& live = *v.live;
  bool new_page = live.applied_serial != ql.seen;
  ql.seen = live.applied_serial;
  ql.content_seen = live.content_serial;
  std::string kept;
  if (!ql.reset_selection && s.selected >= 0 && s.selected < static_cast<int>(s.rows.size())) {
    kept = s.rows[static_cast<size_t>(s.selected)].id;
  }
  s.entries.clear();
  s.entries.reserve(LiveHistoryRows(v).entries.size());
  for (const Entry& e : LiveHistoryRows(v).entries) s.entries.push_back(ProjectEntry(v, e));
  s.rows = s.entries;
  RefreshMultiEntriesCache(s);
  s.selected = 0;
  if (!kept.empty()) {
    auto it = std::ranges::find(s.rows, kept, &PanelEntry::id);
    if (it != s.rows.end()) s.selected = static_cast<int>(it - s.rows.begin());
  }
  if (ql.reset_selection) {
    ql.reset_selection = false;
    s.hovered = -1;
    s.grid_top = 0;
    s.reveal_selection = true;
    s.keyboard = true;
  }
  if (new_page) {
    s.hovered = -1;
    SchedulePreview(s);
  }
  Update(s);
}

const Entry* MainEntry(const PanelState& s, const PanelEntry& e) {
  if (!s.live) return nullptr;
  for (const Entry& m : LiveHistoryRows(s.live->view()).entries) {
    if (m.id == e.id) return &m;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<PanelState> NewPanelState(const base::Context& ctx,
                                          std::shared_ptr<LiveClient> client,
                                          std::string_view theme,
                                          std::function<void(std::string_view)> root) {
  auto s = std::make_unique<PanelState>();
  s->visible = true;
  s->hovered = -1;
  s->keyboard = true;
  s->live = std::make_unique<QuickLive>();
  s->live->desktop = std::make_unique<Desktop>(ctx, std::move(client));
  s->live->root = std::move(root);
  ViewState& v = s->live->view();
  v.theme = std::string(theme);
  s->live->searched = SearchQuery(*s);
  QuickLive* ql = s->live.get();
  // The panel's own view has no history workspace: it answers what its live model searches for.
  v.commands.Handle<cmd::CurrentHistorySearch>([ql](const ViewState&) {
    HistorySearchRequest h;
    h.whole = ql->searched;
    h.conditions.query = h.text = ql->typed;
    h.start = h.end = static_cast<int>(ql->typed.size());
    return h;
  });
  return s;
}

void Poll(PanelState& s) {
  if (!s.live) return;
  QuickLive& ql = *s.live;
  ViewState& v = ql.view();
  // A merge that finishes while a dismissal is pending must not paste into a closing panel.
  if (!IsBlurPending(s)) {
    std::shared_ptr<base::Chan<std::function<void()>>> done = ql.merge_done;
    for (size_t n = done->size(); n > 0; --n) {
      std::optional<std::function<void()>> fn = done->TryReceive();
      if (!fn) break;
      if (*fn) (*fn)();
      if (!s.live) return;
    }
  }
  if (s.query_due == 0) {
    // The live model loads the catalogue for the word at the search box's caret.
    ql.typed = s.query;
    if (!s.preview_id.empty()) SelectEntry(v, s.preview_id);
  }
  ql.desktop->Poll();
  FollowPluginAction(s);
  const LiveState& live = *v.live;
  bool stale = !live.displayed_key.empty() && live.displayed_key != LiveQueryKey(v);
  if (!stale && (live.applied_serial != ql.seen || live.content_serial != ql.content_seen)) {
    const bool new_result = live.applied_serial != ql.seen;
    RebuildRows(s);
    if (new_result && s.telemetry) {
      s.telemetry->OnHistoryReady(false);
      s.telemetry->OnSearchEnd("succeeded");
    }
  }
  if (s.telemetry && !live.loaded && !live.read_error.empty()) s.telemetry->OnHistoryReady(true);
  int count = static_cast<int>(s.rows.size());
  bool near_end = s.selected >= count - kPagingMargin || s.hovered >= count - kPagingMargin;
  if (s.query_due == 0 && !live.loading && live.Now() >= live.page_retry && !live.cursor.empty() &&
      near_end) {
    LoadHistory(v, true);
  }
}

void ApplySearch(PanelState& s) {
  s.entries.clear();
  s.rows.clear();
  if (s.live) {
    s.live->seen = 0;
    s.live->reset_selection = true;
  }
  s.preview_id.clear();
  s.pending_preview.clear();
  s.preview_due = 0;
  s.selected = 0;
  s.hovered = -1;
  s.grid_top = 0;
  s.reveal_selection = true;
  s.keyboard = true;
  Update(s);
  NormalizeFilters(s);
  if (!s.live) return;
  ViewState& v = s.live->view();
  s.live->searched = SearchQuery(s);
  InvalidateSearch(*v.live);
  LoadHistory(v, false);
  if (s.telemetry) s.telemetry->OnSearchStart("remote_query");
}

HistorySearchQuery SearchQuery(PanelState& s) {
  HistorySearchQuery q;
  q.text_terms = QueryLiteral(LiteralQuery(s));
  q.tag_match = "all";
  int64_t now = s.live ? s.live->view().live->Now() : s.now;
  if (s.favorite_only) AddFilter(q, "tag", "favorite", now);
  if (!s.kind.empty()) AddFilter(q, "type", s.kind, now);
  for (const Filter& c : s.chips) AddFilter(q, c.dimension, c.value, now);
  return q;
}

std::vector<Relaxation> LiveRelaxations(PanelState& s) {
  if (!s.live) return {};
  HistorySearchQuery q = SearchQuery(s);
  struct Offer {
    std::string_view dimension;
    std::string_view label;
    HistorySearchQuery query;
  };
  std::vector<Offer> offers;
  bool other_tag =
      std::ranges::any_of(q.tags, [](const std::string& t) { return t != "favorite"; });
  if (s.favorite_only) {
    HistorySearchQuery c = q;
    std::erase(c.tags, "favorite");
    offers.push_back({"favorite", "去掉 ★ 已收藏", std::move(c)});
  }
  if (!q.types.empty()) {
    HistorySearchQuery c = q;
    c.types.clear();
    offers.push_back({"type", "去掉所有类型", std::move(c)});
  }
  if (other_tag) {
    HistorySearchQuery c = q;
    c.tags.clear();
    if (s.favorite_only) c.tags.push_back("favorite");
    offers.push_back({"tag", "去掉所有标签", std::move(c)});
  }
  if (q.created_from_ms > 0 || q.created_before_ms > 0) {
    HistorySearchQuery c = q;
    c.created_from_ms = c.created_before_ms = 0;
    offers.push_back({"time", "时间范围扩大到全部", std::move(c)});
  }
  if (!q.sources.empty()) {
    HistorySearchQuery c = q;
    c.sources.clear();
    offers.push_back({"source", "包含所有设备", std::move(c)});
  }
  if (!q.extensions.empty()) {
    HistorySearchQuery c = q;
    c.extensions.clear();
    offers.push_back({"extension", "去掉扩展名限制", std::move(c)});
  }
  if (offers.empty()) return {};
  ViewState& v = s.live->view();
  std::vector<HistorySearchQuery> queries;
  for (const Offer& o : offers) queries.push_back(o.query);
  RequestCounts(v, std::move(queries));
  std::vector<Relaxation> out;
  for (const Offer& o : offers) {
    auto [count, known] = CountFor(*v.live, o.query);
    if (!known || count == 0) continue;
    out.push_back({.dimension = std::string(o.dimension), .label = Tr(s, o.label), .count = count});
    if (out.size() == 3) break;
  }
  return out;
}

PanelEntry ProjectEntry(const ViewState& v, const Entry& e) {
  return PanelEntry{.highlights = e.highlights,
                    .id = e.id,
                    .title = EntryTitle(v, e),
                    .text = e.text.empty() ? e.preview : e.text,
                    .kind = KindLabel(v, e),
                    .source = history::SourceName(v, e.source),
                    .age = DisplayDate(v, e.date),
                    .source_app_name = e.source_app_name,
                    .source_app_icon = e.source_app_icon,
                    .preview_error = e.preview_error,
                    .tags = e.tags,
                    .favorite = e.pinned,
                    .lost = !e.content_error.empty()};
}

bool HasImagePreview(const PanelState& s, const PanelEntry& e) {
  if (e.kind == "图片") return true;
  if (e.kind != "文件") return false;
  const Entry* m = MainEntry(s, e);
  if (m && (m->picture || m->image)) return true;
  return ImageLoading(s, e);
}

bool ImageLoading(const PanelState& s, const PanelEntry& e) {
  if (e.kind != "文件" || e.lost) return false;
  const Entry* m = MainEntry(s, e);
  if (!m) return false;
  const ViewState& v = s.live->view();
  if (v.live->details.contains(e.id)) return false;
  return history::ExpectImagePreview(v, *m);
}

std::shared_ptr<const gui::Image> ImageBitmap(const PanelState& s, const PanelEntry& e) {
  const Entry* m = MainEntry(s, e);
  if (!m) return nullptr;
  if (m->picture) return images::Bitmap(m->picture);
  return m->image;
}

bool CanShowActualSize(const PanelState& s, const PanelEntry& e) {
  const Entry* m = MainEntry(s, e);
  return !(m && m->picture && m->picture->edge != 0);
}

std::pair<double, double> ImageSize(const PanelState& s, const PanelEntry& e) {
  const Entry* m = MainEntry(s, e);
  if (!m) return {0, 0};
  if (m->picture) return {m->picture->width, m->picture->height};
  if (m->image) return {m->image->width(), m->image->height()};
  return {0, 0};
}

}  // namespace zuvi::desktopui::quickpanel
