// Clearing the whole history: a snapshot of every item (IDs and revisions), then every item
// deleted in snapshot order at its snapshot revision, a changed item read again and deleted at its
// new revision. The deletes go in batches that the service commits at once, each stopping at its
// first changed item, so that the order and the revision checks are those of one delete per item.
// Items that arrive after the snapshot stay.
//
// Thread safety: ClearHistorySnapshot runs on a worker; ClearAllHistory on the UI thread.
#pragma once

#include <cstddef>
#include <optional>

#include "app/desktop/internal/desktopui/live/live_client.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui {

struct ViewState;

inline constexpr int64_t kClearHistoryTimeoutMs = 10 * 60'000;
inline constexpr int64_t kClearHistoryPageSize = 200;
// The most items one batch delete carries (the service takes at most this many at once).
inline constexpr size_t kClearHistoryBatchSize = 100'000;

struct ClearOutcome {
  int deleted = 0;  // items done (an item already gone counts as done)
  int total = 0;    // items in the snapshot
  std::optional<base::Error> error;
};

// A context that ends stops the clear before its next batch; a batch already sent is answered
// and counted first (the service commits it either way), unless ctx's deadline passes.
ClearOutcome ClearHistorySnapshot(const base::Context& ctx, const LiveClient& client,
                                  size_t batch_size = kClearHistoryBatchSize);

// Runs the clear as the window's busy operation, then reloads the history and reports the
// outcome in one toast. Nothing starts while another mutation or clear runs.
void ClearAllHistory(ViewState& v);

}  // namespace zuvi::desktopui
