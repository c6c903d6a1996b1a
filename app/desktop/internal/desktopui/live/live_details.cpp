#include "app/desktop/internal/desktopui/live/live_details.h"

#include <algorithm>
#include <optional>
#include <set>

#include "app/desktop/internal/desktopui/live/content.h"
#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"

namespace zuvi::desktopui {
namespace {

bool SelectedGetsFullSize(const ViewState& v) { return v.page.empty() || v.page == "history"; }

int WantedEdge(const ViewState& v, const std::string& id, int thumb, bool full_for_selected) {
  return full_for_selected && id == v.live->selected ? 0 : thumb;
}

bool Wanted(const ViewState& v, const std::string& id) {
  const LiveState& live = *v.live;
  if (!live.items.contains(id)) return false;
  if (id == live.selected) return true;
  return std::find(live.detail_window.begin(), live.detail_window.end(), id) !=
         live.detail_window.end();
}

// A loaded detail whose picture (if any) serves the wanted edge.
bool Usable(const Entry& d, int wanted) {
  return !d.picture || PictureFits(d.picture->edge, wanted);
}

// A cached entry whose item moved to another revision asks for its typed previews again, a link
// card included even when the new revision no longer qualifies (the refresh then drops it).
bool NeedsPreviewRefresh(const LiveCore& core, const api::HistoryItem& item, const Entry& e) {
  return core.previews.can_load && core.previews.refresh && item.revision != e.preview_revision &&
         (e.link_preview != nullptr || core.previews.can_load(item, e));
}

// cached: an entry whose previews alone are read again on a copy; absent: the entry is built.
void StartRead(ViewState& v, const std::string& id, int edge, int thumb, bool full,
               std::optional<Entry> cached = std::nullopt) {
  LiveState& live = *v.live;
  std::shared_ptr<LiveCore> core = live.core;
  auto [ctx, cancel] = base::WithTimeout(core->ctx, kDetailTimeoutMs);
  auto read = std::make_shared<DetailRead>();
  read->cancel = cancel;
  read->edge = edge;
  live.detail_reads[id] = read;
  api::HistoryItem item = live.items.at(id);
  uint64_t epoch = live.detail_epoch;
  std::string key = live.key;
  core->tasks.Spawn([core, ctx, cancel, read, id, edge, item, epoch, key, thumb, full,
                     cached = std::move(cached)]() mutable {
    Entry e = cached
                  ? std::move(*cached)
                  : LoadSearchEntry(ctx, *core->client, *core->pictures, edge, item, core->Now());
    if (core->previews.refresh) core->previews.refresh(ctx, edge, item, e);
    core->Post(core->ctx, [read, id, epoch, key, item, thumb, full,
                           e = std::move(e)](ViewState& view) mutable {
      LiveState& l = *view.live;
      l.detail_reads.erase(id);
      auto it = l.items.find(id);
      bool current = !read->obsolete && l.detail_epoch == epoch && LiveQueryKey(view) == key &&
                     it != l.items.end() && it->second.revision == item.revision;
      if (current && Wanted(view, id) && Usable(e, WantedEdge(view, id, thumb, full))) {
        l.details[id] = e;
        if (l.retained && l.retained->id == id) CopyDetail(e, *l.retained);
        for (Entry& row : view.live->history_rows.entries) {
          if (row.id == id) CopyDetail(e, row);
        }
        ++l.content_serial;
        view.live->history_rows.EntriesChanged();
      }
      LoadDetail(view);
    });
    cancel();
  });
}

// The reads in flight that were not cancelled.
size_t RunningReads(const LiveState& live) {
  return static_cast<size_t>(std::count_if(live.detail_reads.begin(), live.detail_reads.end(),
                                           [](const auto& r) { return !r.second->obsolete; }));
}

// Whether the selected row's read is out and not cancelled.
bool SelectedReadRunning(const ViewState& v) {
  const LiveState& live = *v.live;
  auto sel = live.detail_reads.find(live.selected);
  return sel != live.detail_reads.end() && !sel->second->obsolete;
}

}  // namespace

int ThumbnailEdge(size_t window_ids) {
  for (int edge : {256, 128, 64, 32}) {
    int64_t per = 12 * static_cast<int64_t>(edge) * edge + 1024;
    if (per * static_cast<int64_t>(window_ids + 1) <= kThumbnailBudget) return edge;
  }
  return 16;
}

bool PictureFits(int picture, int wanted) {
  if (picture == 0 && wanted == 0) return true;
  return picture >= 1 && wanted >= 1 && wanted >= picture;
}

void PrefetchDetails(ViewState& v, const std::vector<Entry>& rows, int first, int last) {
  LiveState& live = *v.live;
  live.detail_window.clear();
  int n = static_cast<int>(rows.size());
  if (first >= 0 && last >= first && first < n) {
    last = std::min(last, n - 1);
    for (int i = first; i <= last; ++i) live.detail_window.push_back(rows[i].id);
    for (int i = std::max(first - kDetailNeighbours, 0); i < first; ++i) {
      live.detail_window.push_back(rows[i].id);
    }
    for (int i = last + 1; i <= std::min(last + kDetailNeighbours, n - 1); ++i) {
      live.detail_window.push_back(rows[i].id);
    }
  }
  LoadDetail(v);
}

void LoadDetail(ViewState& v) {
  LiveState& live = *v.live;
  if (live.core->ctx.Done() || LiveQueryKey(v) != live.key) return;
  if (live.foreground_loading && live.key != live.displayed_key) return;
  int thumb = ThumbnailEdge(live.detail_window.size());
  bool full = SelectedGetsFullSize(v);
  for (auto& [id, read] : live.detail_reads) {
    auto it = live.items.find(id);
    int wanted = WantedEdge(v, id, thumb, full);
    bool stale = false;
    if (it != live.items.end() && (it->second.kind == "image" || it->second.kind == "files")) {
      stale = (wanted == 0) != (read->edge == 0) || (wanted > 0 && wanted < read->edge);
    }
    if (!Wanted(v, id) || stale) {
      read->obsolete = true;
      read->cancel();
    }
  }
  std::vector<std::string> drop;
  for (const auto& [id, d] : live.details) {
    if (!Wanted(v, id) || !Usable(d, WantedEdge(v, id, thumb, full))) drop.push_back(id);
  }
  for (const std::string& id : drop) DropDetail(v, id);

  std::string old_key = live.detail_key;
  live.detail_key = live.selected;
  bool known = live.items.contains(live.selected);
  auto loaded = live.details.find(live.selected);
  live.detail_busy = known && loaded == live.details.end();
  bool needs = known && (loaded == live.details.end() ||
                         !Usable(loaded->second, WantedEdge(v, live.selected, thumb, full)));
  if (!needs) {
    live.detail_loading_since = 0;
  } else if (live.detail_loading_since == 0 || old_key != live.selected) {
    live.detail_loading_since = live.Now();
  }
  // The selected row's read goes first: room is made among the reads still running (one
  // thumbnail read cancelled when four are), and it starts at once rather than after the
  // cancelled reads have come back, unless as many reads are out as may be in all.
  if (needs && !live.detail_reads.contains(live.selected) &&
      RunningReads(live) >= kDetailReadsMax) {
    for (auto& [id, read] : live.detail_reads) {
      if (!read->obsolete && read->edge > 0) {
        read->obsolete = true;
        read->cancel();
        break;
      }
    }
  }
  // Starts the read id is due for, if any: its detail, or its previews again.
  auto start = [&](const std::string& id) {
    if (!live.items.contains(id) || live.detail_reads.contains(id)) return;
    int wanted = WantedEdge(v, id, thumb, full);
    auto d = live.details.find(id);
    if (d == live.details.end() || !Usable(d->second, wanted)) {
      StartRead(v, id, wanted, thumb, full);
    } else if (NeedsPreviewRefresh(*live.core, live.items.at(id), d->second)) {
      StartRead(v, id, wanted, thumb, full, d->second);
    }
  };
  if (!live.selected.empty() && RunningReads(live) < kDetailReadsMax &&
      live.detail_reads.size() < kDetailReadsInFlightMax) {
    start(live.selected);
  }
  // The other rows wait while the selected row is read, so that it shares the service with as
  // few reads as can be.
  if (SelectedReadRunning(v)) return;
  for (const std::string& id : live.detail_window) {
    if (live.detail_reads.size() >= kDetailReadsMax) break;
    start(id);
  }
}

void DropDetail(ViewState& v, const std::string& id) {
  LiveState& live = *v.live;
  if (auto r = live.detail_reads.find(id); r != live.detail_reads.end()) {
    r->second->obsolete = true;
    r->second->cancel();
  }
  auto d = live.details.find(id);
  if (d == live.details.end()) return;
  live.details.erase(d);
  if (live.retained && live.retained->id == id) ClearDetail(*live.retained);
  for (Entry& row : v.live->history_rows.entries) {
    if (row.id == id) ClearDetail(row);
  }
  ++live.content_serial;
  v.live->history_rows.EntriesChanged();
}

void ReleaseSelectedOriginal(ViewState& v) {
  LiveState& live = *v.live;
  for (auto& [id, read] : live.detail_reads) {
    if (read->edge == 0) {
      read->obsolete = true;
      read->cancel();
    }
  }
  std::vector<std::string> drop;
  for (const auto& [id, d] : live.details) {
    if (d.picture && d.picture->edge == 0) drop.push_back(id);
  }
  for (const std::string& id : drop) DropDetail(v, id);
}

}  // namespace zuvi::desktopui
