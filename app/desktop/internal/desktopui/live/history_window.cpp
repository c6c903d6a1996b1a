// Reading the window of the history list: around the rows in view, the page after or before it,
// or either end of the search, with the cursors remembered on the way.
#include <algorithm>
#include <deque>
#include <set>

#include "app/desktop/internal/desktopui/live/live_browsing.h"

namespace zuvi::desktopui {

std::vector<HistoryCheckpoint> RememberHistoryCheckpoint(std::vector<HistoryCheckpoint> checkpoints,
                                                         int offset, const std::string& cursor) {
  auto it = std::find_if(checkpoints.begin(), checkpoints.end(),
                         [&](const HistoryCheckpoint& c) { return c.offset >= offset; });
  if (it != checkpoints.end() && it->offset == offset) {
    it->cursor = cursor;
  } else {
    checkpoints.insert(it, HistoryCheckpoint{offset, cursor});
  }
  if (checkpoints.size() > kCheckpointMax) {
    std::vector<HistoryCheckpoint> thin;
    size_t last = checkpoints.size() - 1;
    thin.push_back(checkpoints[0]);
    for (size_t i = 2; i < last; i += 2) thin.push_back(checkpoints[i]);
    thin.push_back(checkpoints[last]);
    checkpoints = std::move(thin);
  }
  return checkpoints;
}

int PreviousPageOffset(int offset) {
  return std::max(0, ((offset - kHistoryPageSize) / kHistoryPageSize) * kHistoryPageSize);
}

HistoryWindowRead ReadHistoryWindow(const base::Context& ctx, const LiveClient& client, bool more,
                                    bool previous, int offset, int limit,
                                    uint64_t expected_revision,
                                    const api::HistorySearchRequest& request,
                                    const std::vector<std::string>& anchors,
                                    std::vector<HistoryCheckpoint> checkpoints) {
  HistoryWindowRead r;
  r.offset = offset;
  if (more) {
    r.checkpoints = std::move(checkpoints);
    api::Reply<api::HistorySearchPage> page = client.SearchHistory(ctx, request);
    if (!page.ok()) {
      r.status = page.status;
      return r;
    }
    if (page->history_revision != expected_revision) {
      r.status = base::Err(std::string(kChangedDuringPagination));
      return r;
    }
    r.hits = std::move(page->hits);
    r.next_cursor = page->next_cursor;
    r.history_revision = page->history_revision;
    r.evaluated_at_ms = page->evaluated_at_ms;
    r.index_incomplete = page->index_incomplete;
    return r;
  }
  int at = 0;
  std::string cursor;
  int target = offset;
  if (previous) {
    target = PreviousPageOffset(offset);
    for (const HistoryCheckpoint& c : checkpoints) {
      if (c.offset <= target) {
        at = c.offset;
        cursor = c.cursor;
      }
    }
  }
  std::set<std::string> anchor_set(anchors.begin(), anchors.end());
  bool collecting = previous || anchors.empty();
  bool have_revision = false;
  api::HistorySearchRequest req = request;
  while (true) {
    checkpoints = RememberHistoryCheckpoint(std::move(checkpoints), at, cursor);
    req.cursor = cursor;
    api::Reply<api::HistorySearchPage> page = client.SearchHistory(ctx, req);
    if (!page.ok()) {
      r.status = page.status;
      r.checkpoints = std::move(checkpoints);
      return r;
    }
    if (have_revision && page->history_revision != r.history_revision) {
      r.status = base::Err(std::string(kChangedDuringReconciliation));
      r.checkpoints = std::move(checkpoints);
      return r;
    }
    if (previous && page->history_revision != expected_revision) {
      r.status = base::Err(std::string(kChangedDuringPagination));
      r.checkpoints = std::move(checkpoints);
      return r;
    }
    if (!have_revision && page->history_revision != expected_revision) {
      // The checkpoints known were counted in another history (items came or went since): their
      // offsets no longer say where their cursors are. Only those of this walk are kept.
      checkpoints = RememberHistoryCheckpoint({}, at, cursor);
    }
    have_revision = true;
    r.history_revision = page->history_revision;
    r.evaluated_at_ms = page->evaluated_at_ms;
    r.index_incomplete = r.index_incomplete || page->index_incomplete;
    if (!collecting) {
      for (const api::HistorySearchHit& h : page->hits) {
        if (anchor_set.contains(h.item.id)) {
          target = at;
          collecting = true;
          break;
        }
      }
    }
    if (collecting && at >= target) {
      for (api::HistorySearchHit& h : page->hits) r.hits.push_back(std::move(h));
    }
    r.next_cursor = page->next_cursor;
    if (collecting) {
      if (static_cast<int>(r.hits.size()) >= limit || r.next_cursor.empty()) break;
    } else if (r.next_cursor.empty()) {
      r.hits = std::move(page->hits);
      target = at;
      break;
    }
    cursor = r.next_cursor;
    at += static_cast<int>(page->hits.size());
  }
  r.offset = target;
  r.checkpoints = std::move(checkpoints);
  return r;
}

HistoryWindowRead ReadHistoryEdge(const base::Context& ctx, const LiveClient& client,
                                  HistoryEdge edge, uint64_t expected_revision,
                                  const api::HistorySearchRequest& request,
                                  std::vector<HistoryCheckpoint> checkpoints) {
  if (edge != HistoryEdge::kOldest) {
    return ReadHistoryWindow(ctx, client, false, false, 0, kHistoryPageSize, expected_revision,
                             request, {}, std::move(checkpoints));
  }
  HistoryWindowRead r;
  auto fail = [&](base::Status st) {
    r.status = std::move(st);
    r.checkpoints = std::move(checkpoints);
    return r;
  };
  int at = 0;
  std::string cursor;
  if (!checkpoints.empty()) {
    at = checkpoints.back().offset;
    cursor = checkpoints.back().cursor;
  }
  struct Page {
    int offset = 0;
    std::vector<api::HistorySearchHit> hits;
  };
  std::deque<Page> pages;
  size_t held = 0;
  bool have_revision = false;
  api::HistorySearchRequest req = request;
  req.limit = kHistoryEdgePageSize;
  while (true) {
    checkpoints = RememberHistoryCheckpoint(std::move(checkpoints), at, cursor);
    req.cursor = cursor;
    api::Reply<api::HistorySearchPage> page = client.SearchHistory(ctx, req);
    if (!page.ok()) return fail(page.status);
    if (!have_revision && at > 0 && page->history_revision != expected_revision) {
      // The checkpoint's offset was counted in another history: count again from the start.
      checkpoints.clear();
      at = 0;
      cursor.clear();
      continue;
    }
    if (have_revision && page->history_revision != r.history_revision) {
      return fail(base::Err(std::string(kChangedDuringReconciliation)));
    }
    have_revision = true;
    r.history_revision = page->history_revision;
    r.evaluated_at_ms = page->evaluated_at_ms;
    r.index_incomplete = r.index_incomplete || page->index_incomplete;
    const int n = static_cast<int>(page->hits.size());
    held += page->hits.size();
    pages.push_back(Page{at, std::move(page->hits)});
    while (pages.size() > 1 &&
           held - pages.front().hits.size() >= static_cast<size_t>(kHistoryPageSize)) {
      held -= pages.front().hits.size();
      pages.pop_front();
    }
    r.next_cursor = page->next_cursor;
    if (r.next_cursor.empty()) break;
    cursor = r.next_cursor;
    at += n;
  }
  r.offset = pages.front().offset;
  r.hits.reserve(held);
  for (Page& p : pages) {
    for (api::HistorySearchHit& h : p.hits) r.hits.push_back(std::move(h));
  }
  r.checkpoints = std::move(checkpoints);
  return r;
}

}  // namespace zuvi::desktopui
