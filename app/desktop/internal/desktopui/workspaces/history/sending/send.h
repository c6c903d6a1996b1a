// Sending a history entry to devices: one send per window at a time, run on its own thread
// against the service (submit, wait while the service processes it, follow the delivery
// operation, cancel on request), its outcome applied to the live model and shown as a toast.
//
// Thread safety: StartHistorySend, SendTo and CancelWindowSend run on the UI thread; the send
// task changes UI state only through apply functions on the live model's results queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/operation_records.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::sending {

// A hung service must not leave every dock sending for good: past this the send fails and its
// submission is cancelled.
inline constexpr int64_t kSubmitTimeoutMs = 30'000;
inline constexpr int64_t kOperationPollMs = 150;
inline constexpr int64_t kCancelTimeoutMs = 3'000;
// How long a retry record outlives the send that produced an operation.
inline constexpr int64_t kRetryRecordMs = 8'000;

// Starts a send of one history item unless one runs. target: a device ID, or "all" for every
// known device but "local" (nothing when there is none). retry_item: empty for a plain send, else
// the key of the delivery row being retried; retried: the operation being retried (its ID,
// request ID and targets are used only with a retry item).
void StartHistorySend(ViewState& v, const std::string& history_id, const std::string& target,
                      const std::string& retry_item, const Operation& retried);
// Sends the selected entry (a row of the list, else the retained selection) to target.
void SendTo(ViewState& v, const std::string& target);
// Asks the running send to stop; nothing when none runs or it is cancelling already.
void CancelWindowSend(ViewState& v);

// What the send task hands back.
struct SendOutcome {
  std::string request_id;
  api::SubmissionResult result;
  bool ended = false;  // the send's context ended (cancelled, or the live model stopped)
  base::Status status;
};
// Applies a finished send on the UI thread: clears the send, reloads, settles the retry record
// and shows the toast.
void ApplySendOutcome(ViewState& v, const SendOutcome& outcome);

}  // namespace zuvi::desktopui::sending
