// The per-process telemetry controller in its local form: the structured logger with its privacy
// gate (handler.h), the queue of local log lines and the one worker thread that writes them into
// the profile's `logs` segments (logs.h), and the drop counters per signal and reason.
//
// Producers never wait for the disk: a line is offered to a queue of 1024 lines, and what does not
// fit, or is longer than 8192 bytes, is counted as dropped. When `logs` cannot be prepared, every
// line is given to the output mirror (if any) and counted as `sink_failed`.
//
// Thread safety: every public method may be called from any thread. Lock order: mu_ only; the
// Changed-style callbacks of the full form do not exist here. The controller must outlive every
// handler made from it (Logger(), WithAttrs, WithGroup).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"

namespace zuvi::observability {

enum class Signal { kLocalLogs = 0, kRemoteLogs, kMetrics, kAnalytics, kTraces };
enum class DropReason { kQueueFull = 0, kOversize, kInvalidRecord, kSinkFailed, kDisabledDiscard };

inline constexpr size_t kLocalQueueLines = 1024;

class Handler;

struct Options {
  // The profile directory; local logs live in its `logs`.
  std::string dir;
  // Receives a copy of every line the writer takes from the queue (before the file write).
  std::function<void(std::string_view)> local_output;
  // The configured `logging.level` ("debug", "info", "warn", "error"; any other word is "info").
  std::string logging_level;
  // Wall clock in Unix nanoseconds for record times and segment names; the system clock when empty.
  std::function<int64_t()> now_nanos;
};

// The severity of a level word (any other word, the empty one included, counts as "info").
int LevelSeverity(std::string_view word);

class Controller {
 public:
  // Starts the local log worker.
  static std::unique_ptr<Controller> NewLocal(Options options);
  // Closes (waiting up to 2 s for the worker) and then stops the worker for good.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The structured logger over this controller's privacy gate. Lives as long as the controller.
  Handler& Logger();

  // Hands a finished line (with its line feed) to the local queue without waiting: over 8192 bytes
  // counts local_logs/oversize, a full queue local_logs/queue_full, a closed controller nothing.
  // check_size false skips the length limit (the degraded notice).
  void OfferLocal(std::string line, bool check_size = true);

  // The local notice that an export signal turned degraded ("telemetry.degraded" with the code), at
  // most once per 60 s and only while the local level is "warn" or lower.
  void LocalDegraded(std::string_view code);

  // True when a record of this severity goes to the local files.
  bool LocalEnabled(int severity) const;
  // The effective local level word.
  std::string LocalLevel() const;
  bool closed() const;

  // Writes what is queued and forces the open segment to disk. False only when ctx ends first.
  bool FlushLocal(const base::Context& ctx);
  // Marks the controller closed, stops the worker and waits up to 2 s (and at most until ctx ends)
  // for it to write what is queued. Safe to call more than once.
  void Close(const base::Context& ctx);

  void Drop(Signal signal, DropReason reason, uint64_t count = 1);
  uint64_t Dropped(Signal signal, DropReason reason) const;
  uint64_t DroppedTotal(Signal signal) const;

  int64_t NowNanos() const { return options_.now_nanos(); }
  const Options& options() const { return options_; }

 private:
  struct Flush {
    bool answered = false;
  };

  explicit Controller(Options options);
  void Run();
  void RunWithDirectory();
  void DrainOnly();
  void Mirror(std::string_view line);
  void DropLocked(Signal signal, DropReason reason, uint64_t count);

  Options options_;
  std::unique_ptr<Handler> handler_;

  mutable std::mutex mu_;
  std::condition_variable cv_;  // queue, flush requests, stop, done
  bool closed_ = false;
  bool stop_ = false;
  bool done_ = false;
  bool degraded_noted_ = false;
  int64_t last_degraded_nanos_ = 0;
  std::deque<std::string> queue_;
  std::vector<std::shared_ptr<Flush>> flushes_;
  std::array<std::array<uint64_t, 5>, 5> drops_{};
  std::array<uint64_t, 5> dropped_total_{};

  base::Context worker_ctx_ = base::Context::Background();
  std::function<void()> cancel_worker_;
  std::thread worker_;
};

}  // namespace zuvi::observability
