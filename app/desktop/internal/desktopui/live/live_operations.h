// Operation tracking of the live model: reloading the service's operation list when it is marked
// dirty or a refresh is due, choosing which sends and receives show as transfers, their smoothed
// speeds, the retry bookkeeping that merges retried targets into an item's newest send, and the
// user's discard, dismiss and clear requests with the automatic hiding of a finished list. Time
// is the live model's clock.
//
// Thread safety: UI thread only; the reload and the discard run as tasks of the live model that
// post their results back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/operation_records.h"

namespace zuvi::desktopui {

struct ViewState;
struct LiveState;

inline constexpr int64_t kOperationsTimeoutMs = 5'000;
inline constexpr int64_t kOperationsRetryMs = 2'000;
inline constexpr int64_t kOperationsActiveRefreshMs = 500;
inline constexpr int64_t kFinishedSendWindowMs = 8'000;
inline constexpr int64_t kTransferAutoHideMs = 8'000;
inline constexpr int64_t kSpeedSampleMinMs = 180;

// Starts a reload when one is due; once per frame (the live model's pump).
void LoadOperations(ViewState& v);
// Rebuilds the tracked lists from a fresh list in the service's order (newest first).
void ApplyOperations(LiveState& live, std::vector<Operation> ops);
// The smoothed speed (bytes per second) of one transfer after a sample of its byte count.
double UpdateTransferSpeed(LiveState& live, const std::string& id, int64_t bytes, int64_t now_ms,
                           bool active);

// The transfer centre's requests (the centre closes its own popover once nothing is left).
void DiscardReceive(ViewState& v, std::string_view id);
void DismissTransferOp(ViewState& v, std::string_view id);
void ClearFinishedTransfers(ViewState& v);
// Runs the automatic hiding of a finished list, which waits while the centre is open; the whole
// seconds left (0: no countdown).
int ReconcileTransferAutoHide(ViewState& v, int64_t now_ms, bool centre_open);
// Whether the centre has something to list: a tracked transfer or the window's own send.
bool TransfersLeft(const ViewState& v);

}  // namespace zuvi::desktopui
