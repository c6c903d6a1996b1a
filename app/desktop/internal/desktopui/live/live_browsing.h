// History loading and paging: one window of up to 500 rows read through keyset-paged searches,
// kept in place across refreshes by anchors, moved with remembered cursors.
//
// Thread safety: ReadHistoryWindow and RememberHistoryCheckpoint run anywhere (the loader's
// thread); the rest belongs to the UI thread.
#pragma once

#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/live/live_state.h"

namespace zuvi::desktopui {

inline constexpr int kHistoryPageSize = 50;
// The pages read on the way to the oldest items: as large as the service gives.
inline constexpr int kHistoryEdgePageSize = 200;
inline constexpr int kHistoryWindowMax = 500;
inline constexpr size_t kCheckpointMax = 128;
inline constexpr int64_t kHistoryLoadTimeoutMs = 10'000;
inline constexpr int64_t kHistoryRefreshMs = 30'000;
inline constexpr int64_t kHistoryRetryMs = 2'000;

inline constexpr std::string_view kChangedDuringPagination = "history changed during pagination";
inline constexpr std::string_view kChangedDuringReconciliation =
    "history changed during reconciliation";

std::vector<HistoryCheckpoint> RememberHistoryCheckpoint(std::vector<HistoryCheckpoint> checkpoints,
                                                         int offset, const std::string& cursor);

struct HistoryWindowRead {
  std::vector<api::HistorySearchHit> hits;
  std::string next_cursor;
  uint64_t history_revision = 0;
  int64_t evaluated_at_ms = 0;
  bool index_incomplete = false;
  int offset = 0;
  std::vector<HistoryCheckpoint> checkpoints;
  base::Status status;
};

// Where the window begins once the page before it is read in (previous): on a page's boundary at
// least a page before offset, or at the start.
int PreviousPageOffset(int offset);
// request carries the query, the page size and (for more) the window's cursor.
HistoryWindowRead ReadHistoryWindow(const base::Context& ctx, const LiveClient& client, bool more,
                                    bool previous, int offset, int limit,
                                    uint64_t expected_revision,
                                    const api::HistorySearchRequest& request,
                                    const std::vector<std::string>& anchors,
                                    std::vector<HistoryCheckpoint> checkpoints);

// The window at an end of the search: its first page (kNewest), or its last pages holding at least
// a page of rows (kOldest), read on from the last checkpoint when that belongs to the expected
// history revision, else from the start. The checkpoints passed are remembered.
HistoryWindowRead ReadHistoryEdge(const base::Context& ctx, const LiveClient& client,
                                  HistoryEdge edge, uint64_t expected_revision,
                                  const api::HistorySearchRequest& request,
                                  std::vector<HistoryCheckpoint> checkpoints);

}  // namespace zuvi::desktopui
