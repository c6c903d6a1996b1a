// The transfer bookkeeping of the live model: the tracked operations and the send the window
// itself runs.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/operation_records.h"
#include "base/context.h"

namespace zuvi::desktopui {

struct TransferSpeedSample {
  int64_t bytes = 0;
  int64_t at = 0;  // Unix ms
  double speed_bps = 0;
};

// One retried send, under the retry's request ID.
struct HistoryRetry {
  std::vector<TargetStatus> targets;  // every target of the send being retried
  std::vector<std::string> sources;   // the earlier operations of the same send, oldest first
  bool seen = false;                  // the retry's own operation has been listed
  int64_t expires_at = 0;             // 0 while the retry's submission runs
};

struct TransferTracking {
  std::vector<Operation> active_ops;    // sends running or finished within 8 s, service order
  std::vector<Operation> transfer_ops;  // the tracked sends and receives, newest first
  std::set<std::string> discarded_receives;
  std::set<std::string> dismissed_transfers;  // never pruned while the window lives
  int64_t transfer_auto_hide_at = 0;          // 0: no countdown
  std::map<std::string, TransferSpeedSample> transfer_speeds;
  std::map<std::string, Operation> ops_by_history;  // each item's newest send, retries merged
  std::map<std::string, HistoryRetry> retry_targets;
};

// The send started from this window; cancel is set exactly while it runs.
struct WindowSend {
  std::optional<base::CancelFunc> cancel;
  std::string request;
  std::string stage;
  std::string retry_item;
  bool cancelling = false;

  bool running() const { return cancel.has_value(); }
};

}  // namespace zuvi::desktopui
