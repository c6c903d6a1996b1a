// Clearing the whole history: a snapshot of every item (IDs and revisions), then one delete per
// item at its snapshot revision, a changed item read again and deleted at its new revision. Items
// that arrive after the snapshot stay.
//
// Thread safety: ClearHistorySnapshot runs on a worker; ClearAllHistory on the UI thread.
#pragma once

#include <optional>

#include "app/desktop/internal/desktopui/live_client.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui {

struct ViewState;

inline constexpr int64_t kClearHistoryTimeoutMs = 10 * 60'000;
inline constexpr int64_t kClearHistoryPageSize = 200;

struct ClearOutcome {
  int deleted = 0;  // items done (an item already gone counts as done)
  int total = 0;    // items in the snapshot
  std::optional<base::Error> error;
};

ClearOutcome ClearHistorySnapshot(const base::Context& ctx, const LiveClient& client);

// Runs the clear as the window's busy operation, then reloads the history and reports the
// outcome in one toast. Nothing starts while another mutation or clear runs.
void ClearAllHistory(ViewState& v);

}  // namespace zuvi::desktopui
