// History loading and paging: when a load starts, the loader's thread, the window read, and the
// two applications of its result on the UI thread.
#include "app/desktop/internal/desktopui/live/live_browsing.h"

#include <algorithm>
#include <optional>
#include <set>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/projections.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/searchmatcher/pinyin_segments.h"

namespace zuvi::desktopui {
namespace {

// What the loader's thread gets: copies only.
struct LoadInput {
  bool more = false;
  bool previous = false;
  HistoryEdge jump = HistoryEdge::kNone;
  bool fast = false;
  bool key_changed = false;
  bool favorites_only = false;
  bool history_invalid = false;
  bool expired = false;
  int offset = 0;
  int limit = kHistoryPageSize;
  uint64_t history_revision = 0;
  std::string service_id;
  std::string key;
  HistorySearchQuery query;
  std::string scope;
  std::string kept_id;
  uint64_t generation = 0;
  api::HistorySearchRequest request;
  std::vector<std::string> anchors;
  std::vector<HistoryCheckpoint> checkpoints;
  std::optional<api::HistoryItem> selected_record;  // as it was when the load started
  std::optional<Entry> selection;
  uint64_t selected_revision = 0;
  bool loaded_before = false;
};

// What it hands back.
struct LoadOutput {
  base::Status status;
  bool must_read = false;
  HistoryWindowRead window;
  std::vector<Entry> rows;  // one per hit, in order
  std::optional<Entry> selection;
  std::optional<api::HistoryItem> fresh_selected;
  bool status_ok = false;
  api::Status service;
  std::optional<api::ConfigState> config;
  std::optional<std::vector<api::Action>> actions;
  std::optional<std::vector<api::PluginInfo>> plugins;
  std::optional<std::vector<api::SyncBackendInfo>> backends;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<api::Candidate>> candidates;
};

bool HasTag(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

LiveState::PageMove PageMoveOf(const LoadInput& in) {
  using Move = LiveState::PageMove;
  if (in.more) return Move::kMore;
  if (in.previous) return Move::kPrevious;
  if (in.jump == HistoryEdge::kNewest) return Move::kNewest;
  if (in.jump == HistoryEdge::kOldest) return Move::kOldest;
  return Move::kNone;
}

void ReleaseSlot(LiveCore& core) { core.search_slot.store(false, std::memory_order_release); }

void ClearDetailPanes(ViewState& v) {
  v.commands.RunIfHandled<cmd::CloseQuickLook>(v);
  v.commands.RunIfHandled<cmd::CloseHistoryDetail>(v);
}

// The page application; reports whether it applied.
bool ApplyPage(ViewState& v, const LoadInput& in, LoadOutput& out, const std::string& service_id) {
  LiveState& live = *v.live;
  if (live.load_generation != in.generation) return false;
  live.loading = false;
  StopForegroundLoading(live);
  if (LiveQueryKey(v) != in.key) {
    live.next_refresh = 0;
    return false;
  }
  int64_t now = live.Now();
  if (!out.status.has_value()) {
    live.connected = !service_id.empty();
    live.read_error = api::ReasonOf(out.status) == "invalid_argument"
                          ? "搜索条件无效或超过限制。"
                          : "无法完成搜索。请稍后重试。";
    live.page_retry = live.next_refresh = now + kHistoryRetryMs;
    if (LiveState::PageMove move = PageMoveOf(in); move != LiveState::PageMove::kNone) {
      live.history_invalid = true;
      live.page_error = out.status.error().message();
      live.page_move = move;
    }
    return false;
  }
  live.service_id = service_id;
  live.read_error.clear();
  if (!out.must_read && !in.key_changed) return true;

  ++live.applied_serial;
  if (PageMoveOf(in) != LiveState::PageMove::kNone || in.key_changed) {
    live.page_error.clear();
    live.page_move = LiveState::PageMove::kNone;
  }
  live.connected = true;
  live.loaded = true;
  live.read_error = out.window.index_incomplete ? "部分内容的搜索索引不可用。元数据仍可浏览。" : "";
  if (in.key_changed) {
    ++live.detail_epoch;
    live.detail_window.clear();
    for (auto& [id, read] : live.detail_reads) {
      read->obsolete = true;
      read->cancel();
    }
    live.detail_key.clear();
    live.detail_busy = false;
    live.retained.reset();
    v.commands.RunIfHandled<cmd::CloseQuickLook>(v);
  }
  // The row kept is the one selected now. The selection may have moved while the page was read
  // (End or Home during a page load); the service's answer about the row selected when the load
  // started then describes another row, and the row selected now keeps what it has.
  // A move to an end of the search selects the row there: nothing else is kept.
  const bool jumped = in.jump != HistoryEdge::kNone;
  const std::string kept = in.key_changed || jumped ? in.kept_id : live.selected;
  const bool kept_moved = !in.key_changed && !jumped && (in.more || kept != in.kept_id);
  std::optional<Entry> kept_entry;
  std::optional<api::HistoryItem> kept_record;
  if (kept_moved && !kept.empty()) {
    if (const Entry* cur = Current(v)) kept_entry = *cur;
    if (auto it = live.items.find(kept); it != live.items.end()) kept_record = it->second;
  }
  std::set<std::string> on_page;
  for (const api::HistorySearchHit& h : out.window.hits) on_page.insert(h.item.id);
  if (!in.more) {
    std::vector<std::string> drop;
    for (const auto& [id, old] : live.items) {
      if (on_page.contains(id)) {
        for (const api::HistorySearchHit& h : out.window.hits) {
          if (h.item.id != id) continue;
          auto d = live.details.find(id);
          bool errored = d != live.details.end() && !d->second.content_error.empty();
          if (HistoryContentChanged(old, h.item) || (old.revision != h.item.revision && errored)) {
            drop.push_back(id);
          }
          break;
        }
      } else if (id != kept) {
        drop.push_back(id);
      }
    }
    for (const std::string& id : drop) DropDetail(v, id);
    v.live->history_rows.entries.clear();
    live.items.clear();
  }
  live.count_key.clear();
  live.counts.clear();
  for (size_t i = 0; i < out.window.hits.size(); ++i) {
    const api::HistoryItem& item = out.window.hits[i].item;
    live.items[item.id] = item;
    Entry e = std::move(out.rows[i]);
    if (auto d = live.details.find(item.id); d != live.details.end()) CopyDetail(d->second, e);
    auto row =
        std::find_if(v.live->history_rows.entries.begin(), v.live->history_rows.entries.end(),
                     [&](const Entry& r) { return r.id == item.id; });
    if (row != v.live->history_rows.entries.end()) {
      *row = std::move(e);
    } else {
      v.live->history_rows.entries.push_back(std::move(e));
    }
  }
  v.live->history_rows.EntriesChanged();
  for (auto it = live.details.begin(); it != live.details.end();) {
    if (!live.items.contains(it->first) && it->first != kept) {
      it = live.details.erase(it);
    } else {
      ++it;
    }
  }
  if (kept_moved) {
    live.retained.reset();
  } else if (out.selection) {
    auto d = live.details.find(kept);
    bool errored = d != live.details.end() && !d->second.content_error.empty();
    bool changed = in.selected_record && out.fresh_selected &&
                   (HistoryContentChanged(*in.selected_record, *out.fresh_selected) ||
                    (in.selected_record->revision != out.fresh_selected->revision && errored));
    if (!changed) {
      if (d != live.details.end()) CopyDetail(d->second, *out.selection);
    } else {
      DropDetail(v, kept);
    }
    live.retained = std::move(out.selection);
    if (out.fresh_selected) live.items[kept] = *out.fresh_selected;
  } else {
    live.retained.reset();
  }
  int offset = out.window.offset;
  if (in.more && v.live->history_rows.entries.size() > static_cast<size_t>(kHistoryWindowMax)) {
    size_t removed = v.live->history_rows.entries.size() - kHistoryWindowMax;
    v.live->history_rows.entries.erase(
        v.live->history_rows.entries.begin(),
        v.live->history_rows.entries.begin() + static_cast<std::ptrdiff_t>(removed));
    v.live->history_rows.EntriesChanged();
    offset += static_cast<int>(removed);
  }
  live.window_offset = offset;
  live.checkpoints = out.window.checkpoints;
  live.history_revision = out.window.history_revision;
  live.history_invalid = false;
  live.page_retry = 0;
  std::set<std::string> rows;
  for (const Entry& e : v.live->history_rows.entries) rows.insert(e.id);
  if (kept_moved && kept_entry && kept_record && !rows.contains(kept)) {
    if (auto d = live.details.find(kept); d != live.details.end())
      CopyDetail(d->second, *kept_entry);
    live.retained = std::move(kept_entry);
    live.items[kept] = *kept_record;
  }
  std::vector<std::string> gone;
  for (const auto& [id, item] : live.items) {
    if (!rows.contains(id) && !(id == kept && live.retained)) gone.push_back(id);
  }
  for (const std::string& id : gone) {
    DropDetail(v, id);
    live.items.erase(id);
  }
  live.cursor = out.window.next_cursor;
  bool selected_pending = false;
  if (!live.pending_select_id.empty()) {
    if (rows.contains(live.pending_select_id)) {
      SelectEntry(v, live.pending_select_id);
      v.commands.RunIfHandled<cmd::RevealHistoryItem>(v, live.pending_select_id);
      selected_pending = true;
    }
    live.pending_select_id.clear();
  }
  if (jumped && !v.live->history_rows.entries.empty()) {
    const bool newest = in.jump == HistoryEdge::kNewest;
    const std::vector<Entry>& entries = v.live->history_rows.entries;
    const std::string id = newest ? entries.front().id : entries.back().id;
    SelectEntry(v, id);
    v.commands.RunIfHandled<cmd::RevealHistoryItem>(v, id);
    if (newest) v.commands.RunIfHandled<cmd::ScrollHistoryToTop>(v);
  }
  if (in.key_changed) {
    bool same_scope = in.loaded_before && LiveScopeKey(v) == live.displayed_scope;
    live.last_result_kind = !in.loaded_before ? "cold" : same_scope ? "refine" : "scope";
    live.displayed_key = in.key;
    live.displayed_query = in.query;
    live.displayed_scope = LiveScopeKey(v);
    ++live.result_epoch;
    if (!selected_pending) {
      v.commands.RunIfHandled<cmd::ScrollHistoryToTop>(v);
      if (!v.live->history_rows.entries.empty()) {
        if (!(same_scope && rows.contains(live.selected)))
          SelectEntry(v, v.live->history_rows.entries[0].id);
      } else {
        SelectEntry(v, "");
        live.detail_key.clear();
        live.detail_loading_since = 0;
        ClearDetailPanes(v);
      }
    }
  }
  return true;
}

// The status and list application.
// What the service says of its history's health. It holds whether or not the page read with it
// could be read: a damaged or full history is said while its pages fail.
void ApplyHistoryHealth(LiveState& live, const LoadOutput& out) {
  if (!out.status_ok) return;
  live.history_damage = out.service.history_damage;
  live.history_unreadable = out.service.history_unreadable;
  live.history_disk_full = out.service.history_disk_full;
}

void ApplyResult(ViewState& v, const LoadInput& in, LoadOutput& out) {
  LiveState& live = *v.live;
  if (!in.fast && live.load_generation == in.generation) ApplyHistoryHealth(live, out);
  if (in.fast) {
    if (!out.status.has_value() || live.load_generation != in.generation ||
        LiveQueryKey(v) != in.key || live.displayed_key != in.key) {
      return;
    }
    ++live.applied_serial;
    live.service_id = out.service.id;
  } else if (!ApplyPage(v, in, out, out.status_ok ? out.service.id : std::string())) {
    return;
  }
  int64_t now = live.Now();
  live.connected = true;
  ApplyHistoryHealth(live, out);
  // Failed side reads keep what was shown before; they do not fail the history read.
  // A sync channel missing from a failed read would look stopped and ask for a restart.
  if (out.config) live.config = std::move(*out.config);
  if (out.actions) live.actions = std::move(*out.actions);
  if (out.plugins) live.external_plugins = std::move(*out.plugins);
  if (out.backends) live.sync_backends = std::move(*out.backends);
  ProjectLiveSyncChannels(v);
  ProjectLiveConfig(v);
  if (out.tags) ProjectTags(v, *out.tags);

  DeviceRoster& dv = live.roster;
  std::string previous_own = dv.devices.empty() ? std::string() : dv.devices.front().name;
  dv.devices.clear();
  Device own;
  own.id = "local";
  own.name = out.service.name;
  own.device_id = out.service.id;
  own.icon = "desktop";
  // This build runs on Linux; the own row says so.
  own.device_info = DeviceInfo{"computer", "linux"};
  own.online = true;
  dv.devices.push_back(own);
  v.commands.RunIfHandled<cmd::OwnNameRead>(v, previous_own, out.service.name);

  std::map<std::string, std::string> impl;
  for (const api::SyncBackendInfo& b : live.sync_backends) impl[b.id] = b.implementation_id;
  for (const api::PluginInfo& p : live.external_plugins) impl.emplace(p.id, p.implementation_id);

  live.peers.clear();
  dv.channels.clear();
  for (const api::PeerStatus& p : out.service.peers) {
    live.peers[p.id] = p;
    if (p.kind == "external") {
      dv.channels.push_back({p.id, p.name, p.backend_id, p.enabled, p.auto_apply,
                             p.remote_revocation, p.revision, FormatSeenAt(p.last_seen, now),
                             p.last_error});
    } else {
      dv.devices.push_back(ProjectLivePeer(impl, p, now));
    }
  }
  ++live.suggestion_sources_revision;

  live.pending.clear();
  dv.pending.clear();
  for (const api::PendingPeer& p : out.service.pending) {
    live.pending[p.id] = p;
    PendingDevice pd{p.id, p.name, p.via, p.by_code, p.fingerprint, p.revision, "desktop", {}};
    pd.awaiting_paths = p.bindings.empty();
    for (const base::json::Value& path : p.paths) {
      const base::json::Value* state = path.Find("state");
      if (!state || state->kind() != base::json::Value::Kind::kString ||
          state->string_value() != "pending") {
        continue;
      }
      PendingPath pp;
      if (const base::json::Value* f = path.Find("id");
          f && f->kind() == base::json::Value::Kind::kString)
        pp.id = f->string_value();
      if (const base::json::Value* f = path.Find("instance_id");
          f && f->kind() == base::json::Value::Kind::kString)
        pp.instance_id = f->string_value();
      pp.state = "pending";
      if (const base::json::Value* f = path.Find("revision")) {
        if (base::Result<int64_t> r = f->ToInt64(); r) pp.revision = *r;
      }
      pd.paths.push_back(std::move(pp));
    }
    dv.pending.push_back(std::move(pd));
  }
  if (out.candidates) {
    dv.candidates.clear();
    for (const api::Candidate& c : *out.candidates) {
      if (c.ignored) continue;
      std::string introducer;
      for (size_t i = 0; i < c.introduced_by.size(); ++i) {
        if (i > 0) introducer += "、";
        introducer += c.introduced_by[i];
      }
      dv.candidates.push_back({c.id, c.name, introducer, c.backend_id, "desktop"});
    }
  }
  v.commands.RunIfHandled<cmd::SettleJoin>(v);
  if (live.selected.empty() && !v.live->history_rows.entries.empty()) {
    SelectEntry(v, v.live->history_rows.entries[0].id);
  } else if (!live.selected.empty()) {
    bool found =
        std::any_of(v.live->history_rows.entries.begin(), v.live->history_rows.entries.end(),
                    [&](const Entry& e) { return e.id == live.selected; });
    if (!found && !(live.retained && live.retained->id == live.selected)) {
      SelectEntry(v, "");
      live.detail_key.clear();
      ClearDetailPanes(v);
    }
  }
}

// The loader's thread.
void RunLoad(const std::shared_ptr<LiveCore>& core, const base::Context& ctx, LoadInput in) {
  const LiveClient& client = *core->client;
  auto out = std::make_shared<LoadOutput>();
  if (!in.fast) {
    api::Reply<api::Status> st = client.Status(ctx);
    out->status_ok = st.ok();
    out->status = st.status;
    out->service = std::move(st.value);
  }
  if (out->status.has_value()) {
    out->must_read = in.history_invalid || in.more || in.previous || in.jump != HistoryEdge::kNone;
    if (!out->must_read && out->status_ok && !in.fast) {
      api::HistoryQuery probe;
      probe.limit = 1;
      api::Reply<api::HistoryPage> page = client.QueryHistory(ctx, probe);
      if (!page.ok()) {
        out->status = page.status;
      } else {
        out->must_read =
            page->revision != in.history_revision || out->service.id != in.service_id || in.expired;
      }
    }
  }
  if (out->status.has_value() && (out->must_read || in.key_changed)) {
    out->window =
        in.jump != HistoryEdge::kNone
            ? ReadHistoryEdge(ctx, client, in.jump, in.history_revision, in.request, in.checkpoints)
            : ReadHistoryWindow(ctx, client, in.more, in.previous, in.offset, in.limit,
                                in.history_revision, in.request, in.anchors, in.checkpoints);
    out->status = out->window.status;
  }
  if (out->status.has_value() && in.selection && !in.more) {
    out->selection = in.selection;
    api::Reply<api::HistoryItem> fresh = client.GetHistory(ctx, in.kept_id);
    if (!fresh.ok()) {
      out->selection.reset();
      if (api::ReasonOf(fresh.status) != "not_found") out->status = fresh.status;
    } else if (in.favorites_only && !HasTag(fresh->tags, "favorite")) {
      out->selection.reset();
    } else {
      out->fresh_selected = fresh.value;
      if (fresh->revision != in.selected_revision) {
        Entry projected = ProjectHistory(*fresh, core->Now());
        if (in.selected_record && !HistoryContentChanged(*in.selected_record, *fresh)) {
          projected.title = in.selection->title;
          projected.generated_title = in.selection->generated_title;
          projected.preview = in.selection->preview;
          projected.highlights = in.selection->highlights;
        }
        out->selection = std::move(projected);
      }
    }
  }
  if (out->status.has_value()) {
    int64_t now = core->Now();
    for (const api::HistorySearchHit& h : out->window.hits) {
      Entry e = ProjectHistory(h.item, now);
      std::string text;
      if (const base::json::Value* t = h.preview.Find("text");
          t && t->kind() == base::json::Value::Kind::kString) {
        text = t->string_value();
      }
      if (!text.empty()) SetContentTitle(e, text);
      if (const base::json::Value* hl = h.preview.Find("highlights");
          hl && hl->kind() == base::json::Value::Kind::kArray) {
        for (const base::json::Value& r : hl->items()) {
          HighlightRange range;
          if (const base::json::Value* s = r.Find("start")) range.start = s->ToInt64().value_or(0);
          if (const base::json::Value* s = r.Find("end")) range.end = s->ToInt64().value_or(0);
          e.highlights.push_back(range);
        }
      }
      e.preview = text;
      out->rows.push_back(std::move(e));
    }
  }
  if (in.fast) {
    auto fast_out = std::make_shared<LoadOutput>();
    fast_out->status = out->status;
    fast_out->must_read = out->must_read;
    fast_out->window = out->window;
    fast_out->rows = out->rows;
    fast_out->selection = out->selection;
    fast_out->fresh_selected = out->fresh_selected;
    bool sent =
        core->Post(core->ctx, [in, fast_out](ViewState& v) { ApplyPage(v, in, *fast_out, ""); });
    if (!sent || !out->status.has_value()) return;
    api::Reply<api::Status> st = client.Status(ctx);
    out->status_ok = st.ok();
    out->status = st.status;
    out->service = std::move(st.value);
  }
  if (out->status.has_value()) {
    if (api::Reply<api::ConfigState> c = client.Config(ctx); c.ok())
      out->config = std::move(c.value);
    if (auto a = client.Actions(ctx); a.ok()) out->actions = std::move(a.value);
    if (auto p = client.Plugins(ctx); p.ok()) out->plugins = std::move(p.value);
    if (auto b = client.SyncBackends(ctx); b.ok()) out->backends = std::move(b.value);
    if (auto t = client.HistoryTags(ctx); t.ok()) {
      out->tags = std::move(t.value);
      // The tags are search candidates: their pinyin is ready before the first keystroke.
      searchmatcher::PreparePinyinSegments(*out->tags);
    }
    if (auto c = client.Candidates(ctx); c.ok()) out->candidates = std::move(c.value);
  }
  core->Post(core->ctx, [in = std::move(in), out](ViewState& v) { ApplyResult(v, in, *out); });
}

}  // namespace

HistorySearchRequest CurrentSearch(const ViewState& v) {
  return v.commands.Ask<cmd::CurrentHistorySearch>(HistorySearchRequest{}, v);
}

SearchConditions CurrentSearchConditions(const ViewState& v) {
  SearchConditions c = CurrentSearch(v).conditions;
  c.scope = LiveScopeKey(v);
  return c;
}

HistorySearchQuery CurrentHistorySearchQuery(const ViewState& v) {
  HistorySearchRequest s = CurrentSearch(v);
  if (s.whole) return std::move(*s.whole);
  s.conditions.scope = LiveScopeKey(v);
  return BuildHistorySearchQuery(s.conditions, v.live->Now());
}

std::string LiveQueryKey(const ViewState& v) {
  return SearchQueryKey(CurrentHistorySearchQuery(v));
}

std::string LiveScopeKey(const ViewState& v) {
  return v.commands.Ask<cmd::HistoryScope>(std::string("all"), v);
}

void StartForegroundLoading(LiveState& live) {
  if (!live.foreground_loading) live.loading_since = live.Now();
  live.foreground_loading = true;
}

void StopForegroundLoading(LiveState& live) {
  live.foreground_loading = false;
  live.loading_since = 0;
}

void LoadHistory(ViewState& v, bool more) {
  LiveState& live = *v.live;
  std::shared_ptr<LiveCore> core = live.core;
  if (live.loading) return;
  bool expected = false;
  if (!core->search_slot.compare_exchange_strong(expected, true)) return;

  LoadInput in;
  in.more = more;
  HistorySearchQuery query = CurrentHistorySearchQuery(v);
  in.favorites_only = HasTag(query.tags, "favorite") && query.tag_match != "any";
  in.request.query = SearchQueryValue(query);
  in.request.limit = kHistoryPageSize;
  in.previous = live.previous_page;
  live.previous_page = false;
  if (!more) in.jump = std::exchange(live.jump, HistoryEdge::kNone);
  in.offset = live.window_offset;
  in.checkpoints = live.checkpoints;
  for (size_t i = 0; i < live.detail_window.size() && i < kHistoryPageSize; ++i) {
    in.anchors.push_back(live.detail_window[i]);
  }
  if (in.anchors.empty() && live.window_offset > 0) {
    for (size_t i = 0; i < v.live->history_rows.entries.size() && i < kHistoryPageSize; ++i) {
      in.anchors.push_back(v.live->history_rows.entries[i].id);
    }
  }
  if (auto it = live.items.find(live.selected); it != live.items.end()) {
    in.selected_record = it->second;
    in.selected_revision = it->second.revision;
  }
  if (const Entry* cur = Current(v)) in.selection = *cur;
  in.history_revision = live.history_revision;
  in.service_id = live.service_id;
  in.history_invalid = live.history_invalid;
  in.key = SearchQueryKey(query);
  in.query = query;
  in.scope = LiveScopeKey(v);
  in.loaded_before = live.loaded;
  in.key_changed = !live.loaded || in.key != live.displayed_key;
  int64_t now = live.Now();
  for (const auto& [id, item] : live.items) {
    if (item.expires_at_ms > 0 && now >= item.expires_at_ms) in.expired = true;
  }
  if (in.key_changed) {
    in.offset = 0;
    in.checkpoints.clear();
    in.selection.reset();
    in.previous = false;
    in.jump = HistoryEdge::kNone;
    in.anchors.clear();
    in.limit = kHistoryPageSize;
  } else if (in.jump != HistoryEdge::kNone) {
    // The window is read anew at the end asked for, and its row there selected.
    in.previous = false;
    in.selection.reset();
    in.anchors.clear();
    in.limit = kHistoryPageSize;
  } else {
    // A page read in above adds to the window, up to its most, rather than pushing out its last
    // rows: they may be the ones in view (the oldest, after End).
    const int above = in.previous ? in.offset - PreviousPageOffset(in.offset) : 0;
    in.limit = std::clamp(static_cast<int>(v.live->history_rows.entries.size()) + above,
                          kHistoryPageSize, kHistoryWindowMax);
    in.kept_id = live.selected;
  }
  if (more) {
    if (live.cursor.empty() || in.key != live.key || in.key_changed) {
      ReleaseSlot(*core);
      return;
    }
    in.request.cursor = live.cursor;
    in.checkpoints = RememberHistoryCheckpoint(
        std::move(in.checkpoints),
        live.window_offset + static_cast<int>(v.live->history_rows.entries.size()), live.cursor);
  }
  if (!in.key_changed) {
    StopForegroundLoading(live);
  } else {
    StartForegroundLoading(live);
  }
  live.loading = true;
  in.generation = ++live.load_generation;
  auto [ctx, cancel] = base::WithTimeout(core->ctx, kHistoryLoadTimeoutMs);
  live.search_cancel();
  live.search_cancel = cancel;
  live.key = in.key;
  live.next_refresh = now + kHistoryRefreshMs;
  in.fast = CurrentSearch(v).whole.has_value() && !live.loaded && !more && !in.previous;
  core->tasks.Spawn([core, ctx, cancel, in = std::move(in)]() mutable {
    RunLoad(core, ctx, std::move(in));
    cancel();
    ReleaseSlot(*core);
    // The slot is free now: let the next frame start a load that waited for it.
    core->Wake();
  });
}

void JumpHistory(ViewState& v, HistoryEdge edge) {
  LiveState& live = *v.live;
  if (edge == HistoryEdge::kNone || LiveQueryKey(v) != live.key) return;
  live.jump = edge;
  live.previous_page = false;
  if (!live.loading && !live.busy) LoadHistory(v, false);
}

void RetryPage(ViewState& v) {
  LiveState& live = *v.live;
  using Move = LiveState::PageMove;
  if (live.page_move == Move::kNone || live.loading || live.busy || live.history_invalid) return;
  if (live.Now() < live.page_retry || LiveQueryKey(v) != live.key) return;
  switch (live.page_move) {
    case Move::kMore:
      if (live.cursor.empty()) {
        live.page_move = Move::kNone;
        live.page_error.clear();
        return;
      }
      LoadHistory(v, true);
      return;
    case Move::kPrevious:
      if (live.window_offset == 0) {
        live.page_move = Move::kNone;
        live.page_error.clear();
        return;
      }
      live.previous_page = true;
      break;
    case Move::kNewest:
      live.jump = HistoryEdge::kNewest;
      break;
    case Move::kOldest:
      live.jump = HistoryEdge::kOldest;
      break;
    case Move::kNone:
      return;
  }
  LoadHistory(v, false);
}

void BrowseRange(ViewState& v, int first, int last, int count) {
  LiveState& live = *v.live;
  if (live.loading || live.busy || live.jump != HistoryEdge::kNone || LiveQueryKey(v) != live.key)
    return;
  if (live.Now() < live.page_retry) return;
  if (first >= 0 && first <= 9 && live.window_offset > 0) {
    live.previous_page = true;
    LoadHistory(v, false);
  } else if (last >= 0 && last + 10 >= count && !live.cursor.empty()) {
    LoadHistory(v, true);
  }
}

}  // namespace zuvi::desktopui
